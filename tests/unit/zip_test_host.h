// Test hosts for the archive tests: a simulated Windows in a fresh folder, and a wrapper
// around it that records file writes and can make reads or writes fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/sim/sim_host.h"

namespace setup::testing {

// A SimHost over a new temporary folder, removed again at the end of the test.
class SimDisk {
  public:
    SimDisk();
    ~SimDisk();
    SimHost& host() { return *host_; }
    const std::string& root() const { return root_; }

    void Write(const Text& path, const std::string& bytes);
    std::string Read(const Text& path);
    // Every file and folder below the root, as POSIX paths relative to it.
    std::set<std::string> Tree() const;

  private:
    std::string root_;
    std::unique_ptr<SimHost> host_;
};

// Forwards to a SimHost, recording what files get written and failing on request.
class RecordingHost final : public Host {
  public:
    explicit RecordingHost(SimHost& inner) : inner_(inner) {}

    // Sizes of every Write call, per path as given to CreateFileForWriting.
    std::map<std::string, std::vector<int64_t>> writes;
    // Writes to a path listed here fail once this many bytes are in the file.
    std::map<std::string, int64_t> failWritesAfter;
    // Reads of the archive fail after this many successful reads (-1: never).
    int64_t failReadsAfter = -1;
    int64_t readsSeen = 0;

    void SetShutdownRoutine(std::function<void()> r) override { inner_.SetShutdownRoutine(r); }
    void RunShutdownRoutine() override { inner_.RunShutdownRoutine(); }
    void ExitProgram(int code) override { inner_.ExitProgram(code); }
    int ShowMessageBox(const Text& t, int f, const Text& c) override {
        return inner_.ShowMessageBox(t, f, c);
    }
    Text BrowseForFolder(const Text& p) override { return inner_.BrowseForFolder(p); }
    Text GetDesktopFolder(DesktopOf w) override { return inner_.GetDesktopFolder(w); }
    Text GetUserProgramsFolder() override { return inner_.GetUserProgramsFolder(); }
    bool CreateShortcut(const Text& l, const Text& t, const Text& d, const Text& f) override {
        return inner_.CreateShortcut(l, t, d, f);
    }
    bool ShellOpen(const Text& a) override { return inner_.ShellOpen(a); }
    Text GetExecutableName() override { return inner_.GetExecutableName(); }
    Text GetExecutablePath() override { return inner_.GetExecutablePath(); }
    std::vector<ProcessEntry> ListProcesses() override { return inner_.ListProcesses(); }
    bool EndProcess(uint32_t id) override { return inner_.EndProcess(id); }
    bool RunProgram(const Text& c, bool w, const Text& f) override {
        return inner_.RunProgram(c, w, f);
    }
    void DelayWithEvents(int ms) override { inner_.DelayWithEvents(ms); }
    uint32_t GetOwnProcessIdFromWindow(WindowHandle w) override {
        return inner_.GetOwnProcessIdFromWindow(w);
    }
    bool FileExists(const Text& p) override { return inner_.FileExists(p); }
    bool WriteBytesToFile(const Text& p, const ByteBlock& b) override {
        return inner_.WriteBytesToFile(p, b);
    }
    bool RemoveFile(const Text& p) override { return inner_.RemoveFile(p); }
    bool CreateFolder(const Text& p) override { return inner_.CreateFolder(p); }
    bool SetFileAttributesOf(const Text& p, uint32_t a) override {
        return inner_.SetFileAttributesOf(p, a);
    }
    Text GetCurrentFolder() override { return inner_.GetCurrentFolder(); }
    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t a) override;
    std::shared_ptr<FileImage> OpenExecutableImage() override { return inner_.OpenExecutableImage(); }
    HostFailure LastFailure() const override { return inner_.LastFailure(); }
    bool RemoveFileAtRestart(const Text& p) override { return inner_.RemoveFileAtRestart(p); }
    bool IsLeadByte(uint8_t b) override { return inner_.IsLeadByte(b); }
    RegistryApi& Registry() override { return inner_.Registry(); }

  private:
    SimHost& inner_;
};

}  // namespace setup::testing
