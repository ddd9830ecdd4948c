// A progress line for long work on a terminal: bytes done of the total, the rate and the time
// left, redrawn in place on stderr. It shows nothing until the work has taken a second, and
// nothing at all when stderr is no terminal (a log or a CI run stays clean).
#pragma once

#include <cstdint>
#include <string>

namespace setup::mksetup {

class ByteProgress {
  public:
    explicit ByteProgress(std::string what);
    ~ByteProgress();  // ends the line when one was drawn
    ByteProgress(const ByteProgress&) = delete;
    ByteProgress& operator=(const ByteProgress&) = delete;

    void Show(uint64_t done, uint64_t total);

    // The line for these figures, after `seconds` of work: "what: 1.2 of 5.0 GB (24%),
    // 45 MB/s, 1:24 left".
    static std::string Line(const std::string& what, uint64_t done, uint64_t total, double seconds);

  private:
    std::string what_;
    bool terminal_;
    bool drawn_ = false;
    double start_;  // seconds on the monotonic clock
};

}  // namespace setup::mksetup
