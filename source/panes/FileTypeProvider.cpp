#include "panes/FileTypeProvider.h"

#include <QApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>
#include <fnmatch.h>
#include <string>
#include <vector>

namespace {

const QMimeDatabase& Database()
{
    static const QMimeDatabase database;
    return database;
}

QMimeType MimeOf(const QString& fileName, bool directory)
{
    if (directory)
        return Database().mimeTypeForName(QStringLiteral("inode/directory"));
    return Database().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
}

// The MIME database's name patterns that can match a file name without a dot (a pattern
// with a dot never does): "makefile", "readme*", "*~". Matching a name against these few
// is cheap; the database itself goes through all of its patterns for every such name.
struct DotlessPatterns {
    bool m_bKnown = false;                // the database's pattern files were found
    QSet<QString> m_Names;                // literal names, lower case
    std::vector<QString> m_Prefixes;      // "readme*"
    std::vector<QString> m_Suffixes;      // "*~"
    std::vector<std::string> m_Wildcards; // any other, lower case, for fnmatch
};

bool IsWildcard(QChar c) { return c == '*' || c == '?' || c == '['; }

void AddPattern(DotlessPatterns& patterns, const QString& pattern)
{
    const qsizetype wildcards = std::count_if(pattern.begin(), pattern.end(), IsWildcard);
    if (wildcards == 0)
        patterns.m_Names.insert(pattern);
    else if (wildcards == 1 && pattern.endsWith('*'))
        patterns.m_Prefixes.push_back(pattern.chopped(1));
    else if (wildcards == 1 && pattern.startsWith('*'))
        patterns.m_Suffixes.push_back(pattern.mid(1));
    else
        patterns.m_Wildcards.push_back(pattern.toStdString());
}

DotlessPatterns ReadDotlessPatterns()
{
    DotlessPatterns patterns;
    // globs2 lines are "weight:type:pattern[:flags]", as the database reads them.
    for (const QString& path :
         QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime/globs2"))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        patterns.m_bKnown = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 3 || fields[2].contains('.'))
                continue;
            AddPattern(patterns, QString::fromUtf8(fields[2]).toLower());
        }
    }
    return patterns;
}

// False only when no pattern of the database can give a name without a dot a type.
bool MayHaveTypeByName(const QString& fileName)
{
    static const DotlessPatterns patterns = ReadDotlessPatterns();
    if (!patterns.m_bKnown)
        return true; // the database's own built-in patterns: ask it
    const QString lower = fileName.toLower();
    if (patterns.m_Names.contains(lower))
        return true;
    for (const QString& prefix : patterns.m_Prefixes)
        if (lower.startsWith(prefix))
            return true;
    for (const QString& suffix : patterns.m_Suffixes)
        if (lower.endsWith(suffix))
            return true;
    if (patterns.m_Wildcards.empty())
        return false;
    const std::string bytes = lower.toStdString();
    for (const std::string& wildcard : patterns.m_Wildcards)
        if (::fnmatch(wildcard.c_str(), bytes.c_str(), 0) == 0)
            return true;
    return false;
}

} // namespace

QString CFileTypeProvider::TypeName(const QString& fileName, bool directory)
{
    if (directory) { // every folder is of the same type here
        static const QString folderType = MimeOf(fileName, true).comment();
        return folderType;
    }
    // By name only, never by the file's contents: a sort must not read files.
    if (!fileName.contains('.') && !MayHaveTypeByName(fileName))
        return {};
    const QMimeType mime = MimeOf(fileName, directory);
    // Without a known extension the database answers with its default type, which names
    // no type at all.
    if (!mime.isValid() || mime.isDefault())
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
    arrow.quadTo(corner.left() + box * 0.25, corner.top() + box * 0.35, corner.left() + box * 0.7,
                 corner.top() + box * 0.35);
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
