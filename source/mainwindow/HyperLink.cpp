/*
 * Draws a label as a link and opens its URL on a click or the space bar. Mouse and focus events
 * set the over and active flags and ask for a repaint, and paintEvent takes its colour from
 * CurrentColour, which weighs these flags, the visited flag and the style bits. FollowLink is the
 * one way to open: GotoURL hands the URL to the opener and returns a code, which either marks the
 * link visited or goes to ShowLinkError. The colours and the opener are shared by every link of
 * the process.
 */
#include "mainwindow/HyperLink.h"

#include "platform/UserInterfaceHooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

struct LinkColours {
    QColor link{0, 0, 255};
    QColor active{0, 128, 128};
    QColor visited{128, 0, 128};
    QColor hover{255, 0, 0};
};

// Built at the first call, so a link made early in the program's start still finds its colours.
LinkColours& Colours()
{
    static LinkColours colours;
    return colours;
}

// Empty until SetUrlOpener fills it; GotoURL tests it at each call and goes to QDesktopServices
// while it is empty.
CHyperLink::UrlOpener& Opener()
{
    static CHyperLink::UrlOpener opener;
    return opener;
}

} // namespace

CHyperLink::CHyperLink(QWidget* parent, const QString& text, const QString& url) : QLabel(parent), m_Url(url)
{
    // Attaching: an empty URL takes the text and an empty text the URL.
    QString shown = text;
    if (m_Url.isEmpty())
        m_Url = shown;
    if (shown.isEmpty())
        shown = m_Url;
    setText(shown);
    // A click gives the link the focus, but it is no stop in Qt's Tab order.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setToolTip(m_Url);
    ApplyUnderline();
    ApplyCursor();
    // Last, since the size is measured from the text and the font set above.
    FitToText();
}

// Changes the shared set without repainting; a link on screen takes the new colours at its next
// paint.
void CHyperLink::SetLinkColours(QColor link, QColor active, QColor visited, QColor hover)
{
    LinkColours& colours = Colours();
    colours.link = link;
    colours.active = active;
    colours.visited = visited;
    // The highlight colour is read now, so a later change of the palette does not reach the links.
    colours.hover = hover.isValid() ? hover : QApplication::palette().color(QPalette::Highlight);
}

void CHyperLink::SetUrlOpener(UrlOpener opener) { Opener() = std::move(opener); }

// Hover wins over active and active over visited, so a visited link shows the active colour while
// it has the focus. The default style lacks StyleUseHover, and the pointer then changes nothing.
QColor CHyperLink::CurrentColour() const
{
    const LinkColours& colours = Colours();
    if (m_bOver && (m_nLinkStyle & StyleUseHover))
        return colours.hover;
    if ((m_nLinkStyle & StyleNoActiveColour) || !m_bActive)
        return m_bVisited ? colours.visited : colours.link;
    return colours.active;
}

// Refuses, with nothing changed, a bit named in both masks. With the default style 0x15, removing
// 0x01 and adding 0x02 gives 0x02 | 0x14 = 0x16.
bool CHyperLink::ChangeLinkStyle(unsigned int remove, unsigned int add, bool redraw)
{
    if (remove & add)
        return false;
    const unsigned int old = m_nLinkStyle;
    m_nLinkStyle = add | (m_nLinkStyle & ~remove);
    if (redraw) {
        if ((old ^ m_nLinkStyle) & StyleUnderline)
            ApplyUnderline();
        if ((add & StyleAutoSize) && !(old & StyleAutoSize))
            FitToText();
        if (remove & StyleUseHover)
            update();
    }
    // Outside the redraw block, so the cursor follows the style even when no redraw is wanted.
    ApplyCursor();
    return true;
}

void CHyperLink::ApplyUnderline()
{
    QFont underlined = font();
    underlined.setUnderline((m_nLinkStyle & StyleUnderline) != 0);
    QLabel::setFont(underlined);
}

void CHyperLink::ApplyCursor()
{
    if (m_nLinkStyle & StyleNoHandCursor)
        unsetCursor();
    else
        setCursor(Qt::PointingHandCursor);
}

void CHyperLink::SetLinkUrl(const QString& url)
{
    m_Url = url;
    FitToText();
    setToolTip(url);
}

void CHyperLink::SetLinkText(const QString& text)
{
    setText(text);
    FitToText();
}

// The new font brings its own underline setting, so the style's is put on again before the text is
// measured.
void CHyperLink::SetLinkFont(const QFont& newFont)
{
    QLabel::setFont(newFont);
    ApplyUnderline();
    FitToText();
}

