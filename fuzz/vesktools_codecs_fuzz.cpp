// libFuzzer target for the text codecs that read outside input: the login
// token decoder (scrambled hexadecimal text), the tools base64 decoder and
// the UTF-8 converters (Shift_JIS <-> UTF-8, character references). Byte 0
// picks the codec and a mode; the rest is the text.
//
// Beyond "no crash":
// - a scrambled text that decodes re-encodes, with its key, to the same
//   letters; any text encodes and decodes back; a login token made by the
//   encoder decodes to its user ID and digest, and a decoded token's parts
//   hold no ':';
// - the base64 decoder writes at most its bound, gives what OpenSSL gives
//   for strict base64, and decodes what the encoder wrote;
// - the character-reference converter accepts exactly the well-formed UTF-8
//   (judged here by the RFC 3629 rules) and its references name the text's
//   code points; UTF-8 made from Shift_JIS converts back to the Shift_JIS
//   text with its duplicate codes folded.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HBase64.h"
#include "VESKTools/HCharset.h"
#include "VESKTools/HString.h"
#include "server/HGeneralSystem.h"

namespace {

// The general system's token coder; the rest of a system is not needed.
class TokenSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "fuzz"; }
};

enum Codec { kScrambled, kLoginToken, kBase64, kUtf8, kSjis, kCodecCount };

// The code points of well-formed UTF-8 (RFC 3629: shortest form, no
// surrogates, at most U+10FFFF); false for anything else.
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t cp;
        size_t n;
        if (b < 0x80) {
            cp = b, n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F, n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F, n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07, n = 4;
        } else {
            return false;
        }
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        out->push_back(cp);
        i += n;
    }
    return true;
}

void Scrambled(const std::string& text, uint8_t mode) {
    HString plain;
    int key = -1;
    // (Two letters stand for the empty text and are taken unchecked.)
    if (plain.DecodeScrambledHex(text.c_str(), &key) && std::strlen(text.c_str()) > 2) {
        fuzz::Check(key >= 0 && key < 24, "decoded key out of range");
        const std::string bytes(plain.GetText(), static_cast<size_t>(plain.GetLength()));
        if (bytes.find('\0') == std::string::npos) {
            HString again;
            fuzz::Check(again.EncodeScrambledHex(bytes.c_str(), key) != 0, "encode failed");
            fuzz::Check(std::strcmp(again.GetText(), text.c_str()) == 0,
                        "a decoded scrambled text re-encodes to other letters");
        }
    }
    // Any text (up to its first NUL) encodes and decodes back.
    HString encoded, decoded;
    const int wantKey = mode % 24;
    fuzz::Check(encoded.EncodeScrambledHex(text.c_str(), wantKey) != 0, "encode failed");
    int gotKey = -1;
    fuzz::Check(decoded.DecodeScrambledHex(encoded.GetText(), &gotKey) != 0, "an encoded text does not decode");
    if (*text.c_str() != '\0') {
        fuzz::Check(gotKey == wantKey, "the key did not come back");
        fuzz::Check(std::strcmp(decoded.GetText(), text.c_str()) == 0, "the text did not come back");
    }
}

void LoginToken(const std::string& text, uint8_t mode) {
    static TokenSystem* system = new TokenSystem();
    HString userID, digest;
    if (system->DecodeLoginToken(text.c_str(), userID, digest)) {
        fuzz::Check(userID.FindChar(':', 0) < 0, "a user ID with ':'");
        fuzz::Check(digest.FindChar(':', 0) < 0, "a digest with ':'");
    }
    // A token the encoder made. Digests are hexadecimal text; the digest
    // here is the input's ASCII bytes up to a ':' (a Shift_JIS lead byte
    // would take the ':' after it for its trail byte).
    std::string given;
    for (char c : text) {
        if (c == ':' || c == '\0') break;
        if (static_cast<unsigned char>(c) < 0x80) given += c;
    }
    uint32_t id = 0;
    for (size_t i = 0; i < 4 && i < text.size(); ++i) id = id * 256 + static_cast<unsigned char>(text[i]);
    HString token;
    fuzz::Check(system->EncodeLoginToken(id, given.c_str(), true, token), "a token was not made");
    fuzz::Check(system->DecodeLoginToken(token.GetText(), userID, digest), "a made token does not decode");
    fuzz::Check(std::strcmp(userID.GetText(), std::to_string(id).c_str()) == 0, "the user ID did not come back");
    fuzz::Check(std::strcmp(digest.GetText(), given.c_str()) == 0, "the digest did not come back");
    (void)mode;
}

