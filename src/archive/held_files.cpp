#include "archive/held_files.h"

namespace setup {

bool RetryWhileHeld(Host& host, const std::function<bool()>& attempt) {
    // Counted in steps rather than read off a clock: a wait ended early by a quit message
    // still leaves the number of tries bounded.
    for (int waited = 0;; waited += kHeldFileRetryStepMs) {
        if (attempt()) return true;
        if (host.LastFailure().kind != FailureKind::Held || waited >= kHeldFileRetryMs) {
            return false;
        }
        host.DelayWithEvents(kHeldFileRetryStepMs);
    }
}

std::unique_ptr<HostFile> CreateFileRetrying(Host& host, const Text& path, uint32_t attributes) {
    std::unique_ptr<HostFile> file;
    RetryWhileHeld(host, [&] {
        file = host.CreateFileForWriting(path, attributes);
        return file != nullptr;
    });
    return file;
}

bool RemoveFileRetrying(Host& host, const Text& path) {
    return RetryWhileHeld(host, [&] { return host.RemoveFile(path); });
}

bool SetFileAttributesRetrying(Host& host, const Text& path, uint32_t attributes) {
    return RetryWhileHeld(host, [&] { return host.SetFileAttributesOf(path, attributes); });
}

}  // namespace setup
