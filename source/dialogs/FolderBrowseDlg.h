#pragma once

#include <QString>

#include <memory>

class QFileDialog;
class QFontMetrics;
class QWidget;

// Picking a local folder. The desktop's folder dialog is shown; while it is open the
// selection and a status text (the path shortened to fit) can be set. The base class is
// only used through a subclass.
class CFolderBrowseDlg {
public:
    CFolderBrowseDlg(QWidget* owner, unsigned int titleId);
    virtual ~CFolderBrowseDlg() = 0;

    void SetOwner(QWidget* owner);
    void SetTitle(const QString& title);
    bool SetTitle(unsigned int titleId);
    QString GetFolderPath() const { return m_Path; }
    bool DoModal();

    // Only while the dialog is open.
    void SetSelection(const QString& path);
    void SetStatusText(const QString& path);
    QString StatusText() const { return m_StatusText; }
    QString ShortenPath(const QString& path) const;
    // The path shortened to `width` pixels in `metrics`: the middle loses characters from
    // its end first, then the tail from its front, then the head from its end.
    static QString ShortenPath(const QString& path, int width, const QFontMetrics& metrics);

    QString m_Title;
    QString m_Path;

    // The open dialog, null while none is open.
    QFileDialog* OpenDialog() const { return m_pDialog; }

protected:
    virtual void OnInit() {}
    virtual void OnSelChanged(const QString& /*path*/) {}

private:
    QWidget* m_pOwner = nullptr;
    QFileDialog* m_pDialog = nullptr;
    QString m_StatusText;
};

class CInitialFolderBrowseDlg : public CFolderBrowseDlg {
public:
    CInitialFolderBrowseDlg(QWidget* owner, unsigned int titleId);
    ~CInitialFolderBrowseDlg() override;

    void SetInitialFolder(const QString& path) { m_InitialFolder = path; }

    QString m_InitialFolder;

protected:
    void OnInit() override;
    void OnSelChanged(const QString& path) override;
};
