#pragma once

#include <string>

// The desktop's trash (the freedesktop.org trash layout): a file or folder moved there
// can be put back by the desktop's file manager under its old name. Paths are byte
// strings, so a name that is not valid UTF-8 keeps its bytes.
namespace platform {

// Moves `path` (absolute) to the trash of its file system: the user's own trash when it
// lies on the same file system, else the trash folder at the top of the file system it
// lies on. False when there is no trash for it or the move fails; `path` is unchanged then
// and errno says why.
bool MoveToTrash(const std::string& path);

// The user's own trash folder ($XDG_DATA_HOME/Trash, or ~/.local/share/Trash).
std::string HomeTrashFolder();

} // namespace platform
