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

#include "host/forwarding_host.h"
#include "support/sim/sim_host.h"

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
class RecordingHost final : public ForwardingHost {
  public:
    explicit RecordingHost(SimHost& inner) : ForwardingHost(inner), inner_(inner) {}

    // Sizes of every Write call, per path as given to CreateFileForWriting.
    std::map<std::string, std::vector<int64_t>> writes;
    // Writes to a path listed here fail once this many bytes are in the file.
    std::map<std::string, int64_t> failWritesAfter;
    // Reads of the archive fail after this many successful reads (-1: never).
    int64_t failReadsAfter = -1;
    int64_t readsSeen = 0;

    std::unique_ptr<HostFile> OpenFileForReading(const Text& path) override;
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t a) override;

  private:
    SimHost& inner_;
};

}  // namespace setup::testing
