// libFuzzer target for the mail library's decoders and converters: base64,
// quoted-printable, encoded words, the JIS / Shift_JIS / EUC-JP converters,
// the address parser and the header text encoder. Length-bounded inputs are
// handed over in an exact-size heap block, so that any read past the end is
// caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maillib/MimeBuffer.h"
#include "maillib/MimeCharset.h"
#include "maillib/MimeEncode.h"
#include "maillib/MimePart.h"
#include "maillib/SmtpMessage.h"
#include "FuzzSupport.h"

namespace {

struct Buffer {
    MimeBuffer b;
    Buffer() { MimeBufferInit(&b); }
    ~Buffer() { MimeBufferFree(&b); }
};

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(std::string("\x00", 1) + "=?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?= and =?UTF-8?Q?caf=C3=A9?=");
    seeds.emplace_back("\x01\x1b$B$3$s$K$A$O\x1b(B \"Taro\" <taro@example.jp>, jiro@example.jp");
    seeds.emplace_back("\x06QUJDRA==\r\n=E6=97=A5 soft=\r\nbreak");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const size_t n = size - 1;
    std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
    if (n != 0) std::memcpy(exact.get(), data + 1, n);
    const std::string text(reinterpret_cast<const char*>(data + 1), n);  // NUL-terminated copy
    const auto len = static_cast<uint32_t>(n);

    { Buffer out; MimeDecodeBase64(&out.b, exact.get(), static_cast<int32_t>(n)); }
    { Buffer out; MimeDecodeQuotedPrintable(&out.b, exact.get(), static_cast<int32_t>(n)); }
    { Buffer out; MimeJisToSjis(&out.b, exact.get(), len); }
    { Buffer out; MimeJisToEuc(&out.b, exact.get(), len); }
    { Buffer out; MimeSjisToJis(&out.b, exact.get(), len); }
    { Buffer out; MimeEucToJis(&out.b, exact.get(), len); }
    {
        MimePart part{};
        part.localCharset = (selector & 1) ? kMimeLocalEuc : kMimeLocalSjis;
        part.detectedCharset = -1;
        part.utf8Mode = selector % 4;
        static const char* const kHeaders[] = {"Subject", "Content-Type", "Content-Disposition:"};
        Buffer out;
        MimeDecodeEncodedWords(&part, &out.b, kHeaders[selector % 3], exact.get(),
                               static_cast<int32_t>(n));
    }
    {
        SmtpAddress address{};
        MimeBufferInit(&address.text);
        const char* cursor = text.c_str();
        int32_t error = 0;
        // Walk the whole list as the recipient setters do.
        while (*cursor != 0) {
            const char* before = cursor;
            SmtpParseAddressEntry(kMimeMailJis, kMimeLocalSjis, &address, &cursor, &error,
                                  selector & 2);
            if (address.text.length != 0 &&
                (address.addrStart < 0 || address.addrEnd < address.addrStart ||
                 static_cast<uint32_t>(address.addrEnd) > address.text.length)) {
                __builtin_trap();  // offsets must lie within the written text
            }
            cursor = std::strchr(cursor, ',');
            if (cursor == nullptr) break;
            ++cursor;
            if (cursor <= before) break;
        }
        MimeBufferFree(&address.text);
    }
    {
        SmtpMessage message{};
        message.localCharset = (selector & 4) ? kMimeLocalEuc : kMimeLocalSjis;
        message.mailCharset = (selector & 8) ? kMimeMailAscii : kMimeMailJis;
        MimeBuffer* field = nullptr;
        SmtpEncodeHeaderText(&message, &field, text.c_str());
        if (field != nullptr) {
            MimeBufferFree(field);
            delete field;
        }
    }
    return 0;
}
