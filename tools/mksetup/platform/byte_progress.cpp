#include "platform/byte_progress.h"

#include <time.h>

#include <cstdio>

#include "platform/console.h"

namespace setup::mksetup {

namespace {

// "5.0 GB", "212.4 MB", "800 KB": bytes in decimal units, as file managers show sizes.
std::string Size(uint64_t bytes, uint64_t unit, const char* name) {
    char text[32];
    std::snprintf(text, sizeof text, unit >= 1000000 ? "%.1f %s" : "%.0f %s",
                  static_cast<double>(bytes) / static_cast<double>(unit), name);
    return text;
}

void Unit(uint64_t total, uint64_t& unit, const char*& name) {
    if (total >= 1000000000) {
        unit = 1000000000, name = "GB";
    } else if (total >= 1000000) {
        unit = 1000000, name = "MB";
    } else {
        unit = 1000, name = "KB";
    }
}

// <chrono> can't be compiled for the GBK execution character set: the POSIX clock instead.
double MonotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

ByteProgress::ByteProgress(std::string what)
    : what_(std::move(what)), terminal_(StderrIsTerminal()), start_(MonotonicSeconds()) {}

ByteProgress::~ByteProgress() {
    if (drawn_) std::fputs("\n", stderr);
}

void ByteProgress::Show(uint64_t done, uint64_t total) {
    if (!terminal_) return;
    const double seconds = MonotonicSeconds() - start_;
    if (seconds < 1.0) return;
    // Clear to the end of the line: the new line may be shorter than the last.
    std::fprintf(stderr, "\r%s\x1B[K", Line(what_, done, total, seconds).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

std::string ByteProgress::Line(const std::string& what, uint64_t done, uint64_t total,
                               double seconds) {
    uint64_t unit = 1;
    const char* name = "";
    Unit(total, unit, name);
    std::string line = what + ": ";
    char text[96];
    std::snprintf(text, sizeof text, unit >= 1000000 ? "%.1f" : "%.0f",
                  static_cast<double>(done) / static_cast<double>(unit));
    line += text;
    line += " of " + Size(total, unit, name);
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    std::snprintf(text, sizeof text, " (%d%%)", percent);
    line += text;
    if (seconds > 0 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        uint64_t rateUnit = 1;
        const char* rateName = "";
        Unit(static_cast<uint64_t>(rate), rateUnit, rateName);
        line += ", " + Size(static_cast<uint64_t>(rate), rateUnit, rateName) + "/s";
        if (done < total) {
            const auto left = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
            std::snprintf(text, sizeof text, ", %llu:%02llu left",
                          static_cast<unsigned long long>(left / 60),
                          static_cast<unsigned long long>(left % 60));
            line += text;
        }
    }
    return line;
}

}  // namespace setup::mksetup
