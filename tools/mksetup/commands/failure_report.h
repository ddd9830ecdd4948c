// What every subcommand shares: how it reports a failure.
#pragma once

#include <cstdio>
#include <string>

namespace setup::mksetup {

// One line on stderr; gives the exit code for a failed command.
inline int ReportFailure(const std::string& message) {
    std::fprintf(stderr, "mksetup: %s\n", message.c_str());
    return 1;
}

}  // namespace setup::mksetup
