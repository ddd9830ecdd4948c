// The builder's progress line: figures in the unit of the total, the rate, the time left.
#include "platform/byte_progress.h"

#include <gtest/gtest.h>

namespace setup::mksetup {
namespace {

TEST(ByteProgressTest, LineGivesDoneOfTotalRateAndTimeLeft) {
    const struct {
        uint64_t done, total;
        double seconds;
        const char* line;
    } cases[] = {
        {1'200'000'000, 5'000'000'000, 24.0, "x: 1.2 of 5.0 GB (24%), 50.0 MB/s, 1:16 left"},
        {50'000'000, 212'400'000, 2.0, "x: 50.0 of 212.4 MB (23%), 25.0 MB/s, 0:06 left"},
        {800'000, 800'000, 1.5, "x: 800 of 800 KB (100%), 533 KB/s"},
        {0, 10'000, 1.0, "x: 0 of 10 KB (0%)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ByteProgress::Line("x", c.done, c.total, c.seconds), c.line);
    }
}

}  // namespace
}  // namespace setup::mksetup
