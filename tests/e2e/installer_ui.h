// The UI driver: drives a running installer from another process, the way a user would,
// and reads back what its window shows.
//
// Controls are found by the names of the window description: the window layer gives each
// control's window the id kFirstControlId + its index there. Reads go through messages
// with a time limit (WM_GETTEXT, PBM_GETPOS), so a busy installer delays an answer but
// never hangs the driver; clicks and keys are posted, as input would be queued, so the
// driver keeps watching while a handler runs (an installation run, a dialog box).
//
// Under Wine without a window manager, the installer is started on a desktop of its own
// that Wine draws as a virtual desktop (frames included); the driver's thread joins that
// desktop first, which is what lets it see the windows and photograph them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_process.h"

namespace setup::e2e {

// Makes `name` a virtual desktop of the given size and moves the calling thread onto it.
// Call before the thread creates any window (COM's included). False when Wine or Windows
// refuses; `error` says which step.
bool JoinVirtualDesktop(const std::string& name, int width, int height, std::string& error);
// The desktop the thread joined; empty before.
const std::string& JoinedDesktop();

// A program started on the joined desktop. The destructor ends it when it still runs, so
// a failed test leaves nothing behind. commandLine as CreateProcess takes it; folder empty
// for the driver's own; standard error goes to standardError when one is given (an
// inheritable handle).
using StartedProgram = testing::TestProcess;
std::optional<StartedProgram> StartProgram(const std::string& commandLine,
                                           const std::string& folder = "",
                                           HANDLE standardError = nullptr);

// A place in the parent's client area (the window: on the screen) and the outer size.
struct Place {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Place&) const = default;
};
std::string ToString(const Place& place);

// A dialog box of the installer: a message box or the folder picker.
struct DialogBox {
    HWND hwnd = nullptr;
    std::string title;
    // Every static text of the box, in child order (the message of a message box, the
    // prompt of the picker).
    std::vector<std::string> texts;
    bool HasText(const std::string& text) const;
};

// Polls `condition` every `step` until it holds or the time is up; the answer is whether
// it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds, DWORD step = 20);

// The caption or content of any window, in the ANSI code page (936 here).
std::string WindowText(HWND hwnd);
// Top-level windows of a process on the joined desktop; visibleOnly skips hidden ones.
std::vector<HWND> TopLevelWindows(DWORD processId, bool visibleOnly);

class InstallerUi {
  public:
    // The name by which the window itself is addressed, as in the description.
    static constexpr const char* kWindow = "InstallerWindow";

    explicit InstallerUi(DWORD processId) : processId_(processId) {}

    // The installer window once it is visible; null when none appears in time.
    HWND WaitForWindow(DWORD milliseconds);
    HWND Window() const { return window_; }
    // The window of a control of the description; null for a control without a window of
    // its own (the ZIP component) or a name not in the description.
    HWND Control(const std::string& name) const;
    // Whether the description names a control; with Control() null, it has no window.
    static bool Described(const std::string& name);

    // Caption of the window or a button, content of an edit box; empty when unreadable.
    std::string Text(const std::string& name) const;
    std::optional<Place> PlaceOf(const std::string& name) const;
    // The control's own visible flag (not whether its parent shows).
    bool Visible(const std::string& name) const;
    bool Enabled(const std::string& name) const;
    // The progress bar's position; -1 when unreadable.
    int Progress() const;

    // Posts a click to a button, as a mouse click on it would arrive.
    bool Click(const std::string& name) const;
    // Clicks a button and waits, at most `ceiling` ms, until the installer has answered the
    // click: its handler, if the click reached one, has run by then. False when the click
    // could not be made or was not answered in time. What a click must not do can be
    // checked right after, with no sleep.
    bool ClickAndWaitForAnswer(const std::string& name, DWORD ceiling) const;
    // Returns once the thread that owns hwnd has taken every message sent to it so far and
    // waits in a message loop again (a sent message's answer), at most `ceiling` ms.
    static bool WaitUntilAnswering(HWND hwnd, DWORD ceiling);
    // Esc, delivered to the control that has the keyboard focus (else the window).
    bool PressEscape() const;
    // The close box: the system command it sends.
    bool PressCloseBox() const;
    // Releases the left mouse button over the cover at client coordinates x, y.
    bool ReleaseMouseOverCover(int x, int y) const;

    // A dialog box of the process (with an OK or a Yes button), once one is visible; nothing
    // when none appears in time.
    std::optional<DialogBox> WaitForDialog(DWORD milliseconds) const;
    // Presses a button of a dialog box by its id (IDOK, IDCANCEL).
    static bool PressDialogButton(HWND dialog, int buttonId);
    // In the folder picker: selects `folder` (an existing folder) and presses OK. False,
    // with the picker left open, when the selection does not hold.
    bool ChooseFolder(HWND picker, const std::string& folder) const;
    // The browse button, then `folder` in the picker, until the path box shows it (a few
    // attempts, each with a new picker).
    bool BrowseTo(const std::string& folder) const;

  private:
    DWORD processId_;
    HWND window_ = nullptr;
};

// Saves what the screen shows in `area` (screen coordinates of the joined desktop) as a
// PNG file. False, with the reason in `error`, when capturing or encoding fails.
bool SaveScreenshot(const RECT& area, const std::string& pngPath, std::string& error);

}  // namespace setup::e2e
