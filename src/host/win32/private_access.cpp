#include "host/win32/private_access.h"

#include <sddl.h>

#include <vector>

#include "host/win32/system_library.h"

namespace setup {

std::wstring CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueKernelHandle owner(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        return {};
    }
    const LocalMemory textOwner(text);
    return text;
}

LocalMemory PrivateSecurityDescriptor(bool alsoAdministrators) {
    const std::wstring user = CurrentUserSid();
    if (user.empty()) return {};
    // "P" protects the list from the parent's inheritable entries: under C:\Windows\Temp
    // those would let other users in. OICI hands the entries on to what is created inside.
    // FA is FILE_ALL_ACCESS, the full access of files, folders and pipes alike
    // (learn.microsoft.com/windows/win32/secauthz/security-descriptor-string-format and
    // .../secauthz/ace-strings).
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")";
    if (alsoAdministrators) sddl += L"(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return {};
    }
    return LocalMemory(descriptor);
}

std::wstring RandomHex(size_t byteCount) {
    // bcrypt.dll is no KnownDLL: imported, it would be looked for beside the installer first.
    using GenerateRandom = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);
    constexpr ULONG kSystemPreferredGenerator = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    static const auto generate =
        LibraryFunction<GenerateRandom>(LoadSystemLibrary("bcrypt.dll"), "BCryptGenRandom");
    std::vector<unsigned char> bytes(byteCount);
    if (generate == nullptr || generate(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        kSystemPreferredGenerator) < 0) {
        return {};
    }
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace setup
