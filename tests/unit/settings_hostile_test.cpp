// The builder's settings reader on files its TOML parser must never see as they stand: text
// other than ASCII outside quotes (a "。" typed after a closing quote sent toml++ 3.3 into
// undefined behaviour, found by the settings fuzz target). Each is one line of error naming
// the file and line; the same text inside quotes or a comment is read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "building/settings.h"
#include "building/toml_text_check.h"
#include "../support/utf8_literal.h"

namespace setup::mksetup {
namespace {

namespace fs = std::filesystem;

class SettingsHostileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::optional<Settings> Load(const std::string& text, std::string& error) {
        const std::string path = folder_ + "/setup.toml";
        std::ofstream(path, std::ios::binary) << text;
        BuildResult<Settings> settings = LoadSettings(path);
        if (!settings) {
            error = settings.failure().message;
            return std::nullopt;
        }
        return *std::move(settings);
    }
    std::string folder_;
};

TEST_F(SettingsHostileTest, TextOutsideQuotesIsRefusedWithItsLine) {
    struct Case {
        const char8_t* text;
        size_t line;
    };
    const Case cases[] = {
        {u8"software_name = \"软件\"。\npayload = \"p.zip\"\n", 1},
        {u8"pay=0\xD2\x91s,lce_titleri'iQnp", 1},  // fuzz finding: U+0491 where blanks go
        // fuzz finding: a quote inside a bare word opens no string, so U+FEF5 stands outside
        {u8"pdescriptiay=0descri'ip\xEF\xBB\xB5.zip\"\n", 1},
        {u8"payload = \"p.zip\"\n\xC3\xA9 = 1\n", 2},
        {u8"payload = 'p.zip'、\n", 1},
        {u8"licence_title = \"unclosed\n中 = 1\npayload = \"p\"\n", 2},
        {u8"\xEF\xBB\xBFpayload = \"p.zip\"\nname = \"x\" \xEF\xBB\xBF\n", 2},
    };
    for (const Case& c : cases) {
        const std::string text = Utf8(c.text);
        EXPECT_EQ(LineOfCharacterOutsideQuotes(text), c.line) << text;
        std::string error;
        EXPECT_FALSE(Load(text, error)) << text;
        EXPECT_NE(error.find("setup.toml:" + std::to_string(c.line) + ": a character outside"),
                  std::string::npos)
            << error;
    }
}

TEST_F(SettingsHostileTest, TheSameTextInsideQuotesAndCommentsIsRead) {
    const char8_t* texts[] = {
        u8"\xEF\xBB\xBFsoftware_name = \"软件。\"  # 注释。é\npayload = \"p.zip\"\n",
        u8"licence_title = '''多行\n文本、'''\npayload = \"p.zip\"\n",
        u8"licence_title = \"\"\"引号\"\"\"\"\"\npayload = \"p.zip\"\n",
        u8"software_name = \"a\\\"软件\"\npayload = 'p.zip'\n",
        u8"processes_to_end = [\"软件.exe\", '工具.exe']\npayload = \"p.zip\"\n",
        u8"processes_to_end = [\n  \"软件.exe\" ,\n  '工具.exe',\n]\npayload = \"p.zip\"\n",
        u8"payload = \"p.zip\"\n[desktop_shortcut]\nname = \"名\"\n\"description\" = '说明'\n",
    };
    for (const char8_t* utf8 : texts) {
        const std::string text = Utf8(utf8);
        EXPECT_EQ(LineOfCharacterOutsideQuotes(text), 0u) << text;
        std::string error;
        EXPECT_TRUE(Load(text, error)) << text << ": " << error;
    }
}

}  // namespace
}  // namespace setup::mksetup
