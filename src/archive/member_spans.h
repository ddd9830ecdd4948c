// Where each member's bytes lie in the archive file. Two members that share bytes (two
// names over one local header, or the "overlap" zip bombs whose members all inflate the
// same compressed kernel) or a member that reaches into the central directory make the
// archive hostile: it is refused before anything is written.
#pragma once

#include <cstdint>
#include <vector>

namespace setup {

// The bytes [begin, end) of the archive file.
struct FileSpan {
    int64_t begin = 0;
    int64_t end = 0;
};

class MemberSpans {
  public:
    // The span of member `index`: local header, name, extra field, data, data descriptor.
    void Add(int32_t index, FileSpan span);
    // The index of a member whose span overlaps another member's or the directory, or
    // that ends beyond the directory's start; -1 when every span stands apart.
    int32_t FirstOverlap(FileSpan directory) const;

  private:
    struct Entry {
        FileSpan span;
        int32_t index;
    };
    std::vector<Entry> entries_;
};

}  // namespace setup
