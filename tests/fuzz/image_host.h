// A Host whose executable image is a block of bytes given by the fuzz target, and that
// records any message box or exit (the package reader makes none: it returns its refusal).
// Every other operation is inert: the reader must not need it.
#pragma once

#include <vector>

#include "host/host.h"
#include "text/wide_text.h"

namespace setup::fuzzing {

struct ShownBox {
    Text text;
    int flags;
    Text title;
};

class ImageHost final : public Host {
  public:
    explicit ImageHost(ByteBlock image) : image_(std::move(image)) {}

    std::vector<ShownBox> boxes;
    std::vector<int> exits;
    int otherCalls = 0;  // operations the reader has no business calling

    void SetShutdownRoutine(std::function<void()>) override { ++otherCalls; }
    void RunShutdownRoutine() override { ++otherCalls; }
    void ExitProgram(int code) override { exits.push_back(code); }
    int ShowMessageBox(const Text& text, int flags, const Text& title) override {
        boxes.push_back({text, flags, title});
        return 1;
    }
    Text BrowseForFolder(const Text&) override { return Other<Text>(); }
    Text GetDesktopFolder(DesktopOf) override { return Other<Text>(); }
    Text GetUserProgramsFolder() override { return Other<Text>(); }
    bool CreateShortcut(const Text&, const Text&, const Text&, const Text&) override {
        return Other<bool>();
    }
    bool ShellOpen(const Text&) override { return Other<bool>(); }
    Text GetExecutableName() override { return "setup.exe"; }
    Text GetExecutablePath() override { return "C:\\setup.exe"; }
    std::vector<ProcessEntry> ListProcesses() override {
        return Other<std::vector<ProcessEntry>>();
    }
    bool EndProcess(uint32_t) override { return Other<bool>(); }
    bool RunProgram(const Text&, bool, const Text&) override { return Other<bool>(); }
    void DelayWithEvents(int) override { ++otherCalls; }
    uint32_t GetOwnProcessIdFromWindow(WindowHandle) override { return Other<uint32_t>(); }
    bool FileExists(const Text&) override { return Other<bool>(); }
    bool WriteBytesToFile(const Text&, const ByteBlock&) override { return Other<bool>(); }
    bool RemoveFile(const Text&) override { return Other<bool>(); }
    bool CreateFolder(const Text&) override { return Other<bool>(); }
    bool RemoveFolder(const Text&) override { return Other<bool>(); }
    bool WaitForProcessEnd(uint32_t, int) override { return Other<bool>(); }
    bool StartCopyFromTemporaryFolder(const std::vector<Text>&) override { return Other<bool>(); }
    void WriteErrorLine(const Text&) override { ++otherCalls; }
    bool SetFileAttributesOf(const Text&, uint32_t) override { return Other<bool>(); }
    Text GetCurrentFolder() override { return "C:\\"; }
    std::unique_ptr<HostFile> OpenFileForReading(const Text&) override { return nullptr; }
    std::unique_ptr<HostFile> CreateFileForWriting(const Text&, uint32_t) override {
        return Other<std::unique_ptr<HostFile>>();
    }
    bool RenameFile(const Text&, const Text&, bool) override { return Other<bool>(); }
    std::shared_ptr<FileImage> OpenExecutableImage() override {
        return std::make_shared<MemoryImage>(image_);
    }
    bool IsLeadByte(uint8_t byte) override { return IsCodePage936LeadByte(byte); }
    RegistryApi& Registry() override { std::abort(); }

  private:
    template <typename T>
    T Other() {
        ++otherCalls;
        return T();
    }
    ByteBlock image_;
};

}  // namespace setup::fuzzing
