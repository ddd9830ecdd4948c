// The names in folders of the POSIX side, for finding the entry a Windows name means when
// it is not spelt exactly as stored.
//
// Windows finds "README.TXT" when asked for "readme.txt"; the file layer does the same
// by looking through the folder. Extracting thousands of new files would list their folder
// twice for every file, so a folder's names are kept once listed, for as long as the kernel
// reports every change to that folder (inotify): each look first takes the changes made
// since, by this program or any other. A folder that cannot be watched is listed every
// time, and whatever the kernel reports that is not a plain change (the folder itself
// moved or removed, lost events) drops what was kept.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/double_byte_path.h"

namespace setup {

class FolderNames {
  public:
    explicit FolderNames(LeadByteTest isLead);
    ~FolderNames();
    FolderNames(const FolderNames&) = delete;
    FolderNames& operator=(const FolderNames&) = delete;

    // Names compare with the case of ASCII letters ignored from now on (what was kept is
    // dropped: it was sorted by the old rule).
    void SetLeadByteTest(LeadByteTest isLead);

    // Whether the names of the folder at this path are kept (Find answers from memory).
    bool IsKept(const std::string& folder) const;

    enum class Answer { NotAFolder, Missing, Found };
    // The entry of the folder at `folder` whose name equals `name` but for the case of ASCII
    // letters (SameNameIgnoringCase), in `entry`. NotAFolder when the folder can't be listed.
    Answer Find(const std::string& folder, std::string_view name, std::string& entry);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace setup
