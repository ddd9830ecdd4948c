// A small program the host tests start as a child process.
//
//   record FILE [args...]  writes its command line and current folder to FILE, then exits 0
//   idle                   shows no window and waits until it is ended
//   exit FILE CODE         ExitProgram(CODE) with a shut-down routine appending to FILE
//   return FILE CODE       runs the shut-down routine as the entry's normal return does,
//                          then ExitProgram(CODE): the routine must not run twice
//   map FILE               maps its own executable and writes the size it got to FILE
//   delay MS               DelayWithEvents(MS), for measuring its cost from outside
//   arguments FILE ...     writes what GetArguments gives, one per line in UTF-8, to FILE
//   relaunch FILE ARGS...  starts itself again through StartElevatedCopy with "arguments
//                          FILE ARGS...", waits, and exits with the copy's exit code
//   text FILE ...          writes what GetArgumentsText gives, in UTF-8, to FILE
//   copy FILE ARGS...      starts a copy of itself through StartCopyFromTemporaryFolder with
//                          "marker FILE ARGS..." and exits at once: 0 when it started, else 3
//   held FILE              holds its image as the installer does, writes FILE.ready, waits
//                          (at most 20 s) for FILE.go and then acts as "copy FILE"
//   marker FILE ...        writes, in UTF-8, one per line: its own path, its current folder,
//                          its process id and what GetArguments gives; FILE appears complete
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/win32/win32_host.h"
#include "text/wide_text.h"

namespace {

// The bytes as FILE, written beside it first so that whoever waits for FILE reads them whole.
void WriteWhole(const char* file, const std::string& bytes) {
    const std::string partial = std::string(file) + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        ::MoveFileExA(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING);
    }
}

void AppendLine(const char* file, const char* line) {
    if (FILE* out = std::fopen(file, "ab")) {
        std::fputs(line, out);
        std::fputs("\n", out);
        std::fclose(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Found as CommandLineToArgvW finds it: the C runtime would take "\"helper\"text" for
    // one name.
    if (setup::Win32Host host;
        host.GetArguments().size() >= 2 && host.GetArguments()[0] == setup::Text("text")) {
        WriteWhole(setup::TextToUtf8(host.GetArguments()[1]).c_str(),
                   setup::TextToUtf8(host.GetArgumentsText()));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "record") == 0) {
        char folder[MAX_PATH] = {};
        ::GetCurrentDirectoryA(MAX_PATH, folder);
        AppendLine(argv[2], ::GetCommandLineA());
        AppendLine(argv[2], folder);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "map") == 0) {
        setup::Win32Host host;
        const std::shared_ptr<setup::FileImage> image = host.OpenExecutableImage();
        AppendLine(argv[2], std::to_string(image != nullptr ? image->Size() : 0).c_str());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "delay") == 0) {
        setup::Win32Host host;
        host.DelayWithEvents(std::atoi(argv[2]));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "arguments") == 0) {
        setup::Win32Host host;
        const std::vector<setup::Text> arguments = host.GetArguments();
        std::string lines;
        for (const setup::Text& argument : arguments) lines += setup::TextToUtf8(argument) + "\n";
        if (FILE* out = std::fopen(argv[2], "wb")) {
            std::fputs(lines.c_str(), out);
            std::fclose(out);
        }
        return 5;
    }
    if (argc >= 3 && std::strcmp(argv[1], "copy") == 0) {
        setup::Win32Host host;
        std::vector<setup::Text> arguments = host.GetArguments();
        arguments[0] = "marker";
        return host.StartCopyFromTemporaryFolder(arguments) ? 0 : 3;
    }
    if (argc >= 3 && std::strcmp(argv[1], "held") == 0) {
        setup::Win32Host host;
        const std::string file = argv[2];
        WriteWhole((file + ".ready").c_str(), "");
        for (int i = 0;
             i < 1000 && ::GetFileAttributesA((file + ".go").c_str()) == INVALID_FILE_ATTRIBUTES;
             ++i) {
            ::Sleep(20);
        }
        return host.StartCopyFromTemporaryFolder({"marker", setup::Text(file)}) ? 0 : 3;
    }
    if (argc >= 3 && std::strcmp(argv[1], "marker") == 0) {
        setup::Win32Host host;
        std::string lines = setup::TextToUtf8(host.GetExecutablePath()) + "\n" +
                            setup::TextToUtf8(host.GetCurrentFolder()) + "\n" +
                            std::to_string(host.GetOwnProcessId()) + "\n";
        for (const setup::Text& argument : host.GetArguments()) {
            lines += setup::TextToUtf8(argument) + "\n";
        }
        WriteWhole(argv[2], lines);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "relaunch") == 0) {
        setup::Win32Host host;
        std::vector<setup::Text> arguments = host.GetArguments();
        arguments[0] = "arguments";
        if (host.StartElevatedCopy(arguments) != setup::Host::ElevatedStart::Started) return 3;
        return host.WaitForElevatedCopy();
    }
    if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) {
        ::Sleep(INFINITE);
        return 0;
    }
    if (argc >= 4 && (std::strcmp(argv[1], "exit") == 0 || std::strcmp(argv[1], "return") == 0)) {
        setup::Win32Host host;
        const char* file = argv[2];
        host.SetShutdownRoutine([file] { AppendLine(file, "shutdown"); });
        if (std::strcmp(argv[1], "return") == 0) host.RunShutdownRoutine();
        host.ExitProgram(std::atoi(argv[3]));
        return 99;  // never reached
    }
    return 2;
}
