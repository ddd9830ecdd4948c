// The sliding-window scan: a string across the edge between two reads is found whole, at its
// position in all the bytes; a failed read ends the scan as a failure; visit can stop it.
#include "text/window_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace setup {
namespace {

// Every position of `needle` the scan reports over `bytes`, read `step` bytes at a time,
// each position once; nullopt when the scan failed. `failAt`: a read from there fails.
std::optional<std::vector<uint64_t>> Positions(const std::string& bytes, size_t step,
                                               const std::string& needle,
                                               size_t failAt = std::string::npos) {
    size_t read = 0;
    std::vector<uint64_t> found;
    const bool ok = ScanInWindows(
        needle.size(), step,
        [&](std::span<uint8_t> into) -> std::optional<size_t> {
            if (read >= failAt) return std::nullopt;
            const size_t count = std::min(into.size(), bytes.size() - read);
            bytes.copy(reinterpret_cast<char*>(into.data()), count, read);
            read += count;
            return count;
        },
        [&](std::string_view window, uint64_t start) {
            for (size_t at = window.find(needle); at != std::string_view::npos;
                 at = window.find(needle, at + 1)) {
                if (found.empty() || found.back() < start + at) found.push_back(start + at);
            }
            return false;
        });
    if (!ok) return std::nullopt;
    return found;
}

TEST(WindowScan, FindsEveryStringWhereverTheReadsEnd) {
    const std::string needle = "<TAG>";
    const struct {
        const char* what;
        std::string bytes;
        size_t step;
        std::vector<uint64_t> expected;
    } cases[] = {
        {"inside one read", "ab<TAG>cd", 16, {2}},
        {"across the edge of two reads", "abcdef<TAG>xyz", 8, {6}},
        {"each edge cuts it at another byte", "a<TAG>b<TAG>c<TAG>d<TAG>e", 5, {1, 7, 13, 19}},
        {"reads of one byte", "xx<TAG>x<TAG>", 1, {2, 8}},
        {"at the very end", "0123456789<TAG>", 4, {10}},
        {"not there, parts at the edges", "<TA <TAG <TA", 3, {}},
        {"no bytes", "", 4, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Positions(c.bytes, c.step, needle), c.expected) << c.what;
    }
}

TEST(WindowScan, AFailedReadFailsAndVisitCanStopIt) {
    EXPECT_EQ(Positions("abc<TAG>def<TAG>", 4, "<TAG>", 8), std::nullopt);

    int windows = 0;
    const std::string bytes(100, 'x');
    size_t read = 0;
    EXPECT_TRUE(ScanInWindows(
        3, 10,
        [&](std::span<uint8_t> into) -> std::optional<size_t> {
            const size_t count = std::min(into.size(), bytes.size() - read);
            read += count;
            return count;
        },
        [&](std::string_view, uint64_t) { return ++windows == 2; }));
    EXPECT_EQ(windows, 2);
    EXPECT_EQ(read, 20u) << "nothing read after visit stopped the scan";
}

}  // namespace
}  // namespace setup
