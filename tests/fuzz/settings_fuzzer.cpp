// Fuzz target: the builder's settings reader on arbitrary files. Whatever the bytes: settings
// with a payload, or one line of error naming the file; and every text that converts to
// code page 936 comes back unchanged when converted to UTF-8 again.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/code_page.h"
#include "fuzz_check.h"
#include "building/settings.h"

namespace {

namespace fs = std::filesystem;

// A folder holding the text files that settings may name, as the example does. Kept for
// the whole run (never destroyed, so the clean-up at exit can still name it).
const std::string& Folder() {
    static const std::string* folder = [] {
        std::string pattern = (fs::temp_directory_path() / "settings-fuzz-XXXXXX").string();
        auto* made = new std::string(::mkdtemp(pattern.data()));
        std::ofstream(*made + "/licence.txt") << "\xEF\xBB\xBF许可协议\n第二行";
        std::ofstream(*made + "/welcome.txt") << "欢迎";
        std::atexit([] { fs::remove_all(Folder()); });
        return made;
    }();
    return *folder;
}

void CheckRoundTrip(const std::string& utf8) {
    using namespace setup::mksetup;
    std::string error;
    const std::optional<std::string> gbk = Utf8ToCodePage936(utf8, error);
    if (!gbk) {
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos);
        return;
    }
    FUZZ_CHECK(InvalidUtf8Position(utf8) == 0, "converted text that is not UTF-8");
    FUZZ_CHECK(CodePage936ToUtf8(*gbk) == utf8, "round trip changed \"%s\"", utf8.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace setup::mksetup;
    const std::string path = Folder() + "/setup.toml";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const BuildResult<Settings> settings = LoadSettings(path);
    if (!settings) {
        const std::string& error = settings.failure().message;
        FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, "error: %s",
                   error.c_str());
        FUZZ_CHECK(error.rfind(path, 0) == 0, "error does not name the file: %s", error.c_str());
        return 0;
    }
    FUZZ_CHECK(!settings->payloadPath.empty(), "settings without a payload");
    for (const std::string* text :
         {&settings->softwareName, &settings->licenceTitle, &settings->licenceText,
          &settings->installTitle, &settings->installText, &settings->runAfterInstall,
          &settings->errorPage}) {
        CheckRoundTrip(*text);
    }
    for (const std::string& name : settings->processesToEnd) CheckRoundTrip(name);
    return 0;
}
