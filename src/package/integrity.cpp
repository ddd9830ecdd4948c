#include "package/integrity.h"

// The stub calls these three functions only; EVP would pull in far more of libcrypto.
// OpenSSL 3 marks them deprecated, which is no concern for a non-cryptographic check.
#define OPENSSL_API_COMPAT 0x10100000L
#include <openssl/md5.h>

namespace setup {

const std::string_view IntegrityConstant =
    "SetupKit 自解压安装程序的完整性校验常量：请勿改动，否则已发布的安装包将全部失效";

namespace {

std::span<const uint8_t> AsSpan(const ByteBlock& block) { return block.span(); }

Text HexText(const unsigned char (&digest)[MD5_DIGEST_LENGTH]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * MD5_DIGEST_LENGTH);
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return Text(hex);
}

}  // namespace

Text Md5HexText(std::span<const uint8_t> bytes) {
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, bytes.data(), bytes.size());
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &context);
    return HexText(digest);
}

Text Md5HexText(const ByteBlock& block) { return Md5HexText(AsSpan(block)); }

struct IntegrityHasher::State {
    MD5_CTX firstDigest;
};

IntegrityHasher::IntegrityHasher(std::string_view constant)
    : state_(std::make_unique<State>()), constant_(constant) {
    MD5_Init(&state_->firstDigest);
}

IntegrityHasher::~IntegrityHasher() = default;

IntegrityHasher::IntegrityHasher(const IntegrityHasher& other)
    : state_(std::make_unique<State>(*other.state_)), constant_(other.constant_) {}

IntegrityHasher& IntegrityHasher::operator=(const IntegrityHasher& other) {
    *state_ = *other.state_;
    constant_ = other.constant_;
    return *this;
}

void IntegrityHasher::Update(std::span<const uint8_t> bytes) {
    MD5_Update(&state_->firstDigest, bytes.data(), bytes.size());
}

Text IntegrityHasher::Finish() {
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &state_->firstDigest);
    const Text h1 = HexText(digest);
    Text tail = TextRight(h1, 6);
    // The digests enter the later ones as their hex characters, not as raw digest bytes.
    const ByteBlock x1 = JoinBytes(ByteBlock(constant_), TextToBytes(JoinTexts(h1, tail)));
    const Text h2 = Md5HexText(x1);
    tail = JoinTexts(tail, TextRight(h2, 10));
    const ByteBlock x2 = JoinBytes(x1, TextToBytes(JoinTexts(h2, h2)));
    const Text h3 = Md5HexText(x2);
    return JoinTexts(tail, h3, TextRight(h3, 6));
}

Text IntegrityCode(std::span<const uint8_t> installData) {
    IntegrityHasher hasher;
    hasher.Update(installData);
    return hasher.Finish();
}

Text IntegrityCode(const ByteBlock& installData) { return IntegrityCode(AsSpan(installData)); }

}  // namespace setup
