// gbk_literals IN OUT: copies a C++ source file, writing the non-ASCII characters of its
// ordinary string and character literals as octal escapes of their code page 936 bytes.
//
// The product is compiled by GCC with -fexec-charset=GBK, so its tag and message literals
// are GBK bytes. clang only knows UTF-8 execution, so the fuzz build compiles copies made
// by this tool: the same bytes in the binary, with no flag needed. Comments, raw strings and
// prefixed literals (u8, u, U, L) are copied unchanged; a raw string holding a non-ASCII
// character, or a character GBK can't hold, stops the tool with an error.
#include <iconv.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool IsIdentifierByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier or number bytes right before position at.
std::string WordBefore(const std::string& s, size_t at) {
    size_t begin = at;
    while (begin > 0 && (IsIdentifierByte(s[begin - 1]) || s[begin - 1] == '.')) --begin;
    return s.substr(begin, at - begin);
}

bool ToGbk(const std::string& utf8, std::string& gbk) {
    iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = utf8;
    gbk.assign(in.size() * 2, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = gbk.data();
    size_t outLeft = gbk.size();
    const size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    gbk.resize(gbk.size() - outLeft);
    return true;
}

std::string OctalEscapes(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", b);
        out += escape;
    }
    return out;
}

class Transcoder {
  public:
    explicit Transcoder(const std::string& source) : in_(source) {}

    bool Run(std::string& out, std::string& error) {
        while (i_ < in_.size()) {
            const char c = in_[i_];
            const char next = i_ + 1 < in_.size() ? in_[i_ + 1] : '\0';
            if (c == '/' && next == '/') {
                CopyUntil("\n");
            } else if (c == '/' && next == '*') {
                CopyUntil("*/", 2);
            } else if (c == '"' || c == '\'') {
                if (!Literal(c, error)) return false;
            } else {
                out_ += c;
                ++i_;
            }
        }
        out = out_;
        return true;
    }

  private:
    // Copies from i_ through the end marker (or the end of the input).
    void CopyUntil(const char* marker, size_t skip = 0) {
        const size_t end = in_.find(marker, i_ + skip);
        const size_t stop =
            end == std::string::npos ? in_.size() : end + std::string(marker).size();
        out_.append(in_, i_, stop - i_);
        i_ = stop;
    }

    bool Literal(char quote, std::string& error) {
        const std::string word = WordBefore(in_, i_);
        if (quote == '\'' && !word.empty() && word[0] >= '0' && word[0] <= '9') {
            out_ += quote;  // a digit separator
            ++i_;
            return true;
        }
        if (quote == '"' && !word.empty() && word.back() == 'R') return RawString(error);
        const bool prefixed = word == "u8" || word == "u" || word == "U" || word == "L";
        out_ += quote;
        ++i_;
        std::string pending;  // non-ASCII bytes not yet converted
        while (i_ < in_.size()) {
            const char c = in_[i_];
            if (static_cast<unsigned char>(c) >= 0x80 && !prefixed) {
                pending += c;
                ++i_;
                continue;
            }
            if (!Flush(pending, error)) return false;
            if (c == '\\' && i_ + 1 < in_.size()) {
                out_.append(in_, i_, 2);
                i_ += 2;
                continue;
            }
            out_ += c;
            ++i_;
            if (c == quote || c == '\n') return true;
        }
        return Flush(pending, error);
    }

    bool Flush(std::string& pending, std::string& error) {
        if (pending.empty()) return true;
        std::string gbk;
        if (!ToGbk(pending, gbk)) {
            error = "no code page 936 form for \"" + pending + "\"";
            return false;
        }
        out_ += OctalEscapes(gbk);
        pending.clear();
        return true;
    }

    bool RawString(std::string& error) {
        const size_t open = in_.find('(', i_);
        if (open == std::string::npos) return false;
        const std::string closing = ")" + in_.substr(i_ + 1, open - i_ - 1) + "\"";
        const size_t end = in_.find(closing, open);
        const size_t stop = end == std::string::npos ? in_.size() : end + closing.size();
        for (size_t k = i_; k < stop; ++k) {
            if (static_cast<unsigned char>(in_[k]) >= 0x80) {
                error = "a raw string holds a non-ASCII character";
                return false;
            }
        }
        out_.append(in_, i_, stop - i_);
        i_ = stop;
        return true;
    }

    const std::string& in_;
    std::string out_;
    size_t i_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gbk_literals IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gbk_literals: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string source((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    std::string result;
    std::string error;
    if (!Transcoder(source).Run(result, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << result;
    return out ? 0 : 1;
}
