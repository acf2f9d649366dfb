// Feeds arbitrary texts to every entry point that parses remote paths: the syntax
// detection, parsing in each syntax, SetPath, ChangePath and the stored form. Beyond
// memory safety it checks that a stored form reads back to the same path, and that a
// failed read leaves an empty path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/RemotePath.h"

namespace {

constexpr int kTypes[] = {
    SERVERTYPE_FTP,
    SERVERTYPE_FTP | SERVERTYPE_VMS,
    SERVERTYPE_FTP | SERVERTYPE_SFTP,
    SERVERTYPE_FTP | SERVERTYPE_DOS,
    SERVERTYPE_FTP | SERVERTYPE_DOTTED,
    SERVERTYPE_FTP | SERVERTYPE_MVS,
    SERVERTYPE_FTP | SERVERTYPE_MVS_ALT,
    SERVERTYPE_FTP | SERVERTYPE_VMS | SERVERTYPE_DOS,
    SERVERTYPE_WINPATH,
    0,
};

bool HasEmptySegment(CRemotePath path)
{
    for (; path.HasParent(); path = path.GetParent())
        if (path.GetLastSegment().empty())
            return true;
    return false;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Whatever a path holds, its stored form reads back to the same path, unless an empty
// segment (which the stored form cannot carry) is in it.
void CheckStoredForm(const CRemotePath& path)
{
    CRemotePath readBack;
    const bool ok = readBack.Deserialize(path.Serialize());
    Check(ok == !path.IsEmpty() || HasEmptySegment(path));
    if (ok && !HasEmptySegment(path))
        Check(readBack == path);
}

void Exercise(CRemotePath path, const std::string& text)
{
    (void)path.GetPath();
    (void)path.FormatFilename(text, false);
    (void)path.FormatFilename(text, true);
    CheckStoredForm(path);
    for (bool hasFile : {false, true}) {
        CRemotePath changed = path;
        std::string arg = text;
        if (!changed.ChangePath(arg, hasFile))
            Check(changed == path);
        (void)changed.GetPath();
        CheckStoredForm(changed);
    }
    CRemotePath added = path;
    if (added.AddSubdir(text))
        (void)added.GetPath();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Exercise(CRemotePath(text), text);
    for (int type : kTypes) {
        Exercise(CRemotePath(text, type), text);
        for (bool hasFile : {false, true}) {
            CRemotePath set(type);
            std::string arg = text;
            if (set.SetPath(arg, hasFile))
                Exercise(set, text);
        }
    }

    CRemotePath stored("/left/over/");
    if (stored.Deserialize(text)) {
        (void)stored.GetPath();
        Check(stored.Serialize().size() <= text.size() + 1);
    } else {
        Check(stored.IsEmpty() && !stored.HasParent());
    }

    CRemotePath tail("/pub/");
    if (!tail.AddSerializedSubdirs(text))
        (void)tail.GetPath();
    return 0;
}
