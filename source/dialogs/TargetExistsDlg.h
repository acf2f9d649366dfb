#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <optional>

class CFileExistsRequest;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;

namespace platform {
class CTime;
}

// "File already exists": the target of a transfer is there already; the user picks what
// happens (overwrite, overwrite if newer, resume, rename, skip) and may make the choice
// the answer to every later question of the run ("Always use this action ..."). The
// remembered action is process-wide; the main frame sets it from its options, menu and
// command line.
class CTargetExistsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTargetExistsDlg(QWidget* parent = nullptr);

    static int GetDefaultAction();
    static bool HasDefaultAction();
    // FILEEXISTS_ASK turns the remembered answer off (the action stays); any other action
    // becomes the answer to every question.
    static void SetDefaultAction(int nAction);

    // Decides the action for `request`: overwrite for the re-upload of an edited temporary
    // file, else the remembered action, else the dialog (and, for rename, the prompt for
    // the new name, written into the request's existing name). Nothing when that needs a
    // dialog and `bNoDialog` forbids one. The caller sends the answer.
    static std::optional<int> ProcessRequest(CFileExistsRequest& request, bool bNoDialog, QWidget* parent = nullptr);

    void SetFileInfo(const QString& existingFile, std::int64_t existingSize, const platform::CTime* existingTime,
                     const QString& newFile, std::int64_t newSize, const platform::CTime* newTime);

    // Fills the controls and shows the dialog modally; QDialog::Accepted on OK.
    int DoModal();
    // The same without waiting, for tests.
    void OpenModeless();

    // `path` shortened with "..." between its first and last separator until it fits the
    // width of `label`.
    static QString FitPathToControl(const QLabel& label, const QString& path);
    // The size and date texts of the dialog.
    static QString FormatSize(std::int64_t size);
    static QString FormatTime(const platform::CTime* time);

    int m_nAction = 0;
    bool m_bAlways = false;
    QString m_ExistingFile;
    QString m_NewFile;
    std::int64_t m_nExistingSize = -1;
    std::int64_t m_nNewSize = -1;
    const platform::CTime* m_pExistingTime = nullptr;
    const platform::CTime* m_pNewTime = nullptr;

    QPushButton* OkButton() const { return m_pOk; }
    QButtonGroup* Actions() const { return m_pActions; }
    QCheckBox* AlwaysBox() const { return m_pAlways; }
    QString FieldText(int controlId) const;

public slots:
    void accept() override;
    void reject() override;

private:
    void Build();
    void OnInit();
    void ShowFile(int nameId, int iconId, int sizeId, int timeId, const QString& file, std::int64_t size,
                  const platform::CTime* time);

    QButtonGroup* m_pActions = nullptr;
    QCheckBox* m_pAlways = nullptr;
    QPushButton* m_pOk = nullptr;

    static int s_nDefaultAction;
    static bool s_bHasDefaultAction;
};
