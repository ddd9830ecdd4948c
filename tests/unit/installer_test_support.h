// The installer run end to end on the simulated host and the headless window: a fixture
// that writes an installer with a package into a fresh simulated Windows, and a window
// wrapper that sees every call the installer makes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "fake_pe_image.h"
#include "support/sim/sim_host.h"
#include "installer/installer.h"
#include "installer/installer_controls.h"
#include "installer/start_up.h"
#include "package/package_fields.h"
#include "package/package_writer.h"
#include "window/headless/headless_window.h"

namespace setup::testing {

// Forwards to a headless window and records what the installer does with it: every call
// made once the window was closed, and every progress position written.
class RecordingWindow final : public Window {
  public:
    explicit RecordingWindow(HeadlessWindow& inner) : inner_(inner) {}

    int callsAfterClose = 0;
    std::vector<int32_t> positions;

    const WindowDescription& Description() const override { return inner_.Description(); }
    void BindHandler(const Text& name, EventHandler handler) override {
        Note();
        inner_.BindHandler(name, std::move(handler));
    }
    void Open() override { inner_.Open(); }
    bool IsOpen() const override { return inner_.IsOpen(); }
    void Close() override {
        Note();
        inner_.Close();
    }
    NativeWindowHandle Handle() const override { return Noted(inner_.Handle()); }
    Text GetText(const Text& c) const override { return Noted(inner_.GetText(c)); }
    bool SetText(const Text& c, const Text& t) override { return Noted(inner_.SetText(c, t)); }
    bool IsVisible(const Text& c) const override { return Noted(inner_.IsVisible(c)); }
    bool SetVisible(const Text& c, bool v) override { return Noted(inner_.SetVisible(c, v)); }
    bool IsEnabled(const Text& c) const override { return Noted(inner_.IsEnabled(c)); }
    bool SetEnabled(const Text& c, bool e) override { return Noted(inner_.SetEnabled(c, e)); }
    int32_t GetMeasure(const Text& c, Measure m) const override {
        return Noted(inner_.GetMeasure(c, m));
    }
    bool SetMeasure(const Text& c, Measure m, int32_t v) override {
        return Noted(inner_.SetMeasure(c, m, v));
    }
    int32_t GetPosition(const Text& c) const override { return Noted(inner_.GetPosition(c)); }
    bool SetPosition(const Text& c, int32_t p) override {
        if (inner_.IsOpen()) positions.push_back(p);
        return Noted(inner_.SetPosition(c, p));
    }
    bool SetIcon(const ByteBlock& b) override { return Noted(inner_.SetIcon(b)); }
    bool SetPicture(const Text& c, const ByteBlock& b) override {
        return Noted(inner_.SetPicture(c, b));
    }
    Text GetAddress(const Text& c) const override { return Noted(inner_.GetAddress(c)); }
    bool SetAddress(const Text& c, const Text& a) override {
        return Noted(inner_.SetAddress(c, a));
    }
    bool Navigate(const Text& c) override { return Noted(inner_.Navigate(c)); }
    bool RaiseEvent(const Event& e) override { return Noted(inner_.RaiseEvent(e)); }

  private:
    void Note() const {
        if (!inner_.IsOpen()) ++const_cast<RecordingWindow*>(this)->callsAfterClose;
    }
    template <typename T>
    T Noted(T value) const {
        Note();
        return value;
    }

    HeadlessWindow& inner_;
};

// The payload every test installs unless it says otherwise: the software's folder with its
// program and a text file.
inline std::string DemoPayload() {
    return BuildZip({TestMember::Folder("Demo/"), TestMember::File("Demo/Demo.exe", "MZ demo"),
                     TestMember::File("Demo/readme.txt", "read me")});
}

inline PackageFields DemoFields() {
    PackageFields fields;
    fields.PayloadZip = ByteBlock(DemoPayload());
    fields.LicenseTitle = "演示许可协议";
    fields.LicenseText = "许可条款";
    fields.InstallTitle = "演示安装";
    fields.InstallText = "欢迎安装演示";
    fields.RunAfterInstall = "Demo\\Demo.exe";
    fields.SoftwareName = "Demo";
    fields.ErrorPageAddress = "https://example.com/help";
    return fields;
}

// Each status line as the display box holds it, in order.
inline std::string StatusText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n\r\n";
    return text;
}

