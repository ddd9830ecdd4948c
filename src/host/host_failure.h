// Why a call of the host failed: shared by the host and the file images it opens.
#pragma once

#include <cstdint>
#include <string>

#include "text/text.h"

namespace setup {

// Why a file call of the host failed, as far as the caller acts on it.
enum class FailureKind {
    None,      // the call succeeded
    Held,      // another program has the file open: it may let go in a moment
    Denied,    // refused for good (rights, a read-only file, a folder in the way)
    NotFound,  // the file or a folder on its path is not there
    Other,
};
struct HostFailure {
    FailureKind kind = FailureKind::None;
    // The Windows error code (GetLastError, or what Windows would give for the same cause on
    // a host that is no Windows); 0 with None.
    uint32_t code = 0;
    // The system's own few words for the cause ("Permission denied", "sharing violation"),
    // for messages to people; empty with None.
    std::string reason;
    // Where on the path the call stopped, when that is not the path it was given: the
    // reparse point or link below a folder given to RefuseLinksBelow. Empty otherwise.
    Text where;
};

// The Windows error codes of a read that fails under a file that was there: a drive that
// gives up on a sector, the end of a file that should have gone on, a share that went away.
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNetNameDeleted = 64;

}  // namespace setup
