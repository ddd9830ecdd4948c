#include "building/build_failure.h"

namespace setup::mksetup {

std::string FailureLine(const BuildFailure& failure, const std::string& stubPath) {
    switch (failure.kind) {
        case BuildFailureKind::StubNotFound:
            return "stub: " + failure.message + " (give it with --stub)";
        case BuildFailureKind::Stub:
            return stubPath + ": " + failure.message;
        default:
            return failure.message;
    }
}

}  // namespace setup::mksetup
