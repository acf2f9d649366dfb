/*
 * Passes requests for message boxes and file dialogs to an installed hook, or records them and
 * gives a default answer when there is none. Hooks and records share one state behind one mutex,
 * so testing for a hook and recording the call are a single step.
 */
#include "platform/UserInterfaceHooks.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

struct HookState {
    std::mutex mutex;
    MessageBoxHook messageBox;
    FileDialogHook fileDialog;
    std::vector<MessageBoxCall> messageBoxes;
    std::vector<FileDialogCall> fileDialogs;
};

HookState& State()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static HookState state;
    return state;
}

int AnswerOfClosedBox(UINT type)
{
    // The low four bits hold the button set: MB_YESNO | MB_ICONQUESTION is 0x24, which leaves 4
    // and answers IDNO.
    switch (type & 0x0F) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

} // namespace

int ShowMessageBox(const std::string& text, UINT type)
{
    HookState& state = State();
    MessageBoxHook hook;
    {
        std::lock_guard guard(state.mutex);
        // The copy stays callable if another hook is installed while this one runs.
        hook = state.messageBox;
        if (!hook) {
            state.messageBoxes.push_back(MessageBoxCall{text, type});
            return AnswerOfClosedBox(type);
        }
    }
    return hook(MessageBoxCall{text, type}); // outside the lock: a dialog may run a nested loop
}

std::optional<std::string> ShowFileDialog(const FileDialogCall& call)
{
    HookState& state = State();
    FileDialogHook hook;
    {
        std::lock_guard guard(state.mutex);
        hook = state.fileDialog;
        if (!hook) {
            state.fileDialogs.push_back(call);
            return std::nullopt;
        }
    }
    return hook(call);
}

void InstallMessageBoxHook(MessageBoxHook hook)
{
    std::lock_guard guard(State().mutex);
    State().messageBox = std::move(hook);
}

void InstallFileDialogHook(FileDialogHook hook)
{
    std::lock_guard guard(State().mutex);
    State().fileDialog = std::move(hook);
}

std::vector<MessageBoxCall> RecordedMessageBoxes()
{
    std::lock_guard guard(State().mutex);
    return State().messageBoxes;
}

std::vector<FileDialogCall> RecordedFileDialogs()
{
    std::lock_guard guard(State().mutex);
    return State().fileDialogs;
}

void ClearRecordedUserInterfaceCalls()
{
    std::lock_guard guard(State().mutex);
    State().messageBoxes.clear();
    State().fileDialogs.clear();
}

} // namespace platform
