// The Windows error code a POSIX errno stands for: the file layer plays Windows, so its
// failures carry the code Windows would give, and take their kind from the hosts' one table.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_failure.h"

namespace setup {

// `otherwise` for an errno with no nearer Windows cause: a write fault for most calls, a
// read fault for a read.
inline uint32_t WindowsErrorOf(int posixError, uint32_t otherwise = kErrorWriteFault) {
    switch (posixError) {
        case ENOENT:
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case ELOOP:
            return kErrorStoppedOnSymlink;
        // A share or a device that went away under an open file.
        case ESTALE:
        case ENOTCONN:
        case EHOSTDOWN:
        case ENODEV:
            return kErrorNetNameDeleted;
        default:
            return otherwise;
    }
}

// The failure for Windows code `windowsCode`, met as `posixError` (0: the layer found the
// cause itself): strerror's words for the errno, except for a link refused by O_NOFOLLOW,
// which plainer words than ELOOP's tell; else the code's few English words.
inline HostFailure FailureOf(uint32_t windowsCode, int posixError) {
    return FailureOfCode(windowsCode, posixError != 0 && posixError != ELOOP
                                          ? std::string(std::strerror(posixError))
                                          : DescribeWindowsError(windowsCode));
}

}  // namespace setup
