// Characters other than ASCII outside quoted strings and comments of a settings file.
//
// TOML has no place for them (bare keys are ASCII), so such a file is wrong anyway; but the
// TOML parser this build uses (toml++ 3.3) reaches an unreachable branch, which is undefined
// behaviour, on some of them where it expects blanks: U+00A1 to U+0499, U+2E5E to U+3257 and
// U+FBD6 to U+FEFE, "。" and "、" among them, as typed after a closing quote. So they are
// refused before the parser sees the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace setup::mksetup {

// The line, counted from 1, of the first byte of 0x80 or above that stands outside quoted
// strings and comments; 0 when there is none. A byte order mark at the start is allowed.
size_t LineOfCharacterOutsideQuotes(std::string_view toml);

}  // namespace setup::mksetup
