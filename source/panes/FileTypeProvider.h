#pragma once

#include <QIcon>
#include <QString>

// Type names and icons of files by their names, from the MIME database and the icon theme.
// Tests may put a provider of their own in its place.
class CFileTypeProvider {
public:
    virtual ~CFileTypeProvider() = default;
    // The type name of a file called `fileName` (or of a folder); "" when none is known.
    virtual QString TypeName(const QString& fileName, bool directory);
    // The icon of such a file or folder; `large` for the large-icon style.
    virtual QIcon Icon(const QString& fileName, bool directory, bool large);
    // The same icon with the link arrow drawn over it.
    static QIcon WithLinkOverlay(const QIcon& icon, bool large);
};
