#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/signing_tool.h"

extern char** environ;

namespace setup::mksetup {

const char kSigningToolHint[] = "apt-get install osslsigncode";

namespace {

// The descriptor on which osslsigncode reads the password (as the file /dev/fd/3).
constexpr int kPasswordDescriptor = 3;
}  // namespace

bool IsReadableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), R_OK) == 0;
}

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

// A pipe that holds the password, its read end kept for the child.
class PasswordPipe {
  public:
    ~PasswordPipe() {
        if (readEnd_ >= 0) ::close(readEnd_);
    }
    bool Fill(const std::string& password, std::string& error) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(error);
        // Far from 3, so that moving it onto 3 in the child is never a no-op that would keep
        // the close-on-exec flag.
        readEnd_ = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 10);
        ::close(ends[0]);
        // A password is far smaller than a pipe's buffer: the write never waits. No line end:
        // osslsigncode takes the bytes up to the end of the pipe.
        const bool written = ::write(ends[1], password.data(), password.size()) ==
                             static_cast<ssize_t>(password.size());
        ::close(ends[1]);
        if (readEnd_ < 0 || !written) return Fail(error);
        return true;
    }
    int ReadEnd() const { return readEnd_; }

  private:
    static bool Fail(std::string& error) {
        error = std::string("cannot hand the password to osslsigncode: ") + std::strerror(errno);
        return false;
    }
    int readEnd_ = -1;
};

// Runs the tool with no input and everything it says collected; the exit status, -1 when it
// could not be started.
int RunTool(const std::vector<std::string>& arguments, int passwordDescriptor,
            std::string& complaints) {
    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Older versions tell some failures on the standard output: both streams are read.
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    if (passwordDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, passwordDescriptor, kPasswordDescriptor);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A session of its own has no terminal: OpenSSL, short of a password, fails at once instead
    // of asking for one there.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errorPipe[1]);
    if (spawned != 0) {
        ::close(errorPipe[0]);
        errno = spawned;
        return -1;
    }
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(errorPipe[0], buffer, sizeof buffer)) > 0 ||
           (count < 0 && errno == EINTR)) {
        if (count > 0) complaints.append(buffer, static_cast<size_t>(count));
    }
    ::close(errorPipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int RunSigningTool(std::vector<std::string> arguments, const std::optional<std::string>& password,
                   std::string& complaints, std::string& startFailure) {
    PasswordPipe pipe;
    if (password) {
        if (!pipe.Fill(*password, startFailure)) return -1;
        arguments.insert(arguments.end(),
                         {"-readpass", "/dev/fd/" + std::to_string(kPasswordDescriptor)});
    }
    const int status = RunTool(arguments, password ? pipe.ReadEnd() : -1, complaints);
    if (status < 0) startFailure = std::strerror(errno);
    return status;
}

}  // namespace setup::mksetup
