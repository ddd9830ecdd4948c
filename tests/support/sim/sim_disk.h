// A simulated Windows in a fresh folder of its own, for tests that need a disk and little else
// (the archive tests). Faults are injected by wrapping its host in GuardedHost.
#pragma once

#include <memory>
#include <set>
#include <string>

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

}  // namespace setup::testing
