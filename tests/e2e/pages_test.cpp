// The real installer's window under Wine, driven from outside: the licence page, the
// install page, the folder picker, every way out before an installation, and a refused
// package.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "e2e_support.h"
#include "package/integrity.h"
#include "package/overlay.h"
#include "package/package_format.h"
#include "text/text.h"

namespace setup::e2e {
namespace {

constexpr DWORD kExitMs = 15000;

std::string ExampleText(const std::string& file) {
    // The builder gives the display texts Windows line ends.
    std::string text = Utf8ToAnsi(ReadWholeFile(ExampleFolder() + "\\" + file).value_or(""));
    std::string windows;
    for (char c : text) {
        if (c == '\n' && (windows.empty() || windows.back() != '\r')) windows += '\r';
        windows += c;
    }
    return windows;
}

void ExpectLicencePage(const InstallerUi& ui, const std::string& caption, const std::string& text) {
    const std::optional<Place> window = ui.PlaceOf(kWindow);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->width, 520);
    EXPECT_EQ(window->height, 380);
    EXPECT_EQ(window->left, (GetSystemMetrics(SM_CXSCREEN) - 520) / 2) << "centred";
    EXPECT_EQ(window->top, (GetSystemMetrics(SM_CYSCREEN) - 380) / 2) << "centred";
    const LONG style = GetWindowLongA(ui.Window(), GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << "fixed frame";
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);

    EXPECT_EQ(ui.Text(kWindow), caption);
    EXPECT_EQ(ui.Text(kDisplay), text);
    EXPECT_EQ(ui.PlaceOf(kDisplay), (Place{107, 8, 400, 300}));
    EXPECT_EQ(ui.Text(kAccept), "接 受");
    EXPECT_EQ(ui.Text(kReject), "拒 绝");
    EXPECT_TRUE(ui.Enabled(kAccept));
    for (const std::string& shown : {kDisplay, kAccept, kReject, kCover}) {
        EXPECT_TRUE(ui.Visible(shown)) << AnsiToUtf8(shown);
    }
    // The panel and the hyperlink box exist, hidden; the ZIP component has no window.
    ASSERT_NE(ui.Control(kPanel), nullptr);
    EXPECT_FALSE(ui.Visible(kPanel));
    EXPECT_FALSE(IsWindowVisible(ui.Control(kPathBox)));
    ASSERT_NE(ui.Control(kLink), nullptr);
    EXPECT_FALSE(ui.Visible(kLink));
    EXPECT_TRUE(InstallerUi::Described(kZip));
    EXPECT_EQ(ui.Control(kZip), nullptr);
}

void ExpectInstallPage(const InstallerUi& ui, const std::string& caption, const std::string& text,
                       const std::string& folder) {
    EXPECT_EQ(ui.PlaceOf(kDisplay), (Place{107, 8, 400, 216}));
    EXPECT_EQ(ui.PlaceOf(kPanel), (Place{107, 224, 400, 84}));
    EXPECT_TRUE(ui.Visible(kPanel));
    EXPECT_EQ(ui.Text(kAccept), "安 装");
    EXPECT_EQ(ui.Text(kReject), "取 消");
    EXPECT_EQ(ui.Text(kWindow), caption);
    EXPECT_EQ(ui.Text(kDisplay), text);
    EXPECT_EQ(ui.Text(kPathBox), folder);
    EXPECT_EQ(ui.Progress(), 0);
    EXPECT_TRUE(ui.Enabled(kAccept));
    for (const std::string& child : {kPathBox, kBrowse, kProgress}) {
        EXPECT_TRUE(IsWindowVisible(ui.Control(child))) << AnsiToUtf8(child);
    }
    EXPECT_EQ(ui.PlaceOf(kPathBox), (Place{5, 20, 312, 20}));
    EXPECT_EQ(ui.PlaceOf(kProgress), (Place{5, 61, 384, 16}));
}

bool ShowsInstallPage(const InstallerUi& ui) { return ui.Text(kAccept) == "安 装"; }

// The example's installer through both pages: what each shows, the screenshots, the cover,
// the folder picker chosen and cancelled, and "取 消".
TEST(InstallerPages, LicencePageInstallPageBrowseAndCancel) {
    const std::string picked = WorkFolder() + "\\picked folder";
    ASSERT_TRUE(FreshFolder(picked));
    auto installer = StartInstallerWithWindow(PackagePath("hello"));
    ASSERT_TRUE(installer);
    const InstallerUi& ui = installer->ui;

    ExpectLicencePage(ui, "你好 示例软件 许可协议", ExampleText("licence.txt"));
    SaveWindowScreenshot(ui, "licence-page");

    // The cover opens the maker's home page, through the browser the tests registered.
    const int opened = TimesOpened(E2E_HOME_PAGE);
    ASSERT_TRUE(ui.ReleaseMouseOverCover(20, 30));
    EXPECT_TRUE(WaitUntil([&] { return TimesOpened(E2E_HOME_PAGE) == opened + 1; }, 15000))
        << "home page not opened: " << E2E_HOME_PAGE;

    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ShowsInstallPage(ui); }, 5000));
    // On a 64-bit system both program folders exist and the 32-bit one wins.
    ExpectInstallPage(ui, "安装 你好 示例软件", ExampleText("welcome.txt"), ProgramFolder());
    SaveWindowScreenshot(ui, "install-page");

    // The picker with its prompt; a folder chosen there lands in the path box as it is.
    ASSERT_TRUE(ui.Click(kBrowse));
    std::optional<DialogBox> picker = ui.WaitForDialog(10000);
    ASSERT_TRUE(picker.has_value()) << "no folder picker";
    EXPECT_TRUE(picker->HasText("请选择要安装到目录文件夹"));
    ASSERT_TRUE(InstallerUi::PressDialogButton(picker->hwnd, IDCANCEL));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(picker->hwnd); }, 5000));
    EXPECT_EQ(ui.Text(kPathBox), ProgramFolder());
    EXPECT_TRUE(ui.BrowseTo(picked)) << AnsiToUtf8(ui.Text(kPathBox));

    // A cancelled picker keeps the folder chosen before.
    ASSERT_TRUE(ui.Click(kBrowse));
    picker = ui.WaitForDialog(10000);
    ASSERT_TRUE(picker.has_value());
    ASSERT_TRUE(InstallerUi::PressDialogButton(picker->hwnd, IDCANCEL));
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(picker->hwnd); }, 5000));
    EXPECT_EQ(ui.Text(kPathBox), picked);
    EXPECT_TRUE(ui.Enabled(kAccept));

    ASSERT_TRUE(ui.Click(kReject));
    EXPECT_EQ(installer->ExitCodeWithin(kExitMs), 0u);
}

