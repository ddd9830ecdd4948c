#include "installer_signing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace setup::mksetup {

namespace {

// The descriptor on which osslsigncode reads the password (as the file /dev/fd/3).
constexpr int kPasswordDescriptor = 3;
// A password file is one short line; anything larger is the wrong file.
constexpr std::streamsize kLongestPasswordFile = 4096;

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

// The first line of the file, without its line end.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::string content(static_cast<size_t>(kLongestPasswordFile) + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad() || (!in && !in.eof())) {
        error = "--sign-password-file: cannot read " + path;
        return std::nullopt;
    }
    content.resize(static_cast<size_t>(in.gcount()));
    if (content.size() > static_cast<size_t>(kLongestPasswordFile)) {
        error = "--sign-password-file: " + path + " is too long for a password file";
        return std::nullopt;
    }
    return content.substr(0, content.find_first_of("\r\n"));
}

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

// osslsigncode's own explanation ("Failed to parse PKCS#12 file: id.p12 (Wrong password?)"):
// its first line that is not OpenSSL's error stack, a password prompt or a progress report.
std::string Reason(const std::string& complaints) {
    std::string last;
    size_t start = 0;
    while (start < complaints.size()) {
        size_t end = complaints.find('\n', start);
        if (end == std::string::npos) end = complaints.size();
        std::string line = complaints.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        last = line;
        if (line.find(":error:") != std::string::npos || line.rfind("Enter ", 0) == 0 ||
            line.rfind("Connecting to ", 0) == 0 || line == "Failed" || line == "Succeeded") {
            continue;
        }
        return line;
    }
    return last.empty() ? "no reason given" : last;
}

}  // namespace

void AddSigningOptions(CLI::App& build, SigningOptions& options) {
    build.add_flag("--sign", options.sign,
                   "Sign the installer (Authenticode) with osslsigncode; the output appears only "
                   "once signed");
    build.add_option("--sign-cert", options.certificate,
                     "Signing certificate or chain (PEM or DER), with --sign-key");
    build.add_option("--sign-key", options.key, "The certificate's private key (PEM or DER)");
    build.add_option("--sign-pkcs12", options.pkcs12,
                     "Certificate and key in one PKCS #12 (.p12, .pfx) file");
    build.add_option("--sign-password-file", options.passwordFile,
                     "The key's password: the first line of this file");
    build.add_option("--sign-password-env", options.passwordVariable,
                     "The key's password: this environment variable (its name, not the password)");
    build.add_option("--sign-timestamp", options.timestampUrl,
                     "An RFC 3161 time-stamping server, so the signature outlives the certificate");
}

std::optional<Signer> PrepareSigner(const SigningOptions& options, std::string& error) {
    const bool anySigningOption = !options.certificate.empty() || !options.key.empty() ||
                                  !options.pkcs12.empty() || !options.passwordFile.empty() ||
                                  !options.passwordVariable.empty() ||
                                  !options.timestampUrl.empty();
    if (!options.sign) {
        if (anySigningOption) error = "the --sign-* options need --sign";
        return std::nullopt;
    }
    const bool pair = !options.certificate.empty() || !options.key.empty();
    if (pair == !options.pkcs12.empty()) {
        error = "--sign needs either --sign-cert with --sign-key, or --sign-pkcs12";
        return std::nullopt;
    }
    if (pair && (options.certificate.empty() || options.key.empty())) {
        error = options.certificate.empty() ? "--sign-key needs --sign-cert"
                                            : "--sign-cert needs --sign-key";
        return std::nullopt;
    }
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string&>{"--sign-cert", options.certificate},
          {"--sign-key", options.key},
          {"--sign-pkcs12", options.pkcs12},
          {"--sign-password-file", options.passwordFile}}) {
        if (!path.empty() && !IsReadableFile(path)) {
            error = std::string(option) + ": cannot read " + path;
            return std::nullopt;
        }
    }
    Signer signer;
    signer.options = options;
    if (!options.passwordFile.empty() && !options.passwordVariable.empty()) {
        error = "give the password one way: --sign-password-file or --sign-password-env";
        return std::nullopt;
    }
    if (!options.passwordFile.empty()) {
        signer.password = ReadPasswordFile(options.passwordFile, error);
        if (!signer.password) return std::nullopt;
    } else if (!options.passwordVariable.empty()) {
        const char* value = std::getenv(options.passwordVariable.c_str());
        if (value == nullptr) {
            error = "--sign-password-env: the environment variable " + options.passwordVariable +
                    " is not set";
            return std::nullopt;
        }
        signer.password = std::string(value);
    }
    if (signer.password && signer.password->find('\n') != std::string::npos) {
        error = "--sign-password-env: a password of more than one line";
        return std::nullopt;
    }
    signer.tool = FindOnPath("osslsigncode");
    if (signer.tool.empty()) {
        error = "--sign needs osslsigncode, which is not installed (apt-get install osslsigncode)";
        return std::nullopt;
    }
    return signer;
}

bool SignInstaller(const Signer& signer, const std::string& in, const std::string& out,
                   std::string& error) {
    const SigningOptions& options = signer.options;
    std::vector<std::string> arguments = {signer.tool, "sign"};
    if (!options.pkcs12.empty()) {
        arguments.insert(arguments.end(), {"-pkcs12", options.pkcs12});
    } else {
        arguments.insert(arguments.end(), {"-certs", options.certificate, "-key", options.key});
    }
    PasswordPipe pipe;
    if (signer.password) {
        if (!pipe.Fill(*signer.password, error)) return false;
        arguments.insert(arguments.end(),
                         {"-readpass", "/dev/fd/" + std::to_string(kPasswordDescriptor)});
    } else {
        // No password given: an empty one, which is no secret, for an unprotected key.
        arguments.insert(arguments.end(), {"-pass", ""});
    }
    if (!options.timestampUrl.empty()) {
        arguments.insert(arguments.end(), {"-ts", options.timestampUrl});
    }
    arguments.insert(arguments.end(), {"-h", "sha256", "-in", in, "-out", out});

    std::string complaints;
    const int status = RunTool(arguments, signer.password ? pipe.ReadEnd() : -1, complaints);
    if (status == 0 && IsReadableFile(out)) return true;
    std::remove(out.c_str());
    error = status < 0 ? "cannot run " + signer.tool + ": " + std::strerror(errno)
                       : "signing failed: osslsigncode: " + Reason(complaints);
    return false;
}

}  // namespace setup::mksetup
