#include "installer_ui.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <utility>

#include "host/win32/wide.h"
#include "installer/installer_controls.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"

namespace setup::e2e {
namespace {

// Long enough for a Wine program that is busy starting or extracting; a hung one is
// given up on rather than waited for.
constexpr UINT kAnswerMs = 5000;

// Texts as the installer keeps them (code page 936, escapes for the rest); Windows gets UTF-16.
std::wstring W(const std::string& text) { return Wide(setup::Text(text)); }
std::string N(std::wstring_view wide) { return FromWide(wide).str(); }

std::string& JoinedName() {
    static std::string name;
    return name;
}

LRESULT Ask(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr) {
    DWORD_PTR result = 0;
    LRESULT sent = SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                       kAnswerMs, &result);
    if (answered != nullptr) *answered = sent != 0;
    return sent != 0 ? static_cast<LRESULT>(result) : 0;
}

struct WindowSearch {
    DWORD processId;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search->processId && (!search->visibleOnly || IsWindowVisible(hwnd))) {
        search->found.push_back(hwnd);
    }
    return TRUE;
}

struct ChildSearch {
    int id;
    HWND found;
};

BOOL CALLBACK FindChildById(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<ChildSearch*>(param);
    if (GetDlgCtrlID(hwnd) != search->id) return TRUE;
    search->found = hwnd;
    return FALSE;
}

BOOL CALLBACK CollectChildren(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

int ControlId(const std::string& name) {
    const int32_t index = InstallerWindowDescription().IndexOf(setup::Text(name));
    return index < 0 ? -1 : win32::kFirstControlId + index;
}

bool IsDialog(HWND hwnd) { return ClassOf(hwnd) == "#32770"; }

}  // namespace

bool JoinVirtualDesktop(const std::string& name, int width, int height, std::string& error) {
    // Wine shows a desktop whose name has a size under this key as a window of that size,
    // drawing the frames of the windows inside it itself.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        error = "cannot open the Wine desktop settings";
        return false;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(size.c_str()),
                   static_cast<DWORD>(size.size() + 1));
    RegCloseKey(key);
    HDESK desktop = CreateDesktopA(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop == nullptr) {
        error = "CreateDesktop failed with " + std::to_string(GetLastError());
        return false;
    }
    if (!SetThreadDesktop(desktop)) {
        error = "SetThreadDesktop failed with " + std::to_string(GetLastError()) +
                " (the thread already has a window?)";
        return false;
    }
    JoinedName() = name;
    return true;
}

const std::string& JoinedDesktop() { return JoinedName(); }

// ---- StartedProgram ----

std::optional<StartedProgram> StartProgram(const std::string& commandLine,
                                           const std::string& folder, HANDLE standardError) {
    return StartedProgram::Start(W(commandLine), {W(folder), W(JoinedDesktop()), standardError});
}

// ---- helpers ----

std::string ToString(const Place& place) {
    return std::to_string(place.left) + "," + std::to_string(place.top) + " " +
           std::to_string(place.width) + "x" + std::to_string(place.height);
}

bool DialogBox::HasText(const std::string& text) const {
    for (const std::string& shown : texts) {
        if (shown == text) return true;
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds, DWORD step) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start >= milliseconds) return false;
        Sleep(step);
    }
}

