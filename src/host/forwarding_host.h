// A Host that hands every call to another one: the base of hosts that change a few calls
// and keep the rest (the tests' guarded and recording hosts).
#pragma once

#include <utility>

#include "host/host.h"

namespace setup {

// A HostFile that hands every call to another one: the base of files that watch a few
// calls (counting the bytes written, failing on purpose in tests).
class ForwardingFile : public HostFile {
  public:
    explicit ForwardingFile(std::unique_ptr<HostFile> inner) : inner_(std::move(inner)) {}

    int64_t Read(void* buffer, int64_t count) override { return inner_->Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        return inner_->Write(buffer, count);
    }
    int64_t Seek(int64_t offset, Origin origin) override { return inner_->Seek(offset, origin); }
    int64_t Tell() override { return inner_->Tell(); }
    bool SetTimes(FileTime c, FileTime a, FileTime m) override { return inner_->SetTimes(c, a, m); }
    bool SetAttributes(uint32_t attributes) override { return inner_->SetAttributes(attributes); }
    bool Finish() override { return inner_->Finish(); }
    bool Flush() override { return inner_->Flush(); }
    HostFailure Failure() const override { return inner_->Failure(); }

  protected:
    HostFile& Inner() const { return *inner_; }

  private:
    std::unique_ptr<HostFile> inner_;
};

class ForwardingHost : public Host {
  public:
    explicit ForwardingHost(Host& inner) : inner_(inner) {}

    void SetShutdownRoutine(std::function<void()> r) override {
        inner_.SetShutdownRoutine(std::move(r));
    }
    void RunShutdownRoutine() override { inner_.RunShutdownRoutine(); }
    void ExitProgram(int code) override { inner_.ExitProgram(code); }
    int ShowMessageBox(const Text& t, int f, const Text& c) override {
        return inner_.ShowMessageBox(t, f, c);
    }
    Text BrowseForFolder(const Text& p) override { return inner_.BrowseForFolder(p); }
    Text GetDesktopFolder(DesktopOf w) override { return inner_.GetDesktopFolder(w); }
    bool CreateShortcut(const Text& l, const Text& t, const Text& d, const Text& f) override {
        return inner_.CreateShortcut(l, t, d, f);
    }
    Text GetUserProgramsFolder() override { return inner_.GetUserProgramsFolder(); }
    Text GetProgramFilesFolder(ProgramFolder w) override { return inner_.GetProgramFilesFolder(w); }
    Text GetStartMenuFolder(DesktopOf w) override { return inner_.GetStartMenuFolder(w); }
    Text ShortcutTarget(const Text& l) override { return inner_.ShortcutTarget(l); }
    bool ShellOpen(const Text& a) override { return inner_.ShellOpen(a); }
    Text GetExecutableName() override { return inner_.GetExecutableName(); }
    Text GetExecutablePath() override { return inner_.GetExecutablePath(); }
    std::vector<ProcessEntry> ListProcesses() override { return inner_.ListProcesses(); }
    bool EndProcess(uint32_t id) override { return inner_.EndProcess(id); }
    bool EndProcessOfImage(uint32_t id, const Text& image) override {
        return inner_.EndProcessOfImage(id, image);
    }
    bool RunProgram(const Text& c, bool w, const Text& f) override {
        return inner_.RunProgram(c, w, f);
    }
    void DelayWithEvents(int ms) override { inner_.DelayWithEvents(ms); }
    uint32_t GetOwnProcessIdFromWindow(WindowHandle w) override {
        return inner_.GetOwnProcessIdFromWindow(w);
    }
    uint32_t GetOwnProcessId() override { return inner_.GetOwnProcessId(); }
    bool WaitForProcessEnd(uint32_t id, int ms) override {
        return inner_.WaitForProcessEnd(id, ms);
    }
    bool StartCopyFromTemporaryFolder(const std::vector<Text>& a) override {
        return inner_.StartCopyFromTemporaryFolder(a);
    }
    bool FileExists(const Text& p) override { return inner_.FileExists(p); }
    bool WriteBytesToFile(const Text& p, const ByteBlock& b) override {
        return inner_.WriteBytesToFile(p, b);
    }
    bool RemoveFile(const Text& p) override { return inner_.RemoveFile(p); }
    bool CreateFolder(const Text& p) override { return inner_.CreateFolder(p); }
    bool RemoveFolder(const Text& p) override { return inner_.RemoveFolder(p); }
    bool SetFileAttributesOf(const Text& p, uint32_t a) override {
        return inner_.SetFileAttributesOf(p, a);
    }
    Text GetCurrentFolder() override { return inner_.GetCurrentFolder(); }
    std::unique_ptr<HostFile> OpenFileForReading(const Text& p) override {
        return inner_.OpenFileForReading(p);
    }
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& p, uint32_t a) override {
        return inner_.CreateFileForWriting(p, a);
    }
    std::shared_ptr<FileImage> OpenExecutableImage() override {
        return inner_.OpenExecutableImage();
    }
    HostFailure LastFailure() const override { return inner_.LastFailure(); }
    bool RemoveFileAtRestart(const Text& p) override { return inner_.RemoveFileAtRestart(p); }
    bool RemoveFolderAtRestart(const Text& p) override { return inner_.RemoveFolderAtRestart(p); }
    bool RenameFile(const Text& from, const Text& to, bool replace) override {
        return inner_.RenameFile(from, to, replace);
    }
    std::optional<uint64_t> FreeBytesAt(const Text& p) override { return inner_.FreeBytesAt(p); }
    Text GetTemporaryFolder() override { return inner_.GetTemporaryFolder(); }
    bool FlushVolumeOf(const Text& p) override { return inner_.FlushVolumeOf(p); }
    bool RefuseLinksBelow(const Text& f) override { return inner_.RefuseLinksBelow(f); }
    Text PathForMessages(const Text& p) override { return inner_.PathForMessages(p); }
    bool IsLeadByte(uint8_t b) override { return inner_.IsLeadByte(b); }
    bool IsElevated() override { return inner_.IsElevated(); }
    bool CanWriteInFolder(const Text& f) override { return inner_.CanWriteInFolder(f); }
    bool CanWriteRegistryRoot(uintptr_t root) override { return inner_.CanWriteRegistryRoot(root); }
    Text UniversalPathOf(const Text& p) override { return inner_.UniversalPathOf(p); }
    ElevatedStart StartElevatedCopy(const std::vector<Text>& a) override {
        return inner_.StartElevatedCopy(a);
    }
    int WaitForElevatedCopy() override { return inner_.WaitForElevatedCopy(); }
    std::vector<Text> GetArguments() override { return inner_.GetArguments(); }
    Text GetArgumentsText() override { return inner_.GetArgumentsText(); }
    void WriteErrorLine(const Text& l) override { inner_.WriteErrorLine(l); }
    RegistryApi& Registry() override { return inner_.Registry(); }

  protected:
    Host& Inner() const { return inner_; }

  private:
    Host& inner_;
};

}  // namespace setup
