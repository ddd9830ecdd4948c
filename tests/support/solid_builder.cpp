#include "solid_builder.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "archive/solid_index.h"
#include "text/wide_text.h"

namespace setup::testing {

namespace {

void PutOctal(std::string& header, size_t at, size_t length, uint64_t value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(length - 1),
                  static_cast<unsigned long long>(value));
    std::memcpy(&header[at], digits, length - 1);
}

std::string Header(const std::string& name, char typeflag, uint64_t size, int64_t mtime,
                   uint32_t mode) {
    std::string header(512, '\0');
    std::memcpy(&header[0], name.data(), std::min<size_t>(name.size(), 100));
    PutOctal(header, 100, 8, mode);
    PutOctal(header, 108, 8, 0);
    PutOctal(header, 116, 8, 0);
    PutOctal(header, 124, 12, size);
    PutOctal(header, 136, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
    header[156] = typeflag;
    std::memcpy(&header[257], "ustar\0" "00", 8);
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    std::memcpy(&header[148], digits, 7);  // six digits, a zero byte, then the blank
    return header;
}

std::string Padded(std::string data) {
    data.resize((data.size() + 511) / 512 * 512, '\0');
    return data;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

bool FitsUstar(const std::string& name) {
    return name.size() < 100 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x7F; });
}

}  // namespace

std::string BuildTar(const std::vector<SolidMember>& members) {
    std::string tar;
    for (const SolidMember& member : members) {
        const std::string name = member.folder ? member.name + "/" : member.name;
        std::string records;
        if (!FitsUstar(name)) records += PaxRecord("path", name);
        if (member.attributes != 0) {
            records += PaxRecord("SETUP.attributes", std::to_string(member.attributes));
        }
        if (!records.empty()) {
            tar += Header("PaxHeaders/entry", 'x', records.size(), member.mtime, 0644);
            tar += Padded(records);
        }
        const std::string shortName = FitsUstar(name) ? name : "long-name";
        tar += Header(shortName, member.folder ? '5' : '0', member.data.size(), member.mtime,
                      member.folder ? 0755 : 0644);
        tar += Padded(member.data);
    }
    return tar + std::string(1024, '\0');
}

std::string CompressXz(const std::string& tar, const SolidOptions& options) {
    lzma_options_lzma lzma2;
    if (lzma_lzma_preset(&lzma2, options.preset)) throw std::runtime_error("lzma preset");
    const uint64_t dictionary = options.dictionary != 0 ? options.dictionary : lzma2.dict_size;
    lzma2.dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(dictionary, options.blockSize)));
    lzma_filter filters[3];
    int n = 0;
    if (options.x86Filter) filters[n++] = {LZMA_FILTER_X86, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = options.blockSize;
    mt.filters = filters;
    mt.check = LZMA_CHECK_CRC64;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&stream, &mt) != LZMA_OK) throw std::runtime_error("xz encoder");
    std::string out(tar.size() + tar.size() / 2 + 65536, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(tar.data());
    stream.avail_in = tar.size();
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    const size_t written = out.size() - stream.avail_out;
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END) throw std::runtime_error("xz encoding");
    out.resize(written);
    return out;
}

std::string FileListOf(const std::vector<SolidMember>& members) {
    std::string list;
    for (const SolidMember& member : members) {
        SolidEntry entry;
        entry.folder = member.folder;
        entry.size = member.data.size();
        entry.mtime = member.mtime;
        entry.attributes = member.attributes;
        const std::optional<Text> name = TextFromUtf8(member.name);
        if (!name) throw std::runtime_error("a test name that is no UTF-8");
        entry.name = name->str();
        std::replace(entry.name.begin(), entry.name.end(), '/', '\\');
        if (!list.empty()) list += "\r\n";
        list += SolidIndexLine(entry);
    }
    return list;
}

SolidPayload BuildSolid(const std::vector<SolidMember>& members, const SolidOptions& options) {
    return {CompressXz(BuildTar(members), options), FileListOf(members)};
}

}  // namespace setup::testing
