// One installation as users all over the world run it: under the system code page and the
// display scale this run was given (CMake runs it under several, each in a Wine prefix of
// its own: tests/e2e/CMakeLists.txt), from a download folder named in Chinese and Korean,
// with a desktop folder whose name no code page of the four has, into a folder named in
// Chinese and Korean, a payload whose names are Chinese in nested folders and Korean.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "host/win32/wide.h"

namespace setup::e2e {
namespace {

std::wstring W(const std::string& text) { return Wide(setup::Text(text)); }
// A UTF-8 literal as the harness keeps texts (this file's plain literals are code page 936,
// which has no Korean).
std::string U(const char8_t* utf8) {
    return TextFromUtf8(reinterpret_cast<const char*>(utf8)).value_or(setup::Text()).str();
}

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Moves the desktop to another folder for the life of the object.
class MovedDesktop {
  public:
    explicit MovedDesktop(const std::string& folder) {
        const std::wstring wide = W(folder);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &key_) !=
            ERROR_SUCCESS) {
            return;
        }
        before_.resize(2048);
        DWORD size = static_cast<DWORD>(before_.size());
        had_ = RegQueryValueExW(key_, L"Desktop", nullptr, &type_, before_.data(), &size) ==
               ERROR_SUCCESS;
        before_.resize(had_ ? size : 0);
        moved_ = RegSetValueExW(key_, L"Desktop", 0, REG_EXPAND_SZ,
                                reinterpret_cast<const BYTE*>(wide.c_str()),
                                static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) ==
                 ERROR_SUCCESS;
    }
    ~MovedDesktop() {
        if (key_ == nullptr) return;
        if (had_) {
            RegSetValueExW(key_, L"Desktop", 0, type_, before_.data(),
                           static_cast<DWORD>(before_.size()));
        } else {
            RegDeleteValueW(key_, L"Desktop");
        }
        RegCloseKey(key_);
    }
    MovedDesktop(const MovedDesktop&) = delete;
    MovedDesktop& operator=(const MovedDesktop&) = delete;
    bool Moved() const { return moved_; }

  private:
    static constexpr const wchar_t* kShellFolders =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    HKEY key_ = nullptr;
    std::vector<BYTE> before_;
    DWORD type_ = REG_EXPAND_SZ;
    bool had_ = false;
    bool moved_ = false;
};

// The places of the 96-DPI layout on each page (as the pages tests see them at 100%).
struct ExpectedPlace {
    const std::string* name;
    Place place;
};
const ExpectedPlace kBothPages[] = {
    {&kCover, {8, 8, 94, 300}}, {&kAccept, {327, 319, 72, 24}}, {&kReject, {431, 319, 72, 24}}};
const ExpectedPlace kLicencePage[] = {{&kDisplay, {107, 8, 400, 300}}};
const ExpectedPlace kInstallPage[] = {{&kDisplay, {107, 8, 400, 216}},
                                      {&kPanel, {107, 224, 400, 84}},
                                      {&kPathBox, {5, 20, 312, 20}},
                                      {&kBrowse, {320, 18, 72, 24}},
                                      {&kProgress, {5, 61, 384, 16}}};

// Every control lies at its place of the 96-DPI layout times dpi/96 (within a pixel) and
// inside its parent's client area.
template <size_t N>
void ExpectScaledLayout(const InstallerUi& ui, int dpi, const ExpectedPlace (&page)[N]) {
    auto scaled = [dpi](int value) { return MulDiv(value, dpi, 96); };
    auto close = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
    std::vector<ExpectedPlace> all(std::begin(kBothPages), std::end(kBothPages));
    all.insert(all.end(), std::begin(page), std::end(page));
    for (const ExpectedPlace& expected : all) {
        SCOPED_TRACE(AnsiToUtf8(*expected.name));
        const std::optional<Place> place = ui.PlaceOf(*expected.name);
        ASSERT_TRUE(place.has_value());
        EXPECT_TRUE(ui.Visible(*expected.name));
        const Place& want = expected.place;
        EXPECT_TRUE(close(place->left, scaled(want.left)) && close(place->top, scaled(want.top)) &&
                    close(place->width, scaled(want.width)) &&
                    close(place->height, scaled(want.height)))
            << ToString(*place) << " at " << dpi << " DPI, 96-DPI place " << ToString(want);
        RECT parent = {};
        GetClientRect(GetParent(ui.Control(*expected.name)), &parent);
        EXPECT_TRUE(place->left >= 0 && place->top >= 0 &&
                    place->left + place->width <= parent.right &&
                    place->top + place->height <= parent.bottom)
            << ToString(*place) << " outside the client area " << parent.right << "x"
            << parent.bottom;
    }
}

