#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <functional>

// A text that looks and acts like a link: coloured and underlined, with a hand cursor and
// the URL as its tool tip; a click (or the space bar while it has the focus) opens the URL
// with the desktop's handler. A link that cannot be opened beeps and says why.
class CHyperLink : public QLabel {
    Q_OBJECT
public:
    static constexpr unsigned int StyleUnderline = 0x01;
    static constexpr unsigned int StyleUseHover = 0x02;
    static constexpr unsigned int StyleAutoSize = 0x04;
    static constexpr unsigned int StyleDownClick = 0x08;
    static constexpr unsigned int StyleGetFocusOnClick = 0x10;
    static constexpr unsigned int StyleNoHandCursor = 0x20;
    static constexpr unsigned int StyleNoActiveColour = 0x40;

    // Result codes of GotoURL: above 32 is success; 31 means no program opens the URL.
    static constexpr int kOpened = 33;
    static constexpr int kNoAssociation = 31;

    explicit CHyperLink(QWidget* parent = nullptr, const QString& text = QString(), const QString& url = QString());

    // Colours shared by every link of the process; hover -1 takes the highlight colour.
    static void SetLinkColours(QColor link, QColor active, QColor visited, QColor hover = QColor());
    bool ChangeLinkStyle(unsigned int remove, unsigned int add, bool redraw = true);
    unsigned int LinkStyle() const { return m_nLinkStyle; }

    void SetLinkUrl(const QString& url);
    QString LinkUrl() const { return m_Url; }
    void SetLinkText(const QString& text);
    void SetLinkFont(const QFont& font);
    void FitToText();

    void FollowLink();
    int GotoURL(const QString& url);
    void ShowLinkError(int code);
    static QString LinkErrorText(int code);

    bool IsVisited() const { return m_bVisited; }
    bool IsActive() const { return m_bActive; }
    bool IsOver() const { return m_bOver; }
    // The colour the text is drawn in now.
    QColor CurrentColour() const;

    // Replaces the desktop's URL handler (tests); an empty function restores it.
    using UrlOpener = std::function<bool(const QString& url)>;
    static void SetUrlOpener(UrlOpener opener);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyUnderline();
    void ApplyCursor();

    bool m_bActive = false;
    bool m_bOver = false;
    bool m_bVisited = false;
    unsigned int m_nLinkStyle = StyleUnderline | StyleAutoSize | StyleGetFocusOnClick;
    QString m_Url;
};
