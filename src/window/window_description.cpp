/*
 * Turns the description's text form into a WindowDescription, one line at a time: a line starting
 * in the first column opens a block (a kind and a name), and an indented line is a setting of the
 * latest block. Blank lines and lines whose first non-blank character is '#' are skipped. Tokenize
 * splits a line, and Parser applies the tokens, keeping only the first error and its line. Once
 * every line is read, Parser checks that a window block exists and that parents come first. The
 * same name tables serve both the parsing and the reverse naming functions.
 */
#include "window/window_description.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "text/wide_text.h"

namespace setup {
namespace {

// quoted lets StartBlock reject a quoted kind and lets "text" demand a quoted value; the value
// itself no longer shows the quotes.
struct Token {
    std::string value;
    bool quoted = false;
};

// Each table maps a word of the text form to its enumerator, read forwards by Lookup and backwards
// by ControlKindName and EventKindName.
constexpr std::array<std::pair<std::string_view, ControlKind>, 9> kKindNames = {{
    {"window", ControlKind::Window},
    {"hyperlink", ControlKind::HyperlinkBox},
    {"zip", ControlKind::ZipComponent},
    {"panel", ControlKind::Panel},
    {"progress", ControlKind::ProgressBar},
    {"label", ControlKind::Label},
    {"button", ControlKind::Button},
    {"edit", ControlKind::EditBox},
    {"canvas", ControlKind::Canvas},
}};

constexpr std::array<std::pair<std::string_view, EventKind>, 4> kEventNames = {{
    {"created", EventKind::Created},
    {"clicked", EventKind::Clicked},
    {"left-button-released", EventKind::LeftButtonReleased},
    {"extract-progress", EventKind::ExtractProgress},
}};

constexpr std::array<std::pair<std::string_view, StyleFlag>, 15> kStyleNames = {{
    {"centred", kStyleCentred},
    {"fixed-frame", kStyleFixedFrame},
    {"system-menu", kStyleSystemMenu},
    {"minimize-box", kStyleMinimizeBox},
    {"maximize-box", kStyleMaximizeBox},
    {"escape-closes", kStyleEscapeCloses},
    {"read-only", kStyleReadOnly},
    {"multi-line", kStyleMultiLine},
    {"vertical-scroll", kStyleVerticalScroll},
    {"wrap", kStyleWrap},
    {"auto-horizontal-scroll", kStyleAutoHorizontalScroll},
    {"sunken-border", kStyleSunkenBorder},
    {"shallow-border", kStyleShallowBorder},
    {"hand-cursor", kStyleHandCursor},
    {"tiled-picture", kStyleTiledPicture},
}};

// A linear search where the first match wins; nullopt lets the caller report the unknown word.
template <typename T, size_t N>
std::optional<T> Lookup(const std::array<std::pair<std::string_view, T>, N>& table,
                        std::string_view name) {
    for (const auto& [key, value] : table) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// '\n' is not listed because Run has already split the source on it; '\r' is listed so that CRLF
// sources tokenize the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits one line into tokens; nullopt on an unterminated quote or a bad escape.
std::optional<std::vector<Token>> Tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i];
                // The lead-byte test comes before the quote and backslash tests, so a trail byte
                // equal to '"' or '\\' stays inside its character. A lead byte that is the line's
                // last byte is handled as a single byte.
                if (IsCodePage936LeadByte(static_cast<uint8_t>(c)) && i + 1 < line.size()) {
                    token.value.append(line.substr(i, 2));
                    i += 2;
                    continue;
                }
                ++i;
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    token.value.push_back(c);
                    continue;
                }
                // A backslash as the line's last character has nothing to escape.
                if (i >= line.size()) return std::nullopt;
                switch (line[i++]) {
                    case 'r':
                        token.value.push_back('\r');
                        break;
                    case 'n':
                        token.value.push_back('\n');
                        break;
                    case 't':
                        token.value.push_back('\t');
                        break;
                    case '\\':
                        token.value.push_back('\\');
                        break;
                    case '"':
                        token.value.push_back('"');
                        break;
                    default:
                        return std::nullopt;
                }
            }
            // The line ended before the closing quote.
            if (!closed) return std::nullopt;
        } else {
            // An unquoted token runs to the next blank, and quotes and backslashes are ordinary
            // bytes here: a"b stays a"b.
            while (i < line.size() && !IsBlank(line[i])) {
                const auto byte = static_cast<uint8_t>(line[i]);
                const size_t step = IsCodePage936LeadByte(byte) && i + 1 < line.size() ? 2 : 1;
                token.value.append(line.substr(i, step));
                i += step;
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The whole token must be a decimal int32. "12px", "", "+5" and values beyond the int32 range all
// give nullopt.
std::optional<int32_t> ParseInt(const std::string& text) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

class Parser {
  public:
    DescriptionParseResult Run(std::string_view source) {
        WindowDescription description;
        ControlDescription* current = nullptr;
        bool haveWindow = false;
        size_t start = 0;
        while (start <= source.size() && error_.empty()) {
            size_t end = source.find('\n', start);
            if (end == std::string_view::npos) end = source.size();
            std::string_view line = source.substr(start, end - start);
            start = end + 1;
            ++line_;
            size_t first = line.find_first_not_of(" \t\r");
            if (first == std::string_view::npos || line[first] == '#') continue;
            auto tokens = Tokenize(line);
            if (!tokens) {
                Fail("unterminated text or unknown escape");
                break;
            }
            // Indentation alone separates blocks from settings. A line that reaches here has a
            // non-blank character, so its token list is never empty and Apply can read tokens[0].
            if (first == 0) {
                // The returned pointer may point into description.controls. It is replaced on the
                // next block line, before the next push_back could move the vector, and a failed
                // block leaves it null.
                current = StartBlock(*tokens, description, haveWindow);
            } else if (current == nullptr) {
                Fail("settings before the first block");
            } else {
                Apply(*tokens, *current);
            }
        }
        if (error_.empty() && !haveWindow) Fail("no window block");
        if (error_.empty()) CheckParents(description);
        DescriptionParseResult result;
        if (!error_.empty()) {
            result.error = Text(error_);
            // The loop stops at the first failure, so line_ is the failing line; CheckParents
            // resets it to 0.
            result.line = line_;
            return result;
        }
        result.description = std::move(description);
        return result;
    }

  private:
    // Later calls never overwrite the first message, e.g. when a style loop or a size check fails
    // after Numbers has already failed.
    void Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }

    ControlDescription* StartBlock(const std::vector<Token>& tokens, WindowDescription& out,
                                   bool& haveWindow) {
        // A block line is exactly a kind and a name, as in "button Next".
        if (tokens.size() != 2 || tokens[0].quoted) {
            Fail("a block starts with a kind and a name");
            return nullptr;
        }
        auto kind = Lookup(kKindNames, tokens[0].value);
        if (!kind) {
            Fail("unknown kind " + tokens[0].value);
            return nullptr;
        }
        Text name(tokens[1].value);
        // Find also matches the window's name, so a control cannot reuse it.
        if (name.empty() || out.Find(name) != nullptr) {
            Fail("missing or repeated name " + tokens[1].value);
            return nullptr;
        }
        // The window block must be the first block and appear only once.
        if (*kind == ControlKind::Window) {
            if (haveWindow || !out.controls.empty()) {
                Fail("the window block comes first, once");
                return nullptr;
            }
            haveWindow = true;
            out.window.kind = ControlKind::Window;
            out.window.name = name;
            return &out.window;
        }
        if (!haveWindow) {
            Fail("the window block comes first, once");
            return nullptr;
        }
        ControlDescription control;
        control.kind = *kind;
        control.name = name;
        // A control defaults to the window as its parent; a "parent" setting may change that, and
        // CheckParents validates it later.
        control.parent = out.window.name;
        out.controls.push_back(std::move(control));
        return &out.controls.back();
    }

    // The setting needs count + 1 tokens. For count 1 the second value is a dummy 0 and b is null.
    // On failure nothing is written.
    bool Numbers(const std::vector<Token>& tokens, size_t count, int32_t* a, int32_t* b) {
        if (tokens.size() != count + 1) {
            Fail(tokens[0].value + " takes " + std::to_string(count) + " number(s)");
            return false;
        }
        auto first = ParseInt(tokens[1].value);
        auto second = count > 1 ? ParseInt(tokens[2].value) : std::optional<int32_t>(0);
        if (!first || !second) {
            Fail("not a number in " + tokens[0].value);
            return false;
        }
        *a = *first;
        if (b != nullptr) *b = *second;
        return true;
    }

    void Apply(const std::vector<Token>& tokens, ControlDescription& control) {
        const std::string& key = tokens[0].value;
        if (key == "parent" && tokens.size() == 2) {
            control.parent = Text(tokens[1].value);
        } else if (key == "place") {
            Numbers(tokens, 2, &control.left, &control.top);
        } else if (key == "size") {
            // The size is stored before the sign check, but the error then makes the whole parse
            // fail: "size 10 -3" fails with "negative size".
            if (Numbers(tokens, 2, &control.width, &control.height) &&
                (control.width < 0 || control.height < 0)) {
                Fail("negative size");
            }
        } else if (key == "text" && tokens.size() == 2 && tokens[1].quoted) {
            control.text = Text(tokens[1].value);
        } else if (key == "hidden" && tokens.size() == 1) {
            control.visible = false;
        } else if (key == "style") {
            // The words are OR'd together, so a repeated word is harmless, and a bare "style" sets
            // nothing.
            for (size_t i = 1; i < tokens.size(); ++i) {
                auto flag = Lookup(kStyleNames, tokens[i].value);
                if (!flag) return Fail("unknown style " + tokens[i].value);
                control.style |= *flag;
            }
        } else if (key == "font" && tokens.size() == 3) {
            // A two-token copy lets Numbers check the height as a single number while the charset
            // word is checked separately.
            if (!Numbers({tokens[0], tokens[1]}, 1, &control.font.height, nullptr)) return;
            if (tokens[2].value == "gb2312") {
                control.font.charset = FontCharset::Gb2312;
            } else if (tokens[2].value == "default") {
                control.font.charset = FontCharset::Default;
            } else {
                Fail("unknown character set " + tokens[2].value);
            }
        } else if (key == "range") {
            if (Numbers(tokens, 2, &control.rangeLow, &control.rangeHigh) &&
                control.rangeLow > control.rangeHigh) {
                Fail("range runs backwards");
            }
        } else if (key == "position") {
            Numbers(tokens, 1, &control.position, nullptr);
        } else if (key == "on" && tokens.size() == 3) {
            auto event = Lookup(kEventNames, tokens[1].value);
            if (!event) return Fail("unknown event " + tokens[1].value);
            // Bindings are appended; HandlerFor returns the first one, so a second "on" line for
            // the same event is never used.
            control.events.push_back({*event, Text(tokens[2].value)});
        } else {
            Fail("unknown or malformed setting " + key);
        }
    }

    // Parents must be the window or a panel that comes earlier, so a run time can create
    // the controls in their listed order.
    void CheckParents(const WindowDescription& description) {
        for (size_t i = 0; i < description.controls.size(); ++i) {
            const ControlDescription& control = description.controls[i];
            // Direct children of the window need no further check.
            if (control.parent == description.window.name) continue;
            int32_t parent = description.IndexOf(control.parent);
            // An index not below i rejects both a control that names itself and a panel listed
            // later: a control at index 3 naming the panel at index 5 fails.
            if (parent < 0 || static_cast<size_t>(parent) >= i ||
                description.controls[parent].kind != ControlKind::Panel) {
                Fail("parent of " + control.name.str() + " is not an earlier panel");
                line_ = 0;
                return;
            }
        }
    }

    std::string error_;
    int32_t line_ = 0;
};

}  // namespace

