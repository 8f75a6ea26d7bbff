// Feeds any reply bytes to the HTTP response splitter in random pieces and
// looks up the status and header fields. Checks beyond "no crash": header
// and body together hold every byte except the one separator, the status
// stays within nine digits, and a found field value has no blanks at its
// ends and no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "server/HHttpClient.h"

namespace fuzz {

// Seeds: a piece size, a field name length, the name, then a reply.
void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x07\x08Location") +
                    "HTTP/1.0 302 Found\r\nLocation: http://h/x\r\nA:b\r\n\r\nbody");
    seeds.push_back(std::string("\xff\x06Status") + "HTTP/1.1 404 Not Found\r\n\r\n");
    seeds.push_back(std::string("\x01\x01X") + std::string("\0\r\nX: \0\r\n\r\n\0", 11));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const uint8_t nameLength = data[1] % 16;
    if (size < 2u + nameLength) return 0;
    const std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
    const char* reply = reinterpret_cast<const char*>(data + 2 + nameLength);
    const size_t length = size - 2 - nameLength;

    HHttpResponse response;
    response.Clear();
    for (size_t i = 0; i < length; i += piece) {
        response.Feed(reply + i, static_cast<uint32_t>(length - i < piece ? length - i : piece));
    }
    response.Finish();

    const size_t header = response.GetHeader().size();
    const size_t body = response.GetBody().data != nullptr ? response.GetBody().length : 0;
    const std::string all(reply, length);
    const bool split = all.find("\r\n\r\n") != std::string::npos;
    fuzz::Check(header + body + (split ? 4 : 0) == length, "header and body hold every byte");

    const int32_t status = response.GetStatus();
    fuzz::Check(status >= 0 && status <= 999999999, "status within nine digits");

    HString value;
    if (response.FindField(name.c_str(), value)) {
        const char* text = value.GetText();
        const int32_t n = value.GetLength();
        // (HString keeps no text that starts with a NUL byte.)
        fuzz::Check(n == 0 || (text[0] != ' ' && text[0] != '\t' && text[n - 1] != ' ' &&
                               text[n - 1] != '\t'),
                    "field value trimmed");
        fuzz::Check(std::strstr(text, "\r\n") == nullptr, "field value within one line");
    }
    response.GetValue("Status");
    response.GetValue("Body");
    response.GetValue(name.c_str());
    return 0;
}
