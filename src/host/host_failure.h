// Why a call of the host failed: shared by the host and the file images it opens.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

// The Windows error codes the file calls give, named once for every host.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorDirectory = 267;  // a folder call on a file
inline constexpr uint32_t kErrorStoppedOnSymlink = 681;

// The Windows error codes of a read that fails under a file that was there: a drive that
// gives up on a sector, the end of a file that should have gone on, a share that went away.
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorNetNameDeleted = 64;

// A short English reason for a Windows error code the file calls give ("access denied");
// "error N" for others.
inline std::string DescribeWindowsError(uint32_t code) {
    switch (code) {
        case kErrorFileNotFound:
            return "file not found";
        case kErrorPathNotFound:
            return "path not found";
        case kErrorAccessDenied:
            return "access denied";
        case kErrorWriteFault:
            return "write fault";
        case kErrorSharingViolation:
            return "sharing violation";
        case kErrorLockViolation:
            return "lock violation";
        case kErrorReadFault:
            return "read fault";
        case kErrorHandleEof:
            return "end of file";
        case kErrorNetNameDeleted:
            return "the network name is no longer available";
        case kErrorDiskFull:
            return "disk full";
        case kErrorInvalidName:
            return "invalid name";
        case kErrorDirNotEmpty:
            return "folder not empty";
        case kErrorAlreadyExists:
            return "already exists";
        case kErrorDirectory:
            return "not a folder";
        case kErrorStoppedOnSymlink:
            return "stopped at a symbolic link";
        default:
            return "error " + std::to_string(code);
    }
}

// How the caller should take a Windows error code: the one table every host uses (the POSIX
// file layer first turns errno into the Windows code it stands for). A lock on part of the
// file holds it as a sharing violation does; a link refused on a path is a refusal for good.
// The Windows host takes ERROR_ACCESS_DENIED on a file that is there and may be written as
// held: that is how Windows answers for a running program or a file marked for removal.
// A failed call without a code is Other, never None.
inline FailureKind FailureKindOf(uint32_t code) {
    switch (code) {
        case kErrorSharingViolation:
        case kErrorLockViolation:
            return FailureKind::Held;
        case kErrorAccessDenied:
        case kErrorStoppedOnSymlink:
            return FailureKind::Denied;
        case kErrorFileNotFound:
        case kErrorPathNotFound:
            return FailureKind::NotFound;
        default:
            return FailureKind::Other;
    }
}

struct HostFailure {
    FailureKind kind = FailureKind::None;
    // The Windows error code (GetLastError, or what Windows would give for the same cause on
    // a host that is no Windows); 0 with None.
    uint32_t code = 0;
    // The cause in words, for messages to people; empty with None. What each host gives:
    // Windows, FormatMessage's text in the user's display language ("Access is denied.");
    // the POSIX file layer, strerror's for the errno the system gave ("Permission denied"),
    // else, where the layer found the cause itself (a file held open, a link refused),
    // DescribeWindowsError's few English words; the simulated host, the same, and
    // FormatMessage's English text for the full disk it plays. Whatever tells the user
    // quotes it as it is (FailureWords), never in words of its own.
    std::string reason;
    // Where on the path the call stopped, when that is not the path it was given: the
    // reparse point or link below a folder given to RefuseLinksBelow. Empty otherwise.
    Text where;
};

// The failure of a call that gave Windows error `code`, with the host's words for it.
inline HostFailure FailureOfCode(uint32_t code, std::string reason) {
    return HostFailure{FailureKindOf(code), code, std::move(reason), {}};
}

// The words a message quotes for a failure: the host's own, else the code's few English ones.
inline std::string FailureWords(const HostFailure& failure) {
    return failure.reason.empty() ? DescribeWindowsError(failure.code) : failure.reason;
}

// The host's words with the Windows code, for logs and standard error:
// "Access is denied. (error 5)".
inline std::string DescribeFailure(const HostFailure& failure) {
    if (failure.kind == FailureKind::None && failure.code == 0) return "the system gave no cause";
    return FailureWords(failure) + " (error " + std::to_string(failure.code) + ")";
}

}  // namespace setup
