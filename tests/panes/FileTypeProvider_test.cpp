// Type names from the MIME database: by extension, and for names without one by the few
// name patterns the database has for them, never by what the file holds.
#include "panes/FileTypeProvider.h"

#include "TempFolder.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <fstream>

namespace {

QString DatabaseType(const QString& name)
{
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return mime.isDefault() ? QString() : mime.comment();
}

TEST(FileTypeProviderTest, NamesWithoutAnExtensionAreTypedByNameOnly)
{
    CFileTypeProvider types;
    // Each answer is the database's own answer for the name.
    for (const char* name : {"Makefile", "GNUmakefile", "README", "ReadMe-first", "ChangeLog", "notes~", "file,v",
                             "File 123", "a.txt", "archive.tar.gz", "no-type-here"})
        EXPECT_EQ(types.TypeName(name, false), DatabaseType(name)) << name;
    EXPECT_FALSE(types.TypeName("Makefile", false).isEmpty());
    EXPECT_EQ(types.TypeName("File 123", false), "");
    EXPECT_EQ(types.TypeName("any", true), QMimeDatabase().mimeTypeForName("inode/directory").comment());

    // A script without an extension is not opened to find its type.
    testsupport::TempFolder folder;
    const std::string script = folder.Sub("script");
    std::ofstream(script) << "#!/bin/sh\necho hi\n";
    EXPECT_EQ(types.TypeName(QString::fromStdString(script), false), "");
}

} // namespace
