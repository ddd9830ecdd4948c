// Code page 936 on Windows, always named explicitly: the system's ANSI code page may be any.
#include <windows.h>

#include "text/wide_text.h"

namespace setup {
namespace {
constexpr UINT kCodePage936 = 936;
}

std::u16string DecodeCodePage936(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int count = static_cast<int>(bytes.size());
    const int length = ::MultiByteToWideChar(kCodePage936, 0, bytes.data(), count, nullptr, 0);
    if (length <= 0) return std::u16string(bytes.size(), u'\uFFFD');
    std::u16string out(static_cast<size_t>(length), u'\0');
    ::MultiByteToWideChar(kCodePage936, 0, bytes.data(), count,
                          reinterpret_cast<wchar_t*>(out.data()), length);
    return out;
}

bool EncodeCodePage936(std::u16string_view text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int count = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    const int length = ::WideCharToMultiByte(kCodePage936, WC_NO_BEST_FIT_CHARS, wide, count,
                                             nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault) return false;
    out.resize(static_cast<size_t>(length));
    ::WideCharToMultiByte(kCodePage936, WC_NO_BEST_FIT_CHARS, wide, count, out.data(), length,
                          nullptr, &usedDefault);
    // Only a form that converts back to the same characters counts.
    return !usedDefault && DecodeCodePage936(out) == text;
}

}  // namespace setup
