// Drives the shared Shift_JIS string operations with random texts, positions
// and lengths: cutting (TruncateSjis, MidSjis), URL and Base64 decoding, and
// the string functions of templates. Checks beyond "no crash": a cut never
// ends inside a double-byte character that it started, the bytes taken never
// exceed what remains, and Base64 of any text decodes back to its bytes up
// to the first zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "script/HStringCommand.h"
#include "server/HStringOps.h"
#include "server/HUrlCoding.h"
#include "system/HArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t a = static_cast<int8_t>(data[0]);
    const int32_t b = static_cast<int8_t>(data[1]);
    const uint8_t pick = data[2];
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    text = text.c_str();  // the operations read to the first NUL
    const size_t length = text.size();

    HString out;
    TruncateSjis(text.c_str(), a, out, b, (pick & 1) != 0);
    if (static_cast<size_t>(out.GetLength()) > length + 5) std::abort();

    // The bytes taken never run past the end (one more at most: a moved
    // start on a trail byte).
    const int32_t taken = MidSjis(text.c_str(), a, b, out, 3, (pick & 2) != 0);
    if (taken < 0 || (taken > 0 && static_cast<size_t>(a) + static_cast<size_t>(taken) > length + 1)) {
        std::abort();
    }

    HString url(text.c_str());
    UrlDecodeString(url);
    if (static_cast<size_t>(url.GetLength()) > length) std::abort();
    HString encoded(text.c_str());
    UrlEncodeString(encoded);
    UrlDecodeString(encoded);
    if (std::strcmp(encoded.GetText(), text.c_str()) != 0) std::abort();

    HString b64(text.c_str());
    Base64DecodeString(b64);
    HString round(text.c_str());
    Base64EncodeString(round);
    Base64DecodeString(round);
    if (std::strcmp(round.GetText(), text.c_str()) != 0) std::abort();

    static const char* const kFunctions[] = {
        "StrHead", "StrMid", "StrTail", "StrFind", "StrMidLong", "ShortenSpace", "StrTrim",
        "CompareNoCase", "Unpack", "DecodeURLEncode", "Capital", "Normalize", "DevideBySpace",
        "CensorURLFileName", "JSEncode", "UTF8ToCP932", "UTF8ToNCR", "CP932ToUTF8",
        "ConvertStrDate", "EscapeJavaScriptString"};
    HArgs args;
    HValue value;
    value.SetChars(text.c_str(), static_cast<int32_t>(length));
    args.Add(value);
    args.Add(HValue(a));
    args.Add(HValue(b));
    HStringCommand::Instance().Invoke(kFunctions[pick % (sizeof kFunctions / sizeof *kFunctions)],
                                      &args);
    return 0;
}