TEST(World, InstallsUnderThisCodePageAndScale) {
    const int codePage = FromEnvironment("MKSETUP_EXPECT_CODE_PAGE", 936);
    const int dpi = FromEnvironment("MKSETUP_EXPECT_DPI", 96);
    ASSERT_EQ(GetACP(), static_cast<UINT>(codePage)) << "the run's locale did not take";
    const std::string run = "cp" + std::to_string(codePage) + "-" + std::to_string(dpi) + "dpi";

    // Downloaded into a folder named in Chinese and Korean.
    const std::string downloads = WorkFolder() + "\\" + U(u8"下载 김민수");
    const std::string installerPath = downloads + "\\" + U(u8"世界软件-setup.exe");
    ASSERT_TRUE(FreshFolder(downloads));
    ASSERT_TRUE(CopyFileW(W(PackagePath("world")).c_str(), W(installerPath).c_str(), FALSE));
    const std::string desktop = WorkFolder() + "\\" + U(u8"바탕 화면 桌面");
    ASSERT_TRUE(FreshFolder(desktop));
    MovedDesktop moved(desktop);
    ASSERT_TRUE(moved.Moved());
    const std::string target = WorkFolder() + "\\" + U(u8"安装 설치") + "\\" + run;
    ASSERT_TRUE(FreshFolder(target));

    auto installer = StartInstallerWithWindow(installerPath);
    ASSERT_TRUE(installer) << "the installer refused its own path or did not start";
    const InstallerUi& ui = installer->ui;

    // The licence page, in Chinese whatever the code page, at the scale of the display.
    EXPECT_EQ(ui.Text(kAccept), "接 受");
    EXPECT_EQ(ui.Text(kReject), "拒 绝");
    ExpectScaledLayout(ui, dpi, kLicencePage);
    SaveWindowScreenshot(ui, "world-" + run + "-licence");

    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ui.Text(kAccept) == "安 装"; }, 5000));
    ExpectScaledLayout(ui, dpi, kInstallPage);
    ASSERT_TRUE(ui.BrowseTo(target)) << AnsiToUtf8(ui.Text(kPathBox));
    SaveWindowScreenshot(ui, "world-" + run + "-install");

    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(installer->program.WaitForExit(60000)) << "the installation did not end";
    EXPECT_EQ(installer->program.ExitCode(), 0u);

    // The payload's tree under its own names, byte for byte.
    const std::string payload = PackagesFolder() + "\\payload-world";
    const std::string log = U(u8"程序\\hello.log");
    std::vector<std::string> installed;
    ASSERT_TRUE(WaitUntil([&] { return Exists(target + "\\" + log); }, 10000))
        << "the program was not started";
    for (const std::string& file : FilesBelow(target)) {
        if (file != log) installed.push_back(file);
    }
    const std::vector<std::string> expected = FilesBelow(payload);
    ASSERT_EQ(expected.size(), 6u);
    EXPECT_EQ(installed, expected);
    for (const std::string& file : expected) {
        SCOPED_TRACE(AnsiToUtf8(file));
        EXPECT_EQ(ReadWholeFile(target + "\\" + file), ReadWholeFile(payload + "\\" + file));
    }

    // The link on the moved desktop, to the program; the program started from its place.
    const std::string program = target + "\\" + U(u8"程序\\你好.exe");
    const std::optional<ShortcutInfo> shortcut =
        ReadShortcut(desktop + "\\" + U(u8"你好 世界.lnk"));
    ASSERT_TRUE(shortcut.has_value()) << "no link on the desktop";
    EXPECT_EQ(shortcut->target, program);
    EXPECT_EQ(shortcut->description, U(u8"世界软件 - 桌面快捷图标"));
    EXPECT_NE(ReadWholeFile(target + "\\" + log).value_or("").find(
                  AnsiToUtf8("program: " + program + "\r\n")),
              std::string::npos)
        << ReadWholeFile(target + "\\" + log).value_or("");
}

}  // namespace
}  // namespace setup::e2e
