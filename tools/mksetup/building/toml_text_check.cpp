#include "building/toml_text_check.h"

namespace setup::mksetup {

namespace {

enum class Place { Outside, Comment, Basic, Literal, MultiBasic, MultiLiteral };

// Where a quote opens a string: at the start of a line or after one of these, blanks between.
// Anywhere else (inside a bare word, say) the parser takes it for part of a wrong value and
// goes on reading characters outside any string.
bool OpensString(char previous) {
    return previous == '\n' || previous == '=' || previous == '[' || previous == ',' ||
           previous == '{' || previous == '.';
}

bool ThreeAt(std::string_view text, size_t i, char quote) {
    return i + 2 < text.size() && text[i] == quote && text[i + 1] == quote && text[i + 2] == quote;
}

// Past the closing quotes of a multi-line string at i: three, and up to two more that belong
// to the content.
size_t PastClosing(std::string_view text, size_t i, char quote) {
    size_t end = i + 3;
    for (int extra = 0; extra < 2 && end < text.size() && text[end] == quote; ++extra) ++end;
    return end;
}

}  // namespace

size_t LineOfCharacterOutsideQuotes(std::string_view toml) {
    size_t i = toml.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    size_t line = 1;
    Place place = Place::Outside;
    char previous = '\n';  // the last character outside strings on this line, blanks aside
    while (i < toml.size()) {
        const char c = toml[i];
        if (c == '\n') {
            ++line;
            previous = '\n';
            // Single-line strings and comments end with their line, closed or not.
            if (place != Place::MultiBasic && place != Place::MultiLiteral) place = Place::Outside;
            ++i;
            continue;
        }
        switch (place) {
            case Place::Outside:
                if (static_cast<unsigned char>(c) >= 0x80) return line;
                if (c == '#') {
                    place = Place::Comment;
                } else if ((c == '"' || c == '\'') && OpensString(previous)) {
                    const bool multi = ThreeAt(toml, i, c);
                    place = c == '"' ? (multi ? Place::MultiBasic : Place::Basic)
                                     : (multi ? Place::MultiLiteral : Place::Literal);
                    if (multi) i += 2;
                }
                if (c != ' ' && c != '\t') previous = c;
                ++i;
                break;
            case Place::Comment:
                ++i;
                break;
            case Place::Basic:
            case Place::Literal:
                if (c == '\\' && place == Place::Basic && i + 1 < toml.size() &&
                    toml[i + 1] != '\n') {
                    i += 2;
                    break;
                }
                if (c == (place == Place::Basic ? '"' : '\'')) place = Place::Outside;
                ++i;
                break;
            case Place::MultiBasic:
            case Place::MultiLiteral: {
                const char quote = place == Place::MultiBasic ? '"' : '\'';
                if (c == '\\' && place == Place::MultiBasic && i + 1 < toml.size() &&
                    toml[i + 1] != '\n') {
                    i += 2;
                } else if (ThreeAt(toml, i, quote)) {
                    i = PastClosing(toml, i, quote);
                    place = Place::Outside;
                } else {
                    ++i;
                }
                break;
            }
        }
    }
    return 0;
}

}  // namespace setup::mksetup
