// Code page 936 through iconv (glibc's CP936: GBK with the euro sign at 0x80, as Windows').
#include <iconv.h>

#include <bit>
#include <cerrno>

#include "text/wide_text.h"

namespace setup {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16LE is the native form");

// One converter per thread and direction, opened on first use.
class Converter {
  public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    // Converts as much as it can; stops at the first sequence it can't convert.
    size_t Convert(const char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
        return iconv(handle_, const_cast<char**>(&in), &inLeft, &out, &outLeft);
    }
    void Reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

  private:
    iconv_t handle_;
};

}  // namespace

std::u16string DecodeCodePage936(std::string_view bytes) {
    thread_local Converter converter("UTF-16LE", "CP936");
    std::u16string out;
    if (!converter.ok()) return std::u16string(bytes.size(), u'\uFFFD');
    converter.Reset();
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    std::u16string buffer(bytes.size() + 1, u'\0');
    while (inLeft > 0) {
        char* to = reinterpret_cast<char*>(buffer.data());
        size_t outLeft = buffer.size() * 2;
        const size_t result = converter.Convert(in, inLeft, to, outLeft);
        out.append(buffer.data(), (buffer.size() * 2 - outLeft) / 2);
        if (result == static_cast<size_t>(-1) && errno != E2BIG) {
            out += u'\uFFFD';  // no character starts here
            ++in;
            --inLeft;
            converter.Reset();
        }
    }
    return out;
}

bool EncodeCodePage936(std::u16string_view text, std::string& out) {
    thread_local Converter converter("CP936", "UTF-16LE");
    out.clear();
    if (!converter.ok()) return false;
    converter.Reset();
    out.resize(text.size() * 2 + 4);
    const char* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = text.size() * 2;
    char* to = out.data();
    size_t outLeft = out.size();
    if (converter.Convert(in, inLeft, to, outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
        return false;
    }
    out.resize(out.size() - outLeft);
    return DecodeCodePage936(out) == text;
}

}  // namespace setup
