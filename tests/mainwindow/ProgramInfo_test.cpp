/*
 * Checks the requests for help and version, which the program answers on the console without
 * opening a window. FindRequest is tested on argument lists, the usage text on the switches and
 * schemes it must name. The last test starts the real program in an environment without a display
 * and with an empty home folder, then compares its output and looks for files it left behind.
 */
#include "TempFolder.h"

#include "mainwindow/ProgramInfo.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using programinfo::Request;

TEST(ProgramInfo, HelpAndVersionAreFoundOnlyWhereASwitchCanStand)
{
    struct Case {
        std::vector<std::string> arguments;
        Request expected;
    };
    const Case cases[] = {
        {{"--help"}, Request::Help},
        {{"-h"}, Request::Help},
        {{"--version"}, Request::Version},
        {{"ftp://host/", "-close", "--version", "--help"}, Request::Version},
        {{}, Request::None},
        {{"ftp://host/", "-H", "-help", "/h", "-version"}, Request::None},
        // The address after "--" is never a switch, whatever a link hands over.
        {{"--", "--help"}, Request::None},
        {{"-close", "--", "--version"}, Request::None},
        // Arguments of other switches are names, not switches.
        {{"-config", "--help"}, Request::None},
        {{"/S", "--version"}, Request::None},
        {{"-i", "-h"}, Request::None},
        {{"-d", "ftp://host/file", "--help"}, Request::None},
        {{"-UF", "/tmp/file", "--version", "-t", "--help"}, Request::None},
        {{"-d", "ftp://host/file", "/tmp", "--help"}, Request::Help},
        {{"-config", "a.xml", "-h"}, Request::Help},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The whole list is joined for the failure message, because the empty row has no first
        // argument to name.
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        EXPECT_EQ(programinfo::FindRequest(c.arguments), c.expected) << shown;
    }
}

TEST(ProgramInfo, UsageNamesEverySwitchAndScheme)
{
    const std::string usage = programinfo::UsageText();
    // The blank after the short switches keeps "-d " from being satisfied by "-df", "-u " by "-uf"
    // and "-- " by "--help".
    for (const char* word :
         {"-s ",       "-i ",      "-d ",        "-df",      "-u ",       "-uf",        "-t ",
          "-close",    "-noclose", "-overwrite", "-config ", "-quit",     "-- ",        "--help",
          "--version", "ftp://",   "ftps://",    "sftp://",  "mv_ftp://", "mv_ftps://", "mv_sftp://"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

// The program itself, started with no display at all: had it made its application object
// it would fail for want of one. It must print and end, writing nothing.
TEST(ProgramInfo, ProgramPrintsAndEndsWithoutDisplayOrSettings)
{
    testsupport::TempFolder home;
    ASSERT_TRUE(home.ok());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A platform or settings path inherited from the test run would hide a missing display or lead
    // written files away from the folder checked below.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
    environment.insert(QStringLiteral("MOROVANTA_CONFIG_DIR"), QString::fromStdString(home.Sub("config")));

    struct Case {
        const char* argument;
        std::string expectedStart;
    };
    const Case cases[] = {
        {"--help", "Usage: morovanta "},
        {"-h", "Usage: morovanta "},
        {"--version", programinfo::VersionText()},
    };
    for (const Case& c : cases) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(MOROVANTA_PROGRAM_PATH), {QString::fromLatin1(c.argument)});
        // Exit status and code mean nothing while the process still runs, so a timeout ends the
        // test here.
        ASSERT_TRUE(program.waitForFinished(60000)) << c.argument;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << c.argument;
        EXPECT_EQ(program.exitCode(), 0) << c.argument << ": " << program.readAllStandardError().toStdString();
        const std::string output = program.readAllStandardOutput().toStdString();
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the beginning of the output.
        EXPECT_EQ(output.rfind(c.expectedStart, 0), 0u) << c.argument << ": " << output;
    }
    // Hidden entries count too, since settings often lie in folders with a leading dot. One check
    // after the loop covers all three runs.
    EXPECT_TRUE(
        QDir(QString::fromStdString(home.path())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

} // namespace
