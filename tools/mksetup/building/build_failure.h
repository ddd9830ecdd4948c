// What stops `mksetup build`: a failure of one kind, with the line the user reads. The kind,
// never the text, decides how the failure is reported; a cause the system or a program gave
// stays in the message word for word.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace setup::mksetup {

enum class BuildFailureKind {
    Usage,         // the command line lacks what the settings cannot give
    Settings,      // the settings file, or one of its values
    Signing,       // the signing options, osslsigncode, or what it wrote
    Payload,       // the payload: unreadable, no ZIP, or one the installer would refuse
    Package,       // the package's fields together: too large, a tag before its place
    StubNotFound,  // no stub where one was looked for, or it cannot be read
    Stub,          // the stub's image is unfit for an installer
    Output,        // a file of the build cannot be written
};

struct BuildFailure {
    BuildFailureKind kind;
    std::string message;
};

// What a step with nothing to return gives: nullopt when it succeeded.
using BuildProblem = std::optional<BuildFailure>;

// A step's value, or the failure that stopped it.
template <typename T>
class BuildResult {
  public:
    BuildResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    BuildResult(BuildFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const { return state_.index() == 0; }
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    const BuildFailure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, BuildFailure> state_;
};

// The line `mksetup build` prints for `failure`, given the stub it chose (a failure of the
// stub comes only once one is chosen): a stub's failure names that file, and one that found
// no stub says how to give one.
std::string FailureLine(const BuildFailure& failure, const std::string& stubPath);

}  // namespace setup::mksetup
