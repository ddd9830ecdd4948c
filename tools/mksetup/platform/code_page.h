// Converting texts between UTF-8 (settings, terminal) and code page 936 (the package).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup::mksetup {

// The code page 936 bytes of a UTF-8 text; nullopt with one line in `error` when the text is
// not valid UTF-8 or holds a character code page 936 cannot represent (the line names the
// character and where it is).
std::optional<std::string> Utf8ToCodePage936(std::string_view utf8, std::string& error);

// For printing: code page 936 bytes as UTF-8, the escapes of a Text (text/wide_text.h) as
// their characters; bytes that are no character come out as \xNN escapes.
std::string CodePage936ToUtf8(std::string_view bytes);

// The first position, counted in characters from 1, of a byte sequence that is not UTF-8;
// 0 when the text is valid.
size_t InvalidUtf8Position(std::string_view text);

}  // namespace setup::mksetup
