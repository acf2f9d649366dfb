#pragma once

#include "platform/Types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Message boxes and file dialogs that code below the GUI asks for. The GUI installs hooks
// that show the real dialogs; without them (tests, a run without a display) each call is
// recorded and answered as if the user had closed the dialog at once: a message box gives
// IDOK for an OK box and IDCANCEL or IDNO otherwise, a file dialog gives no file.
namespace platform {

// Buttons and icons of a message box.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_OKCANCEL = 0x01;
inline constexpr UINT MB_YESNOCANCEL = 0x03;
inline constexpr UINT MB_YESNO = 0x04;
inline constexpr UINT MB_RETRYCANCEL = 0x05;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// Answers of a message box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDRETRY = 4;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Options of a file dialog.
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct MessageBoxCall {
    std::string text;
    UINT type = MB_OK;
};

struct FileDialogCall {
    bool open = true;             // open dialog, else save dialog
    std::string defaultExtension; // without the dot, as "xml"
    std::string defaultFileName;
    std::string filter; // "Description|pattern|...||"
    DWORD flags = 0;
};

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
using FileDialogHook = std::function<std::optional<std::string>(const FileDialogCall&)>;

// Shows a message box; returns the button chosen (IDOK, IDYES, ...).
int ShowMessageBox(const std::string& text, UINT type);

// Shows a file dialog; returns the chosen path, or nothing when the user cancelled.
std::optional<std::string> ShowFileDialog(const FileDialogCall& call);

// Installs or (with an empty function) removes the GUI's implementations.
void InstallMessageBoxHook(MessageBoxHook hook);
void InstallFileDialogHook(FileDialogHook hook);

// The calls recorded while no hook was installed, oldest first.
std::vector<MessageBoxCall> RecordedMessageBoxes();
std::vector<FileDialogCall> RecordedFileDialogs();
void ClearRecordedUserInterfaceCalls();

} // namespace platform
