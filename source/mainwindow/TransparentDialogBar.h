#pragma once

#include <QWidget>

// The quick-connect bar's body: it paints no background of its own, so the tool bar area
// behind it shows through it and through its labels.
class CTransparentDialogBar : public QWidget {
    Q_OBJECT
public:
    explicit CTransparentDialogBar(QWidget* parent = nullptr);

protected:
    void childEvent(QChildEvent* event) override;
};
