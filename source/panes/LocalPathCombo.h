#pragma once

#include <QComboBox>

#include <functional>
#include <string>

// A combo box that completes typed text from its list (the completed tail selected, so
// typing on replaces it; deleting never completes again) and reports entered text.
class CAutoCompleteCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CAutoCompleteCombo(QWidget* parent = nullptr);
    virtual void OnTextEntered(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditUpdate(const QString& typed);
    bool m_bAutoComplete = true;
};

// The local path combo: a typed folder is shown when it exists.
class CLocalPathCombo : public CAutoCompleteCombo {
    Q_OBJECT
public:
    explicit CLocalPathCombo(QWidget* parent = nullptr);
    // Shows a folder ("" for the list of mounts); the main frame's local folder change.
    void SetFolderHandler(std::function<void(const std::string&)> handler) { m_SetFolder = std::move(handler); }
    void OnTextEntered(const QString& text) override;

private:
    std::function<void(const std::string&)> m_SetFolder;
};