// Shrinks or grows the frame to the text while keeping the edge or the centre the alignment names.
// A centred text 60 wide in a frame of 100 gives shrink = 20, and both sides move in by 20.
void CHyperLink::FitToText()
{
    if (!(m_nLinkStyle & StyleAutoSize))
        return;
    const QSize extent = fontMetrics().size(Qt::TextSingleLine, text());
    QRect frame = geometry();
    const Qt::Alignment align = alignment();
    if (align & Qt::AlignVCenter)
        frame.adjust(0, (frame.height() - extent.height()) / 2, 0, -(frame.height() - extent.height()) / 2);
    else
        frame.setHeight(extent.height());
    if (align & Qt::AlignHCenter) {
        const int shrink = (frame.width() - extent.width()) / 2;
        frame.adjust(shrink, 0, -shrink, 0);
    } else if (align & Qt::AlignRight) {
        // QRect's right edge is the last pixel inside, hence the + 1: right 99 and a text of 60
        // give left 40.
        frame.setLeft(frame.right() - extent.width() + 1);
    } else {
        frame.setWidth(extent.width());
    }
    setGeometry(frame);
    update();
}

// FollowLink can bring only 31 here, the one failure code of GotoURL; the other cases need a
// caller with a code of its own.
QString CHyperLink::LinkErrorText(int code)
{
    switch (code) {
    case 0:
        return QStringLiteral("The operating system is out\nof memory or resources.");
    case 2:
        return QStringLiteral("The specified file was not found.");
    case 3:
        return QStringLiteral("The specified path was not found.");
    case 5:
        return QStringLiteral("The operating system denied\naccess to the specified file.");
    case 8:
        return QStringLiteral("There was not enough memory to complete the operation.");
    case 11:
        return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
    case 26:
        return QStringLiteral("A sharing violation occurred. ");
    case 27:
        return QStringLiteral("The filename association is\nincomplete or invalid.");
    case 28:
        return QStringLiteral("The DDE transaction could not\nbe completed because the request timed out.");
    case 29:
        return QStringLiteral("The DDE transaction failed.");
    case 30:
        return QStringLiteral(
            "The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed.");
    case 31:
        return QStringLiteral("There is no application associated\nwith the given filename extension.");
    case 32:
        return QStringLiteral("The specified dynamic-link library was not found.");
    default:
        return QStringLiteral("Unknown Error (%1) occurred.").arg(code);
    }
}

int CHyperLink::GotoURL(const QString& url)
{
    // The desktop's handler opens the URL; no command line is ever built from it.
    const bool opened = Opener() ? Opener()(url) : QDesktopServices::openUrl(QUrl(url));
    return opened ? kOpened : kNoAssociation;
}

void CHyperLink::ShowLinkError(int code)
{
    platform::ShowMessageBox(("Can't open link:\n\n" + LinkErrorText(code)).toStdString(),
                             platform::MB_ICONWARNING | platform::MB_OK);
}

// A failed attempt leaves the visited flag as it was.
void CHyperLink::FollowLink()
{
    const int result = GotoURL(m_Url);
    if (result <= 32) {
        QApplication::beep();
        ShowLinkError(result);
        return;
    }
    m_bVisited = true;
    update();
}

void CHyperLink::enterEvent(QEnterEvent* event)
{
    m_bOver = true;
    update();
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent* event)
{
    m_bOver = false;
    update();
    QLabel::leaveEvent(event);
}

void CHyperLink::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QLabel::mousePressEvent(event);
    if (m_nLinkStyle & StyleGetFocusOnClick)
        setFocus(Qt::MouseFocusReason);
    if (m_nLinkStyle & StyleDownClick)
        FollowLink();
    // Set even when the click takes no focus, because the release follows the link only while this
    // flag is on.
    m_bActive = true;
    update();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* event)
{
    // With StyleDownClick the press has opened the URL already; the test keeps the release from
    // opening it twice.
    if (event->button() == Qt::LeftButton && m_bActive && !(m_nLinkStyle & StyleDownClick))
        FollowLink();
    QLabel::mouseReleaseEvent(event);
}

void CHyperLink::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space)
        FollowLink();
    else
        QLabel::keyPressEvent(event);
}

void CHyperLink::focusInEvent(QFocusEvent* event)
{
    m_bActive = true;
    update();
    QLabel::focusInEvent(event);
}

void CHyperLink::focusOutEvent(QFocusEvent* event)
{
    m_bOver = false;
    m_bActive = false;
    update();
    QLabel::focusOutEvent(event);
}

// Paints without QLabel's own drawing, so the colour comes from the link's state and not from the
// palette.
void CHyperLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(CurrentColour());
    painter.setFont(font());
    painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}
