// Texts at the Windows boundary: the wide (W) functions take and give UTF-16; Texts are
// code page 936 with escapes for the rest (text/wide_text.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "text/wide_text.h"

namespace setup {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");

inline std::wstring Wide(const Text& text) {
    const std::u16string wide = TextToUtf16(text);
    return std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

inline Text FromWide(std::wstring_view wide) {
    return TextFromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace setup
