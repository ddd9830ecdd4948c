// mksetup's password pipe on Windows (run under Wine): the signing tool, and only the process
// mksetup started for it, gets the password; the pipe's name can't be guessed and its access
// list names this user alone. fake_signer.exe stands in for osslsigncode.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/win32/private_access.h"
#include "platform/signing_tool.h"

namespace setup::mksetup {
namespace {

std::string OwnFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    return text.substr(0, text.find_last_of('\\') + 1);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SigningPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ::GetTempPathA(MAX_PATH, temp);
        folder_ = std::string(temp) + "signing-pipe-" + std::to_string(::GetCurrentProcessId());
        ::CreateDirectoryA(folder_.c_str(), nullptr);
    }
    std::string In(const std::string& name) const { return folder_ + "\\" + name; }
    int Run(const std::string& mode, const std::string& out, std::string& failure) {
        std::string complaints;
        return RunSigningTool({OwnFolder() + "fake_signer.exe", mode, out},
                              std::string("correct horse"), complaints, failure);
    }

    std::string folder_;
};

// The tool reads the password; each run's pipe has a name of 16 random bytes, and only this
// process's user is let in.
TEST_F(SigningPipeTest, TheSignerReadsThePasswordThroughAPrivateUnguessablePipe) {
    std::vector<std::string> names;
    for (const char* run : {"first.txt", "second.txt"}) {
        std::string failure;
        ASSERT_EQ(Run("read", In(run), failure), 0) << failure;
        const std::vector<std::string> lines = Lines(ReadFileText(In(run)));
        ASSERT_EQ(lines.size(), 3u) << ReadFileText(In(run));
        const std::string prefix = "\\\\.\\pipe\\mksetup-password-";
        ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        const std::string random = lines[0].substr(prefix.size());
        EXPECT_EQ(random.size(), 32u) << lines[0];
        EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << lines[0];
        names.push_back(lines[0]);
        const std::wstring user = CurrentUserSid();
        EXPECT_EQ(lines[1], "allow " + std::string(user.begin(), user.end())) << "this user alone";
        EXPECT_EQ(lines[2], "opened:correct horse");
    }
    EXPECT_NE(names[0], names[1]);
}

// A process that opens the pipe before the tool gets nothing: mksetup sees a process id that
// is not the tool's, hangs up without writing and fails the signing with the reason. The
// tool, coming second, finds no pipe.
TEST_F(SigningPipeTest, AProcessOtherThanTheSignerGetsNothing) {
    std::string failure;
    EXPECT_EQ(Run("intrude", In("intrude.txt"), failure), -1);
    const std::vector<std::string> lines = Lines(ReadFileText(In("intrude.txt")));
    ASSERT_EQ(lines.size(), 2u) << ReadFileText(In("intrude.txt"));
    EXPECT_EQ(lines[1], "refused") << "the tool itself gets nothing afterwards";
    EXPECT_EQ(ReadFileText(In("intrude.txt.stolen")), "opened:") << "connected, read nothing";
    EXPECT_NE(failure.find("process " + lines[0] + ", not osslsigncode"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("not signed"), std::string::npos) << failure;
}

}  // namespace
}  // namespace setup::mksetup