// Without texts in the package both pages show the defaults; Esc on the install page ends
// the program.
TEST(InstallerPages, DefaultTextsAndEscOnTheInstallPage) {
    auto installer = StartInstallerWithWindow(PackagePath("defaults"));
    ASSERT_TRUE(installer);
    const InstallerUi& ui = installer->ui;
    ExpectLicencePage(ui, "许可协议", "软件使用许可协议：无");
    ASSERT_TRUE(ui.Click(kAccept));
    ASSERT_TRUE(WaitUntil([&] { return ShowsInstallPage(ui); }, 5000));
    ExpectInstallPage(ui, "安装", "欢迎软件安装使用本软件", ProgramFolder());
    ASSERT_TRUE(ui.PressEscape());
    EXPECT_EQ(installer->ExitCodeWithin(kExitMs), 0u);
}

// The other ways out on the licence page, each with exit code 0 and no message.
TEST(InstallerPages, RejectEscAndCloseBoxEndTheLicencePage) {
    struct Way {
        const char* name;
        bool (*act)(const InstallerUi&);
    };
    const Way ways[] = {
        {"拒 绝", [](const InstallerUi& ui) { return ui.Click(kReject); }},
        {"Esc", [](const InstallerUi& ui) { return ui.PressEscape(); }},
        {"close box", [](const InstallerUi& ui) { return ui.PressCloseBox(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(AnsiToUtf8(way.name));
        auto installer = StartInstallerWithWindow(PackagePath("defaults"));
        ASSERT_TRUE(installer);
        ASSERT_TRUE(way.act(installer->ui));
        EXPECT_EQ(installer->ExitCodeWithin(kExitMs), 0u);
        EXPECT_FALSE(installer->ui.WaitForDialog(0).has_value());
    }
}

// A package changed after it was built: only the message box, with the computed code, and
// after OK the program ends with exit code 0 without ever showing its window.
TEST(InstallerPages, RefusedPackageShowsOnlyTheMessageBox) {
    const std::string path = PackagePath("damaged");
    const std::optional<std::string> file = ReadWholeFile(path);
    ASSERT_TRUE(file.has_value());
    const ByteBlock image(*file);
    const std::optional<ByteBlock> package = FindOverlayPackage(image);
    ASSERT_TRUE(package.has_value());
    int32_t position = 0;
    const ByteBlock installData =
        BytesBetween(*package, ByteBlock(package_format::kInstallDataStart),
                     ByteBlock(package_format::kInstallDataEnd), 0, false, position);
    const std::string code = IntegrityCode(installData).str();
    ASSERT_EQ(code.size(), 54u);

    auto installer = StartInstaller(path);
    ASSERT_TRUE(installer);
    const std::optional<DialogBox> box = installer->ui.WaitForDialog(20000);
    ASSERT_TRUE(box.has_value()) << "no message box";
    EXPECT_EQ(box->title, "安装程序已经损坏");
    const std::string message =
        "e2e-damaged-setup.exe\r\n" + code + "\r\n安装程序不完整！无法安装，请重新下载！";
    EXPECT_TRUE(box->HasText(message)) << (box->texts.empty() ? "" : AnsiToUtf8(box->texts[0]));
    EXPECT_NE(GetDlgItem(box->hwnd, IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(box->hwnd, IDCANCEL), nullptr) << "one OK button only";

    // Nothing but the box is shown, neither now nor once the installer waits in the box's
    // own message loop (where it stays until the box is answered).
    ASSERT_TRUE(InstallerUi::WaitUntilAnswering(box->hwnd, 60000)) << "the box does not answer";
    for (HWND shown : TopLevelWindows(installer->program.Id(), true)) {
        EXPECT_EQ(shown, box->hwnd) << "another window is shown: " << WindowText(shown);
    }
    EXPECT_EQ(installer->ui.WaitForWindow(0), nullptr);

    ASSERT_TRUE(InstallerUi::PressDialogButton(box->hwnd, IDOK));
    EXPECT_EQ(installer->ExitCodeWithin(kExitMs), 0u);
}

}  // namespace
}  // namespace setup::e2e
