// How `mksetup build` words a failure: its kind, never its text, decides what is added.
#include <gtest/gtest.h>

#include <string>

#include "building/build_failure.h"

namespace setup::mksetup {
namespace {

TEST(BuildFailureLine, TheKindAloneDecidesWhatIsAdded) {
    struct Case {
        BuildFailureKind kind;
        std::string message;
        std::string line;
    };
    const Case cases[] = {
        // Texts that begin like a stub's complaint, but are not about the stub.
        {BuildFailureKind::Output, "the stub.exe.partial: disk full",
         "the stub.exe.partial: disk full"},
        {BuildFailureKind::Signing, "the stub sign failed", "the stub sign failed"},
        {BuildFailureKind::Settings, "the stub/setup.toml:1: unknown key \"x\"",
         "the stub/setup.toml:1: unknown key \"x\""},
        // About the stub, whatever the words.
        {BuildFailureKind::Stub, "the stub is not a PE image", "s.exe: the stub is not a PE image"},
        {BuildFailureKind::Stub, "the version texts do not fit",
         "s.exe: the version texts do not fit"},
        {BuildFailureKind::StubNotFound, "cannot open s.exe: No such file or directory",
         "stub: cannot open s.exe: No such file or directory (give it with --stub)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureLine(BuildFailure{c.kind, c.message}, "s.exe"), c.line) << c.message;
    }
}

}  // namespace
}  // namespace setup::mksetup