inline const std::string kPreparing = "正在准备安装。。。";
inline const std::string kExtracting = "正在提取文件。。。";
inline const std::string kUnpacking = "正在解压文件。。。";
inline const std::string kUnpacked = "正在解压完毕！";
inline const std::string kCreatingShortcut = "正在创建桌面快捷方式图标！";
inline const std::string kSucceeded = "安装成功！正在打开软件主程序！";
inline const std::string kNoRights = "可能没有相应系统权限！";
inline const std::string kTryAsAdmin = "请尝试 [以管理员身份运行] 安装：https://example.com/help";
inline const std::string kClickCancel = "点击 [取消] 退出本次安装。";

class InstallerTest : public ::testing::Test {
  protected:
    static constexpr const char* kAccept = controls::kAcceptButton;
    static constexpr const char* kReject = controls::kRejectButton;
    static constexpr const char* kBrowse = controls::kBrowseButton;
    static constexpr const char* kDisplay = controls::kDisplayBox;
    static constexpr const char* kPathBox = controls::kPathBox;
    static constexpr const char* kPanel = controls::kFolderPanel;
    static constexpr const char* kProgress = controls::kProgressBar;
    static constexpr const char* kCover = controls::kCoverCanvas;

    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "flowtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        host_ = std::make_unique<SimHost>(root_ + "/sim");
        std::filesystem::create_directories(Posix("C:\\dist"));
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        host_->SetCurrentFolder("C:\\dist");
        window_ = std::make_unique<HeadlessWindow>(InstallerWindowDescription());
        recorder_ = std::make_unique<RecordingWindow>(*window_);
        installer_ = std::make_unique<Installer>(*host_, *recorder_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The installer file with the package appended, as the stub would carry it.
    void WriteInstaller(const PackageFields& fields) {
        ByteBlock package = BuildPackage(fields);
        WriteFile("C:\\dist\\setup.exe", WithOverlay(FakePeImage(), package.view()));
    }

    // Runs the installer; script plays the user (and the message loop) and should end with
    // the window gone or the program ended.
    int Run(const std::function<void()>& script) { return RunInstaller(*installer_, script); }

    // To the install page, and the path box set through the picker.
    void ToInstallPage(const Text& folder = Text()) {
        ASSERT_TRUE(window_->Click(kAccept));
        if (!folder.empty()) {
            host_->QueueFolderAnswer(folder);
            ASSERT_TRUE(window_->Click(kBrowse));
        }
    }

    std::string Posix(const Text& windowsPath) const { return host_->PosixPath(windowsPath); }
    void MakeFolder(const Text& windowsPath) {
        std::filesystem::create_directories(Posix(windowsPath));
    }
    void WriteFile(const Text& windowsPath, const std::string& bytes) {
        std::ofstream out(Posix(windowsPath), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << windowsPath.str();
    }
    bool Exists(const Text& windowsPath) const {
        return std::filesystem::exists(Posix(windowsPath));
    }
    std::string ReadFile(const Text& windowsPath) const {
        std::ifstream in(Posix(windowsPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every file below the simulated drives with its bytes.
    std::map<std::string, std::string> Disk() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ + "/sim")) {
            std::string path = entry.path().string();
            if (entry.is_directory()) {
                files[path + "/"] = "";
            } else {
                std::ifstream in(path, std::ios::binary);
                files[path] = std::string(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>());
            }
        }
        return files;
    }

    std::string Display() const { return window_->GetText(kDisplay).str(); }
    const Text& WindowName() const { return window_->Description().window.name; }

    std::string root_;
    std::unique_ptr<SimHost> host_;
    std::unique_ptr<HeadlessWindow> window_;
    std::unique_ptr<RecordingWindow> recorder_;
    std::unique_ptr<Installer> installer_;
};

}  // namespace setup::testing
