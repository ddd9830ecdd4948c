// Stands in for osslsigncode in the signing pipe's tests: what reaches whoever opens the
// password pipe. Each is given "-readpass PIPE" after its own arguments.
//
//   read OUT    opens the pipe and writes to OUT: the pipe's name, one line per entry of its
//               access list ("allow SID"), then "password:" and the bytes it read
//   steal OUT   opens the pipe as an outsider would and writes "opened:" and the bytes it
//               read to OUT, or "refused" when it could not open it
//   intrude OUT starts "steal OUT.stolen" first and waits for it; then writes the thief's
//               process id and what its own attempt gave ("opened:..." or "refused") to OUT;
//               exits 1 unless it got a password
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string Narrow(const wchar_t* wide) {
    std::string text;
    for (; *wide != L'\0'; ++wide) text += static_cast<char>(*wide);
    return text;
}

// Opens the pipe and reads it to its end: "opened:" and the bytes, or "refused".
std::string ReadPipe(const std::string& name, std::string* access) {
    HANDLE pipe = ::CreateFileA(name.c_str(), GENERIC_READ | READ_CONTROL, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return "refused";
    if (access != nullptr) {
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &list, nullptr, &descriptor) == ERROR_SUCCESS &&
            list != nullptr) {
            for (DWORD i = 0; i < list->AceCount; ++i) {
                void* entry = nullptr;
                ::GetAce(list, i, &entry);
                const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
                wchar_t* sid = nullptr;
                if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
                    !::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
                    *access += "other\n";
                    continue;
                }
                *access += "allow " + Narrow(sid) + "\n";
                ::LocalFree(sid);
            }
        } else {
            *access += "no access list\n";
        }
        ::LocalFree(descriptor);
    }
    std::string bytes;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    ::CloseHandle(pipe);
    return "opened:" + bytes;
}

void Write(const std::string& file, const std::string& text) {
    std::ofstream(file + ".partial", std::ios::binary) << text;
    ::MoveFileExA((file + ".partial").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[3], "-readpass") != 0) return 2;
    const std::string mode = argv[1], out = argv[2], pipe = argv[4];
    if (mode == "read") {
        std::string access;
        const std::string got = ReadPipe(pipe, &access);
        Write(out, pipe + "\n" + access + got);
        return got.rfind("opened:", 0) == 0 ? 0 : 1;
    }
    if (mode == "steal") {
        Write(out, ReadPipe(pipe, nullptr));
        return 0;
    }
    if (mode == "intrude") {
        char self[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, self, MAX_PATH);
        std::string line =
            std::string("\"") + self + "\" steal \"" + out + ".stolen\" -readpass " + pipe;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION thief = {};
        if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &thief)) {
            return 3;
        }
        ::WaitForSingleObject(thief.hProcess, 20000);
        ::CloseHandle(thief.hProcess);
        ::CloseHandle(thief.hThread);
        const std::string got = ReadPipe(pipe, nullptr);
        Write(out, std::to_string(thief.dwProcessId) + "\n" + got);
        return got.size() > 7 ? 0 : 1;
    }
    return 2;
}
