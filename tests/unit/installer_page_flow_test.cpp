// Start-up, the two pages and the ways out, on the headless window and the simulated host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/web_pages.h"
#include "installer_test_support.h"
#include "window_test_images.h"

namespace setup::testing {
namespace {

ByteBlock Bytes(const std::vector<uint8_t>& bytes) { return ByteBlock(bytes); }

class PageFlowTest : public InstallerTest {};

TEST_F(PageFlowTest, LicencePageIsFilledBeforeTheWindowIsShown) {
    PackageFields fields = DemoFields();
    fields.IconImage = Bytes(test_images::IconFile({{16, 16}, {32, 32}}));
    fields.CoverImage = Bytes(test_images::PngHeader(94, 300));
    WriteInstaller(fields);
    MakeFolder("C:\\Program Files");

    int code = Run([&] {
        EXPECT_TRUE(window_->HasBeenShown());
        EXPECT_EQ(window_->GetText(WindowName()).str(), "演示许可协议");
        EXPECT_EQ(Display(), "许可条款");
        EXPECT_EQ(window_->GetText(kPathBox).str(), "C:\\Program Files");
        EXPECT_EQ(window_->GetText(kAccept).str(), "接 受");
        EXPECT_EQ(window_->GetText(kReject).str(), "拒 绝");
        EXPECT_TRUE(window_->IsShown(kAccept));
        EXPECT_TRUE(window_->IsShown(kReject));
        EXPECT_TRUE(window_->IsShown(kCover));
        for (const char* hidden : {kPanel, kPathBox, kBrowse, kProgress, controls::kHyperlinkBox,
                                   controls::kZipComponent}) {
            EXPECT_FALSE(window_->IsShown(hidden)) << hidden;
        }
        EXPECT_EQ(window_->GetMeasure(kDisplay, Measure::Height), 300);
        EXPECT_EQ(window_->Icon().view(), fields.IconImage.view());
        EXPECT_EQ(window_->Picture(kCover).view(), fields.CoverImage.view());
        EXPECT_EQ(installer_->state.OwnProcessId, host_->OwnProcessId());
        window_->Close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(host_->MessageBoxes().empty());
}

TEST_F(PageFlowTest, EmptyPageTextsShowTheirDefaults) {
    PackageFields fields = DemoFields();
    fields.LicenseTitle = Text();
    fields.LicenseText = Text();
    fields.InstallTitle = Text();
    fields.InstallText = Text();
    WriteInstaller(fields);
    Run([&] {
        EXPECT_EQ(window_->GetText(WindowName()).str(), "许可协议");
        EXPECT_EQ(Display(), "软件使用许可协议：无");
        ASSERT_TRUE(window_->Click(kAccept));
        EXPECT_EQ(window_->GetText(WindowName()).str(), "安装");
        EXPECT_EQ(Display(), "欢迎软件安装使用本软件");
        window_->Close();
    });
}

TEST_F(PageFlowTest, AcceptTurnsTheWindowIntoTheInstallPage) {
    WriteInstaller(DemoFields());
    MakeFolder("C:\\Program Files (x86)");
    Run([&] {
        ASSERT_TRUE(window_->Click(kAccept));
        EXPECT_EQ(window_->GetMeasure(kDisplay, Measure::Left), 107);
        EXPECT_EQ(window_->GetMeasure(kDisplay, Measure::Top), 8);
        EXPECT_EQ(window_->GetMeasure(kDisplay, Measure::Width), 400);
        EXPECT_EQ(window_->GetMeasure(kDisplay, Measure::Height), 216);
        EXPECT_EQ(window_->GetMeasure(kPanel, Measure::Left), 107);
        EXPECT_EQ(window_->GetMeasure(kPanel, Measure::Top), 224);
        EXPECT_EQ(window_->GetMeasure(kPanel, Measure::Width), 400);
        EXPECT_EQ(window_->GetMeasure(kPanel, Measure::Height), 84);
        for (const char* shown : {kPanel, kPathBox, kBrowse, kProgress, "标签1", "标签2"}) {
            EXPECT_TRUE(window_->IsShown(shown)) << shown;
        }
        EXPECT_EQ(window_->GetText(kAccept).str(), "安 装");
        EXPECT_EQ(window_->GetText(kReject).str(), "取 消");
        EXPECT_EQ(window_->GetText(WindowName()).str(), "演示安装");
        EXPECT_EQ(Display(), "欢迎安装演示");
        EXPECT_EQ(window_->GetText(kPathBox).str(), "C:\\Program Files (x86)");
        EXPECT_EQ(window_->GetPosition(kProgress), 0);
        EXPECT_TRUE(window_->IsEnabled(kAccept));
        window_->Close();
    });
    // Nothing was installed by turning the page.
    EXPECT_TRUE(host_->Delays().empty());
    EXPECT_EQ(host_->ListProcessesCount(), 0);
}

TEST_F(PageFlowTest, BrowseReplacesThePathAndCancellingKeepsIt) {
    WriteInstaller(DemoFields());
    Run([&] {
        ASSERT_TRUE(window_->Click(kAccept));
        EXPECT_EQ(window_->GetText(kPathBox).str(), "C:\\");

        struct Step {
            const char* answer;  // null: the picker is cancelled
            const char* pathBox;
        };
        const Step steps[] = {
            {"D:\\", "D:\\"},
            {nullptr, "D:\\"},
            {"E:\\Tools\\应用", "E:\\Tools\\应用"},
            {nullptr, "E:\\Tools\\应用"},
        };
        for (const Step& step : steps) {
            if (step.answer != nullptr) host_->QueueFolderAnswer(step.answer);
            ASSERT_TRUE(window_->Click(kBrowse));
            EXPECT_EQ(window_->GetText(kPathBox).str(), step.pathBox);
        }
        window_->Close();
    });
    EXPECT_EQ(host_->FolderPrompts(), std::vector<Text>(4, Text("请选择要安装到目录文件夹")));
}

TEST_F(PageFlowTest, CoverOpensTheHomePageOnBothPages) {
    WriteInstaller(DemoFields());
    Run([&] {
        ASSERT_TRUE(window_->ReleaseLeftButton(kCover, 10, 20, kModifierCtrl));
        ASSERT_TRUE(window_->Click(kAccept));
        ASSERT_TRUE(window_->ReleaseLeftButton(kCover, 93, 299));
        window_->Close();
    });
    ASSERT_FALSE(HomePageAddress().empty());
    EXPECT_EQ(window_->Navigations(), std::vector<Text>(2, HomePageAddress()));
}

// Every way out runs the shut-down routine exactly once, releases the state, leaves no
// file behind and answers exit code 0.
struct WayOut {
    const char* name;
    bool refusedPackage;
    std::function<void(HeadlessWindow&)> user;
    bool exitProgramCalled;  // false: the window went away and the loop ended
};

void PrintTo(const WayOut& c, std::ostream* out) { *out << c.name; }

class WayOutTest : public InstallerTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(WayOutTest, ShutsDownOnceWithExitCodeZero) {
    const WayOut& way = GetParam();
    PackageFields fields = DemoFields();
    if (way.refusedPackage) fields.PayloadZip = ByteBlock();
    WriteInstaller(fields);
    const auto before = Disk();

    int code = Run([&] { way.user(*window_); });

    EXPECT_EQ(code, 0);
    EXPECT_EQ(host_->ShutdownRoutineRuns(), 1);
    EXPECT_EQ(host_->ExitCodes(), way.exitProgramCalled ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_TRUE(installer_->state.Fields.PayloadZip.empty());
    EXPECT_TRUE(installer_->state.Fields.SoftwareName.empty());
    EXPECT_TRUE(installer_->state.TargetFolder.empty());
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(window_->HasBeenShown(), !way.refusedPackage);
    EXPECT_EQ(host_->MessageBoxes().size(), way.refusedPackage ? 1u : 0u);
    EXPECT_EQ(recorder_->callsAfterClose, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flow, WayOutTest,
    ::testing::Values(
        WayOut{"RefusedPackage", true, [](HeadlessWindow&) { ADD_FAILURE() << "no loop"; }, true},
        WayOut{"RejectOnLicencePage", false,
               [](HeadlessWindow& w) { ASSERT_TRUE(w.Click(controls::kRejectButton)); }, true},
        WayOut{"CancelOnInstallPage", false,
               [](HeadlessWindow& w) {
                   ASSERT_TRUE(w.Click(controls::kAcceptButton));
                   ASSERT_TRUE(w.Click(controls::kRejectButton));
               },
               true},
        WayOut{"CloseBoxOnLicencePage", false, [](HeadlessWindow& w) { w.Close(); }, false},
        WayOut{"EscapeOnInstallPage", false,
               [](HeadlessWindow& w) {
                   ASSERT_TRUE(w.Click(controls::kAcceptButton));
                   w.PressKey(Key::Escape);
                   ASSERT_FALSE(w.IsOpen());
               },
               false}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace setup::testing
