// Building packages by hand and reading them through the simulated host.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fake_pe_image.h"
#include "support/sim/sim_host.h"
#include "package/integrity.h"
#include "package/package_fields.h"
#include "package/package_format.h"
#include "package/package_reader.h"

namespace setup::testing {

namespace format = package_format;

// Start tag, content, end tag of one field section.
inline std::string Section(format::FieldIndex field, std::string_view content) {
    const format::FieldSection& section = format::kFields[field];
    return std::string(section.startTag) + std::string(content) + std::string(section.endTag);
}

inline std::string CodeOf(std::string_view installData) {
    return IntegrityCode(ByteBlock(installData)).str();
}

// The package around installData, with its correct check text unless another is given.
inline std::string PackageOf(std::string_view installData,
                             std::optional<std::string> checkText = std::nullopt) {
    return std::string(format::kInstallDataStart) + std::string(installData) +
           std::string(format::kInstallDataEnd) + std::string(format::kCheckStart) +
           checkText.value_or(CodeOf(installData)) + std::string(format::kCheckEnd);
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh temporary folder per test, removed afterwards.
class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "pkgtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string root_;
};

// Runs the reader on the installer of a fresh simulated host.
class PackageReaderFixture : public TempFolderTest {
  protected:
    static constexpr const char* kExeName = "setup.exe";

    // C:\dist\setup.exe, alone in its folder.
    std::string InstallerPath() const { return root_ + "/sim/C/dist/" + kExeName; }

    void NewHost() {
        host_ = std::make_unique<SimHost>(root_ + "/sim");
        std::filesystem::create_directories(root_ + "/sim/C/dist");
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        fields_ = PackageFields();
    }

    // Writes the installer's bytes and reads them.
    bool ReadInstaller(std::string_view installer) {
        NewHost();
        WriteFile(InstallerPath(), installer);
        check_ = ReadSetupPackage(*host_, fields_);
        return check_.Accepted();
    }
    bool ReadPackage(std::string_view package) {
        return ReadInstaller(WithOverlay(FakePeImage(), package));
    }

    // A refusal with the exact text and the damaged package's title, which the reader
    // only returns: start-up is what shows it and ends the program.
    void ExpectRefusal(const std::string& message,
                       PackageRefusal refusal = PackageRefusal::Damaged) {
        EXPECT_EQ(check_.refusal, refusal);
        EXPECT_EQ(check_.message.str(), message);
        EXPECT_EQ(check_.title.str(), "安装程序已经损坏");
        EXPECT_TRUE(host_->MessageBoxes().empty());
        EXPECT_FALSE(host_->Exited());
    }
    void ExpectDamaged(const std::string& computedCode) {
        ExpectRefusal(std::string(kExeName) + "\r\n" + computedCode +
                      "\r\n安装程序不完整！无法安装，请重新下载！");
    }
    void ExpectIncomplete() {
        ExpectRefusal(std::string(kExeName) + "\r\n\r\n安装程序已经损坏！无法安装，请重新下载！",
                      PackageRefusal::Incomplete);
    }
    void ExpectAccepted() {
        EXPECT_TRUE(host_->MessageBoxes().empty());
        EXPECT_FALSE(host_->Exited());
    }

    std::unique_ptr<SimHost> host_;
    PackageFields fields_;
    PackageCheck check_;
};

}  // namespace setup::testing
