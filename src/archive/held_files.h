// Files another program holds for a moment: a virus scanner reading the file just written,
// an indexer, a backup, the installed program itself starting up. Windows refuses to write
// or remove such a file until that program lets go, which is usually a matter of moments,
// so the writes of an installation try again for a while before they count as failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "host/host.h"
#include "text/text.h"

namespace setup {

// How long a held file is tried again, in all, and the pause between tries.
inline constexpr int kHeldFileRetryMs = 2000;
inline constexpr int kHeldFileRetryStepMs = 100;

// Runs attempt until it succeeds or fails for another cause than the file being held
// (Host::LastFailure); a held file is tried again every kHeldFileRetryStepMs, the window's
// messages dispatched meanwhile (Host::DelayWithEvents), until kHeldFileRetryMs have been
// waited. What attempt gave last; LastFailure then tells why it failed.
bool RetryWhileHeld(Host& host, const std::function<bool()>& attempt);

// Host::CreateFileForWriting, Host::RemoveFile and Host::SetFileAttributesOf through
// RetryWhileHeld.
std::unique_ptr<HostFile> CreateFileRetrying(Host& host, const Text& path, uint32_t attributes);
bool RemoveFileRetrying(Host& host, const Text& path);
bool SetFileAttributesRetrying(Host& host, const Text& path, uint32_t attributes);

}  // namespace setup
