#include "archive/member_spans.h"

#include <algorithm>

namespace setup {

void MemberSpans::Add(int32_t index, FileSpan span) { entries_.push_back({span, index}); }

int32_t MemberSpans::FirstOverlap(FileSpan directory) const {
    std::vector<Entry> sorted = entries_;
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return a.span.begin != b.span.begin ? a.span.begin < b.span.begin : a.index < b.index;
    });
    // Members lie before the directory and, sorted by their start, each begins at or after
    // the furthest end seen so far. A clash names the later member in directory order, the
    // one whose bytes were already claimed by an earlier member.
    int32_t found = -1;
    const auto note = [&found](int32_t index) {
        if (found < 0 || index < found) found = index;
    };
    int64_t furthestEnd = 0;
    int32_t furthestIndex = -1;
    for (const Entry& entry : sorted) {
        const FileSpan& span = entry.span;
        if (span.begin < 0 || span.end < span.begin || span.end > directory.begin) {
            note(entry.index);
        }
        if (furthestIndex >= 0 && span.begin < furthestEnd) {
            note(std::max(entry.index, furthestIndex));
        }
        if (furthestIndex < 0 || span.end > furthestEnd) {
            furthestEnd = span.end;
            furthestIndex = entry.index;
        }
    }
    return found;
}

}  // namespace setup
