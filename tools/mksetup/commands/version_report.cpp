#include "commands/version_report.h"

#include <openssl/crypto.h>
#include <toml++/impl/version.h>  // the version macros alone, not the parser
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "platform/mapped_file.h"
#include "building/stub_identity.h"
#include "building/stub_location.h"

#ifndef MKSETUP_VERSION
#error "MKSETUP_VERSION comes from the project's version in CMakeLists.txt"
#endif
#ifndef MKSETUP_MINIZIP_VERSION
#define MKSETUP_MINIZIP_VERSION "unknown"  // the headers carry none; the build's pkg-config does
#endif

namespace setup::mksetup {

namespace {

std::string Row(const std::string& name, const std::string& value) {
    char line[64];
    std::snprintf(line, sizeof line, "  %-19s ", name.c_str());
    return line + value + "\n";
}

std::string StubRow(const char* name) {
    const auto found = FindDefaultStub(name);
    if (!found) {
        const std::vector<std::string> places = StubCandidates(name);
        return Row(name, "not found (looked at " + places[0] + " and " + places[1] + ")");
    }
    std::string error;
    const auto image = MapFile(*found, error);
    if (!image) return Row(name, "unreadable: " + error);
    const auto identity = ReadStubIdentity(image->view());
    if (!identity) return Row(name, "not a Windows program: " + *found);
    const std::string version = identity->version.empty() ? "no version" : identity->version;
    return Row(name, version + " (" + identity->machine + ") " + *found);
}

}  // namespace

std::string VersionReport() {
    std::string report = "mksetup " MKSETUP_VERSION "\n";
    report += "stubs (taken when a build names none):\n";
    report += StubRow(kStubName);
    report += StubRow(kStub64Name);
    report += "libraries:\n";
    report += Row("zlib", zlibVersion());
    report += Row("minizip", MKSETUP_MINIZIP_VERSION);
    report += Row("OpenSSL libcrypto", OpenSSL_version(OPENSSL_VERSION));
    report += Row("CLI11", CLI11_VERSION);
    report += Row("toml++", std::to_string(TOML_LIB_MAJOR) + "." + std::to_string(TOML_LIB_MINOR) +
                                "." + std::to_string(TOML_LIB_PATCH));
    report.pop_back();
    return report;
}

void AddVersionFlag(CLI::App& app) {
    app.set_version_flag("--version", VersionReport,
                         "Print the versions of mksetup, its stubs and its libraries, and exit");
}

}  // namespace setup::mksetup
