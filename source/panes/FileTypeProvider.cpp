#include "panes/FileTypeProvider.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {

QMimeType MimeOf(const QString& fileName, bool directory)
{
    static const QMimeDatabase database;
    if (directory)
        return database.mimeTypeForName(QStringLiteral("inode/directory"));
    return database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

} // namespace

QString CFileTypeProvider::TypeName(const QString& fileName, bool directory)
{
    const QMimeType mime = MimeOf(fileName, directory);
    // Without a known extension the database answers with its default type, which names
    // no type at all.
    if (!mime.isValid() || (!directory && mime.isDefault()))
        return {};
    return mime.comment();
}

QIcon CFileTypeProvider::Icon(const QString& fileName, bool directory, bool /*large*/)
{
    const QMimeType mime = MimeOf(fileName, directory);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(directory ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    return icon;
}

QIcon CFileTypeProvider::WithLinkOverlay(const QIcon& icon, bool large)
{
    const int size = large ? 32 : 16;
    QPixmap pixmap = icon.pixmap(size, size);
    if (pixmap.isNull()) {
        pixmap = QPixmap(size, size);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal box = size / 2.0;
    const QRectF corner(0, size - box, box, box);
    painter.fillRect(corner, Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(corner.adjusted(0, 0, -1, -1));
    // A bent arrow pointing up and right: the sign of a link.
    QPainterPath arrow;
    arrow.moveTo(corner.left() + box * 0.25, corner.bottom() - box * 0.2);
    arrow.quadTo(corner.left() + box * 0.25, corner.top() + box * 0.35, corner.left() + box * 0.7, corner.top() + box * 0.35);
    painter.setPen(QPen(Qt::black, large ? 2 : 1.2));
    painter.drawPath(arrow);
    QPainterPath head;
    head.moveTo(corner.left() + box * 0.55, corner.top() + box * 0.15);
    head.lineTo(corner.left() + box * 0.85, corner.top() + box * 0.35);
    head.lineTo(corner.left() + box * 0.55, corner.top() + box * 0.55);
    head.closeSubpath();
    painter.fillPath(head, Qt::black);
    return QIcon(pixmap);
}
