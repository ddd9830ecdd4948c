// Where mksetup looks for a stub it was not given: beside itself (a build folder, or the
// unpacked Windows zip), then where an installation puts the stubs (PREFIX/share/mksetup,
// with mksetup in PREFIX/bin).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup::mksetup {

// The shipping stub (i686) and the x86_64 one, by the names an installation gives them.
inline constexpr const char* kStubName = "setup-stub.exe";
inline constexpr const char* kStub64Name = "setup-stub-x64.exe";

// The places looked at for a stub called `name`, in order.
std::vector<std::string> StubCandidates(const std::string& name);

// The first of those places that holds a regular file.
std::optional<std::string> FindDefaultStub(const std::string& name);

}  // namespace setup::mksetup