void Base64(const std::string& text, uint8_t mode) {
    // Exactly the bound, on the heap, so any write past it is caught.
    const int64_t length = (mode & 1) ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(text.size() / 2);
    const size_t bound = HBase64DecodedBound(length);
    std::unique_ptr<unsigned char[]> out(new unsigned char[bound == 0 ? 1 : bound]);
    const size_t written = HBase64Decode(text.data(), length, out.get());
    fuzz::Check(written <= bound, "the decoder wrote past its bound");

    // Strict base64 decodes as OpenSSL decodes it.
    bool strict = text.size() % 4 == 0 && !text.empty();
    size_t pad = 0;
    for (size_t i = 0; strict && i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            strict = i + 2 >= text.size();
            ++pad;
        } else {
            strict = pad == 0 && c != '\0' && std::strchr(kHBase64Alphabet, c) != nullptr;
        }
    }
    if (strict) {
        std::vector<unsigned char> reference(text.size() / 4 * 3);
        if (EVP_DecodeBlock(reference.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size())) >= 0) {
            reference.resize(reference.size() - pad);
            std::vector<unsigned char> ours(text.size() / 4 * 3 + 1);
            const size_t n = HBase64Decode(text.data(), static_cast<int64_t>(text.size()), ours.data());
            ours.resize(n);
            fuzz::Check(ours == reference, "base64 decodes otherwise than OpenSSL");
        }
    }
    // What the encoder writes decodes back.
    std::string encoded(HBase64EncodedSize(text.size()), '\0');
    fuzz::Check(HBase64Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), encoded.data()) ==
                    encoded.size(),
                "the encoder wrote another length");
    std::vector<unsigned char> back(HBase64DecodedBound(static_cast<int64_t>(encoded.size())) + 1);
    const size_t n = HBase64Decode(encoded.data(), static_cast<int64_t>(encoded.size()), back.data());
    fuzz::Check(n == text.size() && std::memcmp(back.data(), text.data(), n) == 0, "base64 did not come back");
}

void Utf8(const std::string& text, uint8_t mode) {
    const char* s = text.c_str();
    const int len = static_cast<int>(text.size());
    HString out;
    HConvertUtf8ToSjis(s, len, out, mode % 5);

    // Character references: the converter reads up to the NUL.
    std::string body(s);
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
    std::vector<uint32_t> points;
    const bool wellFormed = DecodeUtf8(body, &points);
    HString refs;
    const int ok = HConvertUtf8ToCharRefs(s, static_cast<int>(std::strlen(s)), refs);
    fuzz::Check((ok != 0) == wellFormed, "character references judge UTF-8 otherwise than RFC 3629");
    if (ok) {
        std::string expected;
        char one[16];
        for (uint32_t cp : points) {
            std::snprintf(one, sizeof one, "&#x%X;", cp);
            expected += one;
        }
        fuzz::Check(expected == refs.GetText(), "character references name other code points");
    }
    // One character decoded where it starts.
    int n = 0;
    const int cp = HUtf8Decode(s, &n);
    if (cp >= 0) {
        char again[8];
        fuzz::Check(HUtf8Encode(static_cast<unsigned int>(cp), again) == n && std::memcmp(again, s, n) == 0,
                    "a decoded character encodes to other bytes");
    }
}

void Sjis(const std::string& text, uint8_t mode) {
    const char* s = text.c_str();
    HString utf8;
    if (!HConvertSjisToUtf8(s, static_cast<int>(std::strlen(s)), utf8)) return;
    std::vector<uint32_t> points;
    fuzz::Check(DecodeUtf8(utf8.GetText(), &points), "Shift_JIS converted to malformed UTF-8");
    HString back;
    const int all = HConvertUtf8ToSjis(utf8.GetText(), utf8.GetLength(), back, mode % 4);
    std::string folded(s);
    HSjisNormalizeDuplicates(folded.data());
    if (*s != '\0') {
        fuzz::Check(all != 0, "UTF-8 made from Shift_JIS has a character without Shift_JIS form");
        fuzz::Check(folded == back.GetText(), "Shift_JIS -> UTF-8 -> Shift_JIS changed the text");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    auto seed = [&](Codec codec, const std::string& text) {
        seeds.push_back(std::string(1, static_cast<char>(codec)) + text);
    };
    HString scrambled;
    scrambled.EncodeScrambledHex("4711:5ebe2294ecd0e0f08eab7690d2a6ee69:", 7);
    seed(kScrambled, scrambled.GetText());
    TokenSystem system;
    HString token;
    system.EncodeLoginToken(42, "secret", false, token);
    seed(kLoginToken, token.GetText());
    system.EncodeLoginToken(7, "", true, token);
    seed(kLoginToken, token.GetText());
    const std::string bytes = "any carnal pleasure.\x01\xFF";
    std::string encoded(HBase64EncodedSize(bytes.size()), '\0');
    HBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), encoded.data());
    seed(kBase64, encoded);
    seed(kBase64, encoded.substr(0, 10) + "\r\n" + encoded.substr(10));
    // Japanese text in Shift_JIS, and its UTF-8 as the converter makes it.
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67 \xb1\xb2 ~\\";
    seed(kSjis, sjis);
    HString utf8;
    HConvertSjisToUtf8(sjis.c_str(), static_cast<int>(sjis.size()), utf8);
    seed(kUtf8, utf8.GetText());
    seed(kUtf8, std::string("\xEF\xBB\xBF") + utf8.GetText() + "\xF0\x9F\x98\x80");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const uint8_t mode = selector / kCodecCount;
    switch (selector % kCodecCount) {
        case kScrambled: Scrambled(text, mode); break;
        case kLoginToken: LoginToken(text, mode); break;
        case kBase64: Base64(text, mode); break;
        case kUtf8: Utf8(text, mode); break;
        default: Sjis(text, mode); break;
    }
    return 0;
}
