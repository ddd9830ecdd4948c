// What a stub file says about itself, read from its PE headers and version resource without
// running it: the processor it is built for and its file version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup::mksetup {

struct StubIdentity {
    std::string machine;  // "i686", "x86_64", "arm64", else the header's number in hex
    std::string version;  // "1.0.0.0": the file version of VS_VERSION_INFO; empty when none
};

// nullopt when the bytes are no PE image (no "MZ" header leading to "PE\0\0").
std::optional<StubIdentity> ReadStubIdentity(std::string_view image);

}  // namespace setup::mksetup
