// libFuzzer target for the vCard reader and writer. The input is split at
// NUL bytes into a Content-Type value, a Content-Transfer-Encoding value and
// a part body; HVCard reads the part (twice: the second read must answer at
// once with the same outcome), then writes its values, and the written text
// must be CR LF lines without any other CR or LF that reads back as a card.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Address/HVCard.h"
#include "QorinObject/Mail/HMailParts.h"
#include "VESKTools/HValue.h"
#include "maillib/MimePart.h"

namespace {

// A mail part on its own record of `raw`.
class Part {
public:
    explicit Part(const std::string& raw) : m_raw(raw) {
        MimePartInit(&m_record);
        MimePartLoad(&m_record, m_raw.data(), static_cast<int32_t>(m_raw.size()), 3);
        m_part = std::make_unique<HMailPart>(&m_record, nullptr);
    }
    ~Part() {
        m_part.reset();
        MimePartFree(&m_record);
    }
    HMailPart& Get() { return *m_part; }

private:
    std::string m_raw;
    MimePart m_record;
    std::unique_ptr<HMailPart> m_part;
};

void CheckWritten(const HString& text) {
    const char* p = text.GetText();
    const int32_t n = text.GetLength();
    fuzz::Check(n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n', "the text ends with CR LF");
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] == '\r') fuzz::Check(i + 1 < n && p[i + 1] == '\n', "a CR without LF");
        if (p[i] == '\n') fuzz::Check(i > 0 && p[i - 1] == '\r', "an LF without CR");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string nul(1, '\0');
    seeds.push_back("text/x-vcard" + nul + "7bit" + nul +
                    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Last;First;;;\r\nTEL;TYPE=WORK,VOICE:1\r\n"
                    "ADR;WORK:;;Street;City;Region;Zip;Country\r\n"
                    "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb=\r\nc\r\nEND:VCARD\r\n");
    seeds.push_back("text/x-vcard; charset=UTF-8" + nul + "base64" + nul +
                    "QkVHSU46VkNBUkQNCk46NWJGeDVaYXc7Ow0KTk9URTrwn5iADQpFTkQ6VkNBUkQNCg==\r\n");
    seeds.push_back("text/x-vcard" + nul + "quoted-printable" + nul +
                    "BEGIN: vCard\r\nFN:Last First\r\nN:;;;;\r\nEMAIL;WORK:w@x\r\n"
                    "TEL;HOME;FAX:9\r\nTEL;FAX:8\r\nORG;BASE64:QQ==\r\nENDING:\r\n");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, std::string(1, '\0'), 3);
    const std::string type = parts[0];
    const std::string encoding = parts.size() > 1 ? parts[1] : "";
    const std::string body = parts.size() > 2 ? parts[2] : "";
    Part part("Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n" +
              body);
    HVCard card;
    card.SetSource(&part.Get());
    const int32_t first = card.Read();
    fuzz::Check(first == 0 || first == 1, "Read answers 0 or 1");
    fuzz::Check(card.Read() == first, "a second Read answers as the first");
    fuzz::Check(first == 1 || card.GetLineCount() == 0, "a failed read keeps no lines");
    for (int32_t i = 0; i < card.GetLineCount(); ++i) {
        const HString& lineName = card.GetLineName(i);
        fuzz::Check(lineName.IsEmpty() || lineName.GetAt(lineName.GetLength() - 1) == ':',
                    "a normalised name ends with its colon");
    }
    for (const char* name : HVCard::kValueNames) card.GetValue(name);

    HString written;
    fuzz::Check(card.Write(written) == 1, "Write answers 1");
    CheckWritten(written);
    Part back("Content-Type: text/x-vcard\r\n\r\n" +
              std::string(written.GetText(), static_cast<size_t>(written.GetLength())));
    HVCard reread(&back.Get());
    fuzz::Check(reread.IsParsed(), "a written card reads back");
    return 0;
}
