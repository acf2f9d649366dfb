#pragma once

#include <QString>

#include <string>
#include <vector>

class CServerInfo;

// The command vocabulary of the main window, apart from the frame: the menu texts and
// keys by command id, and the texts that some commands build.
namespace framecommands {

// The text of command `id` in the menu bar ("&Site Manager..."), empty for a command that
// has no menu item.
QString MenuText(int id);
// The title of the menu with `number`, in the chosen language.
QString MenuTitle(int number);
// The keys of command `id` ("Ctrl+S", "F4"); none for most commands.
std::vector<QString> Keys(int id);

// The address of a connection for the clipboard: scheme, user, host, port and folder;
// never the password.
std::string ConnectionUrl(const CServerInfo& server, const std::string& remotePath);
// The server command that changes the login's password.
std::string ChangePasswordCommand(const std::string& oldPassword, const std::string& newPassword);

} // namespace framecommands
