// The host `mksetup extract` runs the extraction component on: a Windows with code page
// 936, as the installer meets on a Chinese system, over the POSIX files of this machine.
//
// The component sees and hands over code page 936 paths, walks them double-byte aware and
// checks member names under that code page's rules; on disk every name is UTF-8, so the
// extracted tree reads normally here. Characters code page 936 lacks travel in the paths as
// escapes (text/wide_text.h), as on Windows, and are themselves on disk. Bytes that are no
// code page 936 character are written as "%XX".
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/sim/sim_host.h"

namespace setup::mksetup {

class CodePage936Host final : public Host {
  public:
    CodePage936Host();
    ~CodePage936Host() override;
    CodePage936Host(const CodePage936Host&) = delete;
    CodePage936Host& operator=(const CodePage936Host&) = delete;

    // A UTF-8 path of this machine as the component should be given it, characters code
    // page 936 lacks as escapes; nullopt when it is no UTF-8 (error says where).
    std::optional<Text> FromUtf8(const std::string& utf8, std::string& error);
    // A path of this machine as Windows shows it under Wine, on drive Z: (the host's "/"),
    // absolute, so that the component sees every level of it; nullopt as for FromUtf8.
    std::optional<Text> OnDriveZ(const std::string& posixPath, std::string& error);
    // A code page 936 path, escapes and all, as a UTF-8 path of this machine.
    std::string ToUtf8(const Text& path);
    // The simulated Windows underneath, for what it was set up with and what it recorded;
    // its paths are UTF-8.
    SimHost& Simulated() { return *inner_; }

    void SetShutdownRoutine(std::function<void()> r) override { inner_->SetShutdownRoutine(r); }
    void RunShutdownRoutine() override { inner_->RunShutdownRoutine(); }
    void ExitProgram(int code) override { inner_->ExitProgram(code); }
    int ShowMessageBox(const Text& t, int f, const Text& c) override {
        return inner_->ShowMessageBox(t, f, c);
    }
    Text BrowseForFolder(const Text& p) override { return inner_->BrowseForFolder(p); }
    Text GetDesktopFolder(DesktopOf w) override { return inner_->GetDesktopFolder(w); }
    Text GetUserProgramsFolder() override { return inner_->GetUserProgramsFolder(); }
    bool CreateShortcut(const Text& l, const Text& t, const Text& d, const Text& f) override {
        return inner_->CreateShortcut(l, t, d, f);
    }
    bool ShellOpen(const Text& a) override { return inner_->ShellOpen(a); }
    Text GetExecutableName() override { return inner_->GetExecutableName(); }
    Text GetExecutablePath() override { return inner_->GetExecutablePath(); }
    std::vector<ProcessEntry> ListProcesses() override { return inner_->ListProcesses(); }
    bool EndProcess(uint32_t id) override { return inner_->EndProcess(id); }
    bool RunProgram(const Text& c, bool w, const Text& f) override {
        return inner_->RunProgram(c, w, f);
    }
    void DelayWithEvents(int ms) override { inner_->DelayWithEvents(ms); }
    uint32_t GetOwnProcessIdFromWindow(WindowHandle w) override {
        return inner_->GetOwnProcessIdFromWindow(w);
    }
    std::shared_ptr<FileImage> OpenExecutableImage() override { return inner_->OpenExecutableImage(); }
    HostFailure LastFailure() const override { return inner_->LastFailure(); }
    bool RemoveFileAtRestart(const Text& path) override {
        return inner_->RemoveFileAtRestart(Inner(path));
    }
    RegistryApi& Registry() override { return inner_->Registry(); }

    // The file operations convert their paths.
    bool FileExists(const Text& path) override;
    bool WriteBytesToFile(const Text& path, const ByteBlock& bytes) override;
    bool RemoveFile(const Text& path) override;
    bool CreateFolder(const Text& path) override;
    bool SetFileAttributesOf(const Text& path, uint32_t attributes) override;
    Text GetCurrentFolder() override;
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override;
    bool IsLeadByte(uint8_t byte) override { return byte >= 0x81 && byte <= 0xFE; }

  private:
    Text Inner(const Text& path) { return Text(ToUtf8(path)); }

    std::unique_ptr<SimHost> inner_;
};

}  // namespace setup::mksetup
