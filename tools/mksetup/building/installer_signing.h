// `mksetup build --sign`: an Authenticode signature on the finished installer, made by
// osslsigncode.
//
// The signature goes after the package, where the installer's reader never looks (it reads
// exactly the package's counted bytes), so a signed installer verifies its package as before.
// Passwords never appear on a command line, neither ours nor osslsigncode's: they come from
// a file or an environment variable and reach osslsigncode through a pipe.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "building/build_failure.h"

namespace setup::mksetup {

struct SigningOptions {
    bool sign = false;
    std::string certificate;       // certificate (chain) file, PEM or DER, with `key`
    std::string key;               // its private key
    std::string pkcs12;            // or both in one PKCS #12 file
    std::string passwordFile;      // the key's password: the first line of this file
    std::string passwordVariable;  // or this environment variable
    std::string timestampUrl;      // an RFC 3161 time-stamping server; none when empty
};

// Registers --sign and the --sign-* options on the build subcommand.
void AddSigningOptions(CLI::App& build, SigningOptions& options);

// What signing needs, gathered and checked before anything is written.
struct Signer {
    std::string tool;  // osslsigncode, found on PATH
    SigningOptions options;
    std::optional<std::string> password;
    // The program's name in the signature (osslsigncode -n), which the consent prompt shows;
    // none when empty.
    std::string programName;
};

// Checks the options: one signing identity, readable files, at most one password source, the
// variable set, osslsigncode installed. A signing failure when they fail; no signer when
// --sign was not given.
BuildResult<std::optional<Signer>> PrepareSigner(const SigningOptions& options);

// Signs `in` into `out` (a new file). A signing failure with osslsigncode's own complaint;
// out is then removed.
BuildProblem SignInstaller(const Signer& signer, const std::string& in, const std::string& out);

}  // namespace setup::mksetup
