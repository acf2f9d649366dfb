/*
 * Finds a picture for a Glyph in two stages. Icon takes a name from ThemeName and looks for it in
 * the current icon theme; if that fails, DrawnIcon paints the glyph through DrawGlyph on a
 * transparent pixmap. The drawing coordinates all assume that pixmap's 32 by 32 size, so changing
 * the size means scaling the painter. ChooseIconTheme affects which theme Icon searches, so it
 * belongs before the first icon is requested, and CMorovantaApp calls it just before making the
 * main frame.
 */
#include "mainwindow/ProgramIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace programicons {
namespace {

// An empty name sends the glyph straight to the program's own drawing, as for Program. The switch
// has no default, so a compiler that warns about unhandled enumerators will point here when a
// Glyph is added.
const char* ThemeName(Glyph glyph)
{
    switch (glyph) {
    case Glyph::Program:
        return "";
    case Glyph::SiteManager:
        return "network-server";
    case Glyph::LocalTree:
        return "folder";
    case Glyph::RemoteTree:
        return "folder-remote";
    case Glyph::Queue:
        return "view-list";
    case Glyph::MessageLog:
        return "text-x-generic";
    case Glyph::Refresh:
        return "view-refresh";
    case Glyph::ProcessQueue:
        return "media-playback-start";
    case Glyph::Cancel:
        return "process-stop";
    case Glyph::Disconnect:
        return "network-offline";
    case Glyph::Reconnect:
        return "network-transmit-receive";
    case Glyph::Help:
        return "help-browser";
    case Glyph::Secure:
        return "security-high";
    }
    return "";
}

void DrawProgram(QPainter& p)
{
    // Two arrows crossing between a blue and a green disc: files going both ways.
    p.setPen(Qt::NoPen);
    // Later shapes cover earlier ones, so the blue rounded square has to come first and the arrows
    // after it.
    p.setBrush(QColor(32, 96, 176));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
    p.setBrush(QColor(255, 255, 255));
    QPainterPath up;
    up.moveTo(10, 5);
    up.lineTo(16, 13);
    up.lineTo(12, 13);
    up.lineTo(12, 20);
    up.lineTo(8, 20);
    up.lineTo(8, 13);
    up.lineTo(4, 13);
    up.closeSubpath();
    p.drawPath(up);
    p.setBrush(QColor(120, 220, 120));
    // This is the first arrow turned by half a circle: each point (x, y) becomes (32 - x, 32 - y),
    // so the tip at (10, 5) lands on (22, 27). A change to one arrow needs the same change in the
    // other.
    QPainterPath down;
    down.moveTo(22, 27);
    down.lineTo(28, 19);
    down.lineTo(24, 19);
    down.lineTo(24, 12);
    down.lineTo(20, 12);
    down.lineTo(20, 19);
    down.lineTo(16, 19);
    down.closeSubpath();
    p.drawPath(down);
}

void DrawGlyph(QPainter& p, Glyph glyph)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(60, 60, 60), 1.5);
    switch (glyph) {
    case Glyph::Program:
        DrawProgram(p);
        return;
    case Glyph::SiteManager:
        p.setPen(outline);
        p.setBrush(QColor(200, 200, 210));
        p.drawRect(QRectF(8, 4, 16, 24));
        p.setBrush(QColor(60, 180, 60));
        p.drawEllipse(QRectF(12, 8, 4, 4));
        return;
    case Glyph::LocalTree:
    case Glyph::RemoteTree:
        p.setPen(outline);
        // Both trees share one folder shape and differ only in the fill colour, yellow for local
        // and blue for remote.
        p.setBrush(glyph == Glyph::LocalTree ? QColor(240, 200, 80) : QColor(120, 170, 230));
        p.drawRect(QRectF(3, 9, 26, 18));
        p.drawRect(QRectF(3, 6, 11, 4));
        return;
    case Glyph::Queue:
    case Glyph::MessageLog:
        p.setPen(QPen(QColor(60, 60, 60), 2.5));
        // Three lines, at y 8, 16 and 24. The queue's lines start at x 10 instead of 5 to leave
        // room for the dots drawn below.
        for (int y = 8; y <= 24; y += 8)
            p.drawLine(glyph == Glyph::Queue ? 10 : 5, y, 27, y);
        if (glyph == Glyph::Queue)
            for (int y = 8; y <= 24; y += 8)
                p.drawPoint(5, y);
        return;
    case Glyph::Refresh:
        p.setPen(QPen(QColor(40, 140, 40), 3));
        // QPainter counts angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // The arc starts at 30 degrees and spans 300, which leaves a gap of 60 degrees centred on
        // the right.
        p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 300 * 16);
        return;
    case Glyph::ProcessQueue: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 160, 40));
        QPainterPath play;
        play.moveTo(9, 5);
        play.lineTo(26, 16);
        play.lineTo(9, 27);
        play.closeSubpath();
        p.drawPath(play);
        return;
    }
    case Glyph::Cancel:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(210, 40, 40));
        p.drawEllipse(QRectF(4, 4, 24, 24));
        // The white pen is set only after the disc is painted, so the disc has no outline and the
        // cross lies on top.
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(11, 11, 21, 21);
        p.drawLine(21, 11, 11, 21);
        return;
    case Glyph::Disconnect:
    case Glyph::Reconnect:
        p.setPen(QPen(glyph == Glyph::Disconnect ? QColor(180, 40, 40) : QColor(40, 140, 40), 3));
        p.drawLine(4, 16, 12, 16);
        p.drawLine(20, 16, 28, 16);
        p.drawRect(QRectF(12, 11, 8, 10));
        return;
    case Glyph::Help:
        p.setPen(outline);
        p.setBrush(QColor(70, 130, 220));
        p.drawEllipse(QRectF(4, 4, 24, 24));
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 14, QFont::Bold));
        p.drawText(QRectF(4, 4, 24, 24), Qt::AlignCenter, QStringLiteral("?"));
        return;
    case Glyph::Secure:
        p.setPen(QPen(QColor(90, 90, 90), 3));
        p.setBrush(Qt::NoBrush);
        // The upper half of an ellipse 14 high from y 4 ends at y 11, where the two straight lines
        // take over. They run to y 15, and the body, painted last from y 14, covers their ends.
        p.drawArc(QRectF(10, 4, 12, 14), 0, 180 * 16);
        p.drawLine(10, 11, 10, 15);
        p.drawLine(22, 11, 22, 15);
        p.setPen(outline);
        p.setBrush(QColor(230, 190, 60));
        p.drawRect(QRectF(7, 14, 18, 14));
        return;
    }
}

} // namespace

void ChooseIconTheme()
{
    // The name hicolor is the common fallback theme of Linux desktops rather than a choice of the
    // user, so it is treated like no theme at all. Another name is left alone.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

QIcon DrawnIcon(Glyph glyph)
{
    QPixmap picture(32, 32);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    DrawGlyph(painter, glyph);
    // Painting ends before the pixmap is handed on, so that the icon takes a finished picture with
    // no painter active on it.
    painter.end();
    return QIcon(picture);
}

QIcon Icon(Glyph glyph)
{
    const QString name = QString::fromLatin1(ThemeName(glyph));
    if (!name.isEmpty()) {
        // The plain name goes first, so Refresh tries "view-refresh" and then
        // "view-refresh-symbolic". Asking hasThemeIcon beforehand matters because fromTheme gives
        // an empty icon for an unknown name, and the drawing below would never be reached.
        for (const QString& candidate : {name, name + QStringLiteral("-symbolic")}) {
            if (QIcon::hasThemeIcon(candidate))
                return QIcon::fromTheme(candidate);
        }
    }
    return DrawnIcon(glyph);
}

} // namespace programicons
