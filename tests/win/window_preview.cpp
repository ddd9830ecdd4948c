// Shows the installer window filled with sample texts and a cover picture, on the licence
// page or the install page, for a few seconds: for looking at it (and taking screenshots)
// under Wine. Not a test. Usage: window_preview [licence|install] [seconds]
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "window/win32/message_loop.h"
#include "window/win32/win32_window.h"
#include "window/window_description.h"
#include "window_test_images.h"

namespace {

using setup::ByteBlock;
using setup::Measure;
using setup::Text;

// A 94 x 60 BMP with a vertical blue gradient and a light band, tiled down the cover.
std::vector<uint8_t> CoverPicture() {
    const int width = 94, height = 60;
    std::vector<uint8_t> out = setup::test_images::BmpHeader(width, height);
    for (int y = 0; y < height; ++y) {  // bottom-up rows
        for (int x = 0; x < width; ++x) {
            bool band = y >= 26 && y < 34;
            uint8_t blue = static_cast<uint8_t>(band ? 250 : 120 + y * 2);
            uint8_t green = static_cast<uint8_t>(band ? 230 : 60 + y);
            out.insert(out.end(), {blue, green, static_cast<uint8_t>(band ? 200 : 30)});
        }
        out.resize(out.size() + (4 - width * 3 % 4) % 4, 0);
    }
    return out;
}

void ShowInstallPage(setup::Window& window) {
    window.SetMeasure("编辑框显示内容", Measure::Height, 216);
    int32_t left = window.GetMeasure("编辑框显示内容", Measure::Left);
    int32_t bottom = window.GetMeasure("编辑框显示内容", Measure::Top) +
                     window.GetMeasure("编辑框显示内容", Measure::Height);
    window.SetMeasure("图片框选择目录", Measure::Left, left);
    window.SetMeasure("图片框选择目录", Measure::Top, bottom);
    window.SetVisible("图片框选择目录", true);
    window.SetText("按钮接受", "安 装");
    window.SetText("按钮拒绝", "取 消");
    window.SetText("InstallerWindow", "示例软件 安装向导");
    window.SetText("编辑框显示内容",
                   "欢迎使用示例软件安装程序。\r\n\r\n请选择安装目录，然后点击“安 装”。");
    window.SetPosition("进度条1", 40);
}

// A timer procedure is stdcall on i686: a lambda would convert to the wrong convention.
void CALLBACK CloseWhenDue(HWND hwnd, UINT, UINT_PTR, DWORD) { PostMessageA(hwnd, WM_CLOSE, 0, 0); }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    bool install = std::strstr(commandLine, "install") != nullptr;
    int seconds = 8;
    if (const char* digits = std::strpbrk(commandLine, "0123456789")) seconds = std::atoi(digits);

    auto window = setup::win32::Win32Window::Create(setup::InstallerWindowDescription());
    if (!window) return 1;
    window->BindHandler("InitialiseInstaller", [&](const setup::Event&) {
        window->SetText("编辑框路径", "C:\\Program Files\\示例软件\\");
        window->SetText("InstallerWindow", "软件使用许可协议");
        std::string licence = "软件使用许可协议\r\n\r\n";
        for (int i = 1; i <= 12; ++i) {
            licence += std::to_string(i) +
                       ". 本软件按“原样”提供，使用者须自行承担使用本软件的风险。"
                       "作者不对因使用本软件而产生的任何损失负责。\r\n";
        }
        window->SetText("编辑框显示内容", Text(licence));
        std::vector<uint8_t> icon = setup::test_images::IconFile({{16, 16}, {32, 32}});
        window->SetIcon(ByteBlock(icon));
        window->SetPicture("画板版权图片", ByteBlock(CoverPicture()));
        if (install) ShowInstallPage(*window);
    });
    window->BindHandler("HandleRejectCancel", [&](const setup::Event&) { window->Close(); });
    window->Open();
    SetTimer(window->Hwnd(), 1, static_cast<UINT>(seconds) * 1000, CloseWhenDue);
    setup::win32::RunMessageLoop();
    return 0;
}