std::string WindowText(HWND hwnd) {
    if (hwnd == nullptr) return {};
    // The content of an edit box in another process is known to that process only:
    // GetWindowText would answer with the window's stored caption instead.
    const auto length = static_cast<size_t>(Ask(hwnd, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    const auto copied = static_cast<size_t>(
        Ask(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data())));
    text.resize(std::min(copied, length));
    return N(text);
}

std::vector<HWND> TopLevelWindows(DWORD processId, bool visibleOnly) {
    WindowSearch search{processId, visibleOnly, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// ---- InstallerUi ----

bool InstallerUi::Described(const std::string& name) {
    return name == kWindow || ControlId(name) >= 0;
}

HWND InstallerUi::WaitForWindow(DWORD milliseconds) {
    const int acceptId = ControlId(controls::kAcceptButton);
    WaitUntil(
        [&] {
            for (HWND hwnd : TopLevelWindows(processId_, true)) {
                ChildSearch search{acceptId, nullptr};
                EnumChildWindows(hwnd, FindChildById, reinterpret_cast<LPARAM>(&search));
                if (search.found != nullptr) {
                    window_ = hwnd;
                    return true;
                }
            }
            return false;
        },
        milliseconds);
    return window_;
}

HWND InstallerUi::Control(const std::string& name) const {
    if (window_ == nullptr) return nullptr;
    if (name == kWindow) return window_;
    const int id = ControlId(name);
    if (id < 0) return nullptr;
    ChildSearch search{id, nullptr};
    EnumChildWindows(window_, FindChildById, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string InstallerUi::Text(const std::string& name) const { return WindowText(Control(name)); }

std::optional<Place> InstallerUi::PlaceOf(const std::string& name) const {
    HWND hwnd = Control(name);
    if (hwnd == nullptr) return std::nullopt;
    RECT rect = {};
    if (!GetWindowRect(hwnd, &rect)) return std::nullopt;
    if (hwnd != window_) {
        MapWindowPoints(HWND_DESKTOP, GetParent(hwnd), reinterpret_cast<POINT*>(&rect), 2);
    }
    return Place{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

bool InstallerUi::Visible(const std::string& name) const {
    HWND hwnd = Control(name);
    return hwnd != nullptr && (GetWindowLongW(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool InstallerUi::Enabled(const std::string& name) const {
    HWND hwnd = Control(name);
    return hwnd != nullptr && IsWindowEnabled(hwnd) != FALSE;
}

int InstallerUi::Progress() const {
    HWND bar = Control("进度条1");
    if (bar == nullptr) return -1;
    bool answered = false;
    const auto position = static_cast<int>(Ask(bar, PBM_GETPOS, 0, 0, &answered));
    return answered ? position : -1;
}

bool InstallerUi::Click(const std::string& name) const {
    HWND button = Control(name);
    return button != nullptr && PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
}

bool InstallerUi::ClickAndWaitForAnswer(const std::string& name, DWORD ceiling) const {
    HWND button = Control(name);
    DWORD_PTR result = 0;
    // Sent, not posted: BM_CLICK reaches the button and, for an enabled one, its BN_CLICKED
    // reaches the window's handler before the answer comes back.
    return button != nullptr &&
           SendMessageTimeoutW(button, BM_CLICK, 0, 0, SMTO_NORMAL, ceiling, &result) != 0;
}

bool InstallerUi::WaitUntilAnswering(HWND hwnd, DWORD ceiling) {
    DWORD_PTR result = 0;
    return hwnd != nullptr &&
           SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, ceiling, &result) != 0;
}

bool InstallerUi::PressEscape() const {
    if (window_ == nullptr) return false;
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof(thread);
    HWND target = window_;
    const DWORD threadId = GetWindowThreadProcessId(window_, nullptr);
    if (GetGUIThreadInfo(threadId, &thread) && thread.hwndFocus != nullptr &&
        GetAncestor(thread.hwndFocus, GA_ROOT) == window_) {
        target = thread.hwndFocus;
    }
    const UINT scan = MapVirtualKeyA(VK_ESCAPE, MAPVK_VK_TO_VSC);
    return PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1 | (scan << 16)) != FALSE &&
           PostMessageW(target, WM_KEYUP, VK_ESCAPE, 1 | (scan << 16) | 0xC0000000) != FALSE;
}

bool InstallerUi::PressCloseBox() const {
    return window_ != nullptr && PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

bool InstallerUi::ReleaseMouseOverCover(int x, int y) const {
    HWND cover = Control("画板版权图片");
    return cover != nullptr && PostMessageW(cover, WM_LBUTTONUP, 0, MAKELPARAM(x, y)) != FALSE;
}

std::optional<DialogBox> InstallerUi::WaitForDialog(DWORD milliseconds) const {
    // A dialog box shows while its controls are still being made and filled: it counts
    // once it has its OK button and two looks a moment apart find the same texts.
    auto look = [](HWND hwnd) {
        DialogBox box;
        box.hwnd = hwnd;
        box.title = WindowText(hwnd);
        std::vector<HWND> children;
        EnumChildWindows(hwnd, CollectChildren, reinterpret_cast<LPARAM>(&children));
        for (HWND child : children) {
            if (ClassOf(child) != "Static") continue;
            std::string text = WindowText(child);
            if (!text.empty()) box.texts.push_back(std::move(text));
        }
        return box;
    };
    std::optional<DialogBox> found;
    WaitUntil(
        [&] {
            for (HWND hwnd : TopLevelWindows(processId_, true)) {
                if (!IsDialog(hwnd) ||
                    (GetDlgItem(hwnd, IDOK) == nullptr && GetDlgItem(hwnd, IDYES) == nullptr)) {
                    continue;
                }
                DialogBox first = look(hwnd);
                Sleep(100);
                DialogBox second = look(hwnd);
                if (first.title == second.title && first.texts == second.texts) {
                    found = std::move(second);
                    return true;
                }
            }
            return false;
        },
        milliseconds);
    return found;
}

bool InstallerUi::PressDialogButton(HWND dialog, int buttonId) {
    HWND button = GetDlgItem(dialog, buttonId);
    return button != nullptr && PostMessageW(button, BM_CLICK, 0, 0) != FALSE;
}

bool InstallerUi::ChooseFolder(HWND picker, const std::string& folder) const {
    std::vector<HWND> children;
    EnumChildWindows(picker, CollectChildren, reinterpret_cast<LPARAM>(&children));
    HWND tree = nullptr;
    for (HWND child : children) {
        if (ClassOf(child) == WC_TREEVIEWA) tree = child;
    }
    if (tree == nullptr) return false;
    // The picker reads the folder, and its tree answers with the selected item's name, in
    // its own address space: a block there holds the path, an item record and its text.
    HANDLE process =
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId_);
    if (process == nullptr) return false;
    constexpr size_t kTextMax = MAX_PATH;
    const std::wstring wideFolder = W(folder);
    const size_t pathBytes = (wideFolder.size() + 1) * sizeof(wchar_t);
    const size_t size = sizeof(TVITEMW) + kTextMax * sizeof(wchar_t) + pathBytes;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    auto* remoteText = reinterpret_cast<wchar_t*>(remote + sizeof(TVITEMW));
    auto* remotePath = reinterpret_cast<char*>(remoteText + kTextMax);

    // The name the tree shows for the selected item.
    auto selectedName = [&]() -> std::wstring {
        TVITEMW item = {};
        item.mask = TVIF_TEXT;
        item.hItem = reinterpret_cast<HTREEITEM>(Ask(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        item.pszText = remoteText;
        item.cchTextMax = kTextMax;
        wchar_t text[kTextMax] = {};
        if (item.hItem == nullptr ||
            !WriteProcessMemory(process, remote, &item, sizeof(item), nullptr) ||
            !Ask(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote)) ||
            !ReadProcessMemory(process, remoteText, text, (kTextMax - 1) * sizeof(wchar_t),
                               nullptr)) {
            return {};
        }
        return text;
    };
    // A selection that the picker loses again (it rebuilds its tree when told of new
    // folders) is made once more.
    const std::wstring name = wideFolder.substr(wideFolder.find_last_of(L'\\') + 1);
    auto holds = [&] {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 500) {
            if (selectedName() != name) return false;
            Sleep(50);
        }
        return true;
    };
    bool selected = false;
    if (remote != nullptr &&
        WriteProcessMemory(process, remotePath, wideFolder.c_str(), pathBytes, nullptr)) {
        selected = WaitUntil(
            [&] {
                bool answered = false;
                Ask(picker, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remotePath),
                    &answered);
                return answered && holds();
            },
            3000, 100);
    }
    if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return selected && PressDialogButton(picker, IDOK);
}

bool InstallerUi::BrowseTo(const std::string& folder) const {
    // A picker whose tree was read while a folder on the way changed (another program
    // writing beside it) never finds the folder: a new picker reads the tree afresh.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!Click(controls::kBrowseButton)) return false;
        const std::optional<DialogBox> picker = WaitForDialog(10000);
        if (!picker) return false;
        const bool chosen = ChooseFolder(picker->hwnd, folder);
        if (!chosen) PressDialogButton(picker->hwnd, IDCANCEL);
        if (!WaitUntil([&] { return !IsWindow(picker->hwnd); }, 5000)) return false;
        if (chosen && WaitUntil([&] { return Text(controls::kPathBox) == folder; }, 5000)) return true;
    }
    return false;
}

}  // namespace setup::e2e