// The empty text means no handler is bound to this event.
Text ControlDescription::HandlerFor(EventKind event) const {
    for (const EventBinding& binding : events) {
        if (binding.event == event) return binding.handler;
    }
    return Text();
}

const ControlDescription* WindowDescription::Find(const Text& name) const {
    // Because of the empty-name test, an empty name only matches a control, never a description
    // whose window name is still unset.
    if (!window.name.empty() && name == window.name) return &window;
    int32_t index = IndexOf(name);
    return index < 0 ? nullptr : &controls[index];
}

int32_t WindowDescription::IndexOf(const Text& name) const {
    for (size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

DescriptionParseResult ParseWindowDescription(std::string_view source) {
    return Parser().Run(source);
}

const WindowDescription& InstallerWindowDescription() {
    // The local static parses the text once, on the first call. A parse failure yields a default
    // WindowDescription with no controls.
    static const WindowDescription description = [] {
        DescriptionParseResult parsed = ParseWindowDescription(InstallerWindowDescriptionText());
        return parsed.description.value_or(WindowDescription{});
    }();
    return description;
}

// This is the reverse of Lookup over the same table; the empty view is returned for a kind not
// listed there.
std::string_view ControlKindName(ControlKind kind) {
    for (const auto& [name, value] : kKindNames) {
        if (value == kind) return name;
    }
    return {};
}

std::string_view EventKindName(EventKind event) {
    for (const auto& [name, value] : kEventNames) {
        if (value == event) return name;
    }
    return {};
}

}  // namespace setup
