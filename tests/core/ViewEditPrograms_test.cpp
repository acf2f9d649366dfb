// The per-extension list of view/edit programs and the argument vector a program text
// gives, shared by the local list and the queue's viewing of downloaded files.
#include "core/ViewEditPrograms.h"

#include <gtest/gtest.h>

namespace {

TEST(ViewEditProgramsTest, PerExtensionListThenDefault)
{
    struct Case {
        const char* file;
        const char* custom;
        const char* fallback;
        const char* expected;
    };
    const Case cases[] = {
        {"/t/a.txt", "TXT;mousepad;c;gedit", "vi", "mousepad"}, // extensions in any case
        {"/t/a.TXT", "txt;mousepad", "vi", "mousepad"},
        {"/t/a.c", "txt;mousepad;c;gedit --new", "vi", "gedit --new"},
        {"/t/b.pdf", "txt;/usr/bin/ed;PDF;\"/opt/v x/pdf\"", "vi", "\"/opt/v x/pdf\""},
        {"/t/a.c", "txt;mousepad;c;gedit;", "vi", "vi"}, // a ";" ending the text: no match
        {"/t/a.md", "txt;mousepad", "vi", "vi"},
        {"/t/noext", "txt;mousepad", "vi", "vi"},
        {"/t.d/noext", "d;mousepad", "vi", "vi"}, // a dot of a folder is no extension
        {"/t/a.x;y", "x; y;ed", "vi", "ed"},      // "; " is a ";" inside the field
        {"/t/a.x", "x;sh -c 'a; b'", "", "sh -c 'a;b'"},
        {"/t/a.txt", ";txt;mousepad", "vi", "vi"}, // malformed list: no match
        {"/t/a.txt", "txt", "vi", "vi"},
        {"/t/a.txt", "txt;", "vi", "vi"},
        {"/t/a.txt", "", "", ""},
        {"a.zip", "zip;unzip -l", "", "unzip -l"}, // a bare name
    };
    for (const Case& c : cases)
        EXPECT_EQ(viewedit::FindProgram(c.file, c.custom, c.fallback), c.expected) << c.file << " " << c.custom;
}

TEST(ViewEditProgramsTest, ProgramWordsThenTheFileAsOneArgument)
{
    using Words = std::vector<std::string>;
    const std::string file = "/t/; rm -rf \"x\" $(y)";
    const std::pair<const char*, Words> cases[] = {
        {"mousepad", {"mousepad", file}},
        {"  gedit   --new ", {"gedit", "--new", file}},
        {"\"/opt/v x/pdf\" -a", {"/opt/v x/pdf", "-a", file}},
        {"say \"\"\"hi\"\"\"", {"say", "\"hi\"", file}}, // three quotes: one quote
        {"sh -c 'a;b'", {"sh", "-c", "'a;b'", file}},    // no shell: single quotes are text
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [program, words] : cases)
        EXPECT_EQ(viewedit::CommandFor(program, file), words) << program;
}

} // namespace
