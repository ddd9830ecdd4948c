#include "building/installer_signing.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "host/stdio_file.h"
#include "platform/signing_tool.h"

namespace setup::mksetup {

namespace {

// A password file is one short line; anything larger is the wrong file.
constexpr std::streamsize kLongestPasswordFile = 4096;

BuildFailure SigningFailure(std::string message) {
    return BuildFailure{BuildFailureKind::Signing, std::move(message)};
}

// The first line of the file, without its line end.
BuildResult<std::string> ReadPasswordFile(const std::string& path) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    std::string content(static_cast<size_t>(kLongestPasswordFile) + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad() || (!in && !in.eof())) {
        return SigningFailure("--sign-password-file: cannot read " + path);
    }
    content.resize(static_cast<size_t>(in.gcount()));
    if (content.size() > static_cast<size_t>(kLongestPasswordFile)) {
        return SigningFailure("--sign-password-file: " + path + " is too long for a password file");
    }
    return content.substr(0, content.find_first_of("\r\n"));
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

// The signature's program name: what the consent prompt shows as "Program name".
void AddProgramName(std::vector<std::string>& arguments, const std::string& programName) {
    if (!programName.empty()) arguments.insert(arguments.end(), {"-n", programName});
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

BuildResult<std::optional<Signer>> PrepareSigner(const SigningOptions& options) {
    const bool anySigningOption = !options.certificate.empty() || !options.key.empty() ||
                                  !options.pkcs12.empty() || !options.passwordFile.empty() ||
                                  !options.passwordVariable.empty() ||
                                  !options.timestampUrl.empty();
    if (!options.sign) {
        if (anySigningOption) return SigningFailure("the --sign-* options need --sign");
        return std::optional<Signer>();
    }
    const bool pair = !options.certificate.empty() || !options.key.empty();
    if (pair == !options.pkcs12.empty()) {
        return SigningFailure("--sign needs either --sign-cert with --sign-key, or --sign-pkcs12");
    }
    if (pair && (options.certificate.empty() || options.key.empty())) {
        return SigningFailure(options.certificate.empty() ? "--sign-key needs --sign-cert"
                                                          : "--sign-cert needs --sign-key");
    }
    for (const auto& [option, path] :
         {std::pair<const char*, const std::string&>{"--sign-cert", options.certificate},
          {"--sign-key", options.key},
          {"--sign-pkcs12", options.pkcs12},
          {"--sign-password-file", options.passwordFile}}) {
        if (!path.empty() && !IsReadableFile(path)) {
            return SigningFailure(std::string(option) + ": cannot read " + path);
        }
    }
    Signer signer;
    signer.options = options;
    if (!options.passwordFile.empty() && !options.passwordVariable.empty()) {
        return SigningFailure(
            "give the password one way: --sign-password-file or --sign-password-env");
    }
    if (!options.passwordFile.empty()) {
        auto password = ReadPasswordFile(options.passwordFile);
        if (!password) return password.failure();
        signer.password = std::move(*password);
    } else if (!options.passwordVariable.empty()) {
        const char* value = std::getenv(options.passwordVariable.c_str());
        if (value == nullptr) {
            return SigningFailure("--sign-password-env: the environment variable " +
                                  options.passwordVariable + " is not set");
        }
        signer.password = std::string(value);
    }
    if (signer.password && signer.password->find('\n') != std::string::npos) {
        return SigningFailure("--sign-password-env: a password of more than one line");
    }
    signer.tool = FindOnPath("osslsigncode");
    if (signer.tool.empty()) {
        return SigningFailure(std::string("--sign needs osslsigncode, which is not installed (") +
                              kSigningToolHint + ")");
    }
    return std::optional<Signer>(std::move(signer));
}

BuildProblem SignInstaller(const Signer& signer, const std::string& in, const std::string& out) {
    const SigningOptions& options = signer.options;
    std::vector<std::string> arguments = {signer.tool, "sign"};
    if (!options.pkcs12.empty()) {
        arguments.insert(arguments.end(), {"-pkcs12", options.pkcs12});
    } else {
        arguments.insert(arguments.end(), {"-certs", options.certificate, "-key", options.key});
    }
    if (!signer.password) {
        // No password given: an empty one, which is no secret, for an unprotected key.
        arguments.insert(arguments.end(), {"-pass", ""});
    }
    if (!options.timestampUrl.empty()) {
        arguments.insert(arguments.end(), {"-ts", options.timestampUrl});
    }
    AddProgramName(arguments, signer.programName);
    arguments.insert(arguments.end(), {"-h", "sha256", "-in", in, "-out", out});

    std::string complaints;
    std::string startFailure;
    const int status = RunSigningTool(arguments, signer.password, complaints, startFailure);
    if (status == 0 && IsReadableFile(out)) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(PathFromUtf8(out), ignored);
    return SigningFailure(status < 0 ? "cannot run " + signer.tool + ": " + startFailure
                                     : "signing failed: osslsigncode: " + Reason(complaints));
}

}  // namespace setup::mksetup
