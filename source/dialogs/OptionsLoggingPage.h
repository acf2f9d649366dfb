#pragma once

#include "dialogs/OptionsPage.h"

class QLabel;

// The message log page: its font (shown as "name, size pt" and chosen with the font
// dialog) besides the table's log-file fields.
class COptionsLoggingPage : public COptionsPage {
public:
    COptionsLoggingPage();

    static constexpr int kFontNameId = 1276;
    static constexpr int kFontSizeId = 1277; // the size has no control of its own

    QString FontText() const;

protected:
    void BuildExtra(QWidget* window, QVBoxLayout* layout) override;

private:
    void ShowFont();
    void OnSelectFont();
    QLabel* m_pFont = nullptr;
};
