// libFuzzer target for the schedule's vCalendar reader. The input is split
// at the first NUL byte into a Content-Transfer-Encoding value and a part
// body. The body is read as the text/calendar part of a stored mail (Open,
// Parse, ExportRecord), and once more directly with each part encoding;
// every record read is written back, and the written text must consist of
// CR LF lines without any other CR or LF, and read back again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "VESKTools/HString.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The data tree of this process: a file directory under /tmp.
const std::string& FileDirectory() {
    static const std::string root = [] {
        const std::string dir = fuzz::TempPath("vcalendar_fuzz");
        const std::string command = "mkdir -p '" + dir + "/vesk5/file/Personal/1'";
        if (std::system(command.c_str()) != 0) fuzz::Fail("cannot make the data tree");
        SetStandardBaseDirectories();
        RootDirectory() = (dir + "/").c_str();
        return dir;
    }();
    return root;
}

void CheckWritten(const HString& text) {
    const char* p = text.GetText();
    const int32_t n = text.GetLength();
    fuzz::Check(n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n', "the text ends with CR LF");
    for (int32_t i = 0; i < n; ++i) {
        if (p[i] == '\r') fuzz::Check(i + 1 < n && p[i + 1] == '\n', "a CR without LF");
        if (p[i] == '\n') fuzz::Check(i > 0 && p[i - 1] == '\r', "an LF without CR");
    }
}

// Writes the record read (its members are the reader's names, not user
// objects, so they are left out) and reads the text back.
void WriteBack(HVCalendarRecord& record) {
    record.members.RemoveAll();
    HString text;
    fuzz::Check(WriteVCalendar(record, text) == 1, "the writer answers 1");
    CheckWritten(text);
    HVCalendarReader again;
    fuzz::Check(again.ParseText(text.GetText(), text.GetLength(),
                                HVCalendarReader::kEncodingNone) == 1,
                "a written text reads back");
}

void ReadStoredMail(const std::string& encoding, const std::string& body) {
    std::string raw = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text/calendar\r\n";
    if (!encoding.empty()) raw += "Content-Transfer-Encoding: " + encoding + "\r\n";
    raw += "\r\n" + body + "\r\n--b--\r\n";
    // An object that is not stored has the ID 0: its data file is
    // "Personal/1/0".
    const std::string path = FileDirectory() + "/vesk5/file/Personal/1/0";
    if (!fuzz::WriteFile(path, raw.data(), raw.size())) fuzz::Fail("cannot write the mail");
    HMail mail(nullptr);
    HVCalendarReader reader;
    if (reader.Open(1, &mail, 0) != 1) return;
    HVCalendarRecord record;
    if (reader.Parse() == 1) {
        fuzz::Check(reader.ExportRecord(record) == 1, "a parsed reader exports");
        WriteBack(record);
    } else {
        fuzz::Check(reader.ExportRecord(record) == 0, "an unparsed reader does not export");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string nul(1, '\0');
    seeds.push_back(
        nul +
        "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:5\r\nDTSTAMP:20120301T100000 \r\n"
        "SUMMARY;ENCODING=QUOTED-PRINTABLE:a=20b=\r\nc\r\nDTSTART:20120301T093000 \r\n"
        "DTEND;VALUE=DATE:20120302\r\nX-VK-DTLOOP-START:12\r\n"
        "X-VK-DTLOOP-END:20120630T000000 \r\nCLASS:PRIVATE\r\n"
        "ATTENDEE;CN=\"Ta\"\"ro\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:MAILTO:t@x\r\nTZ:+09:00\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n");
    seeds.push_back("quoted-printable" + nul +
                    "BEGIN:VCALENDAR\nDESCRIPTION;ENCODING=BASE64:UGxhbg==\nX-VK-DTLOOP-START:"
                    "\nATTENDEE;cn=x:\nEND:VCALENDAR\n");
    seeds.push_back("base64" + nul + "QkVHSU46VkNBTEVOREFSDQpTVU1NQVJZOmI2NA0KRU5EOlZDQUxFTkRBUg0K");
    seeds.push_back("7bit" + nul + "begin: VCALENDAR\rDTSTART:00000000T240000\rCLASS:private\r");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, std::string(1, '\0'), 2);
    const std::string encoding = parts.size() > 1 ? parts[0] : std::string();
    const std::string& body = parts.back();
    // A header value cannot hold a line break.
    if (encoding.find_first_of("\r\n") == std::string::npos) ReadStoredMail(encoding, body);
    for (auto kind : {HVCalendarReader::kEncodingNone, HVCalendarReader::kEncoding7bit,
                      HVCalendarReader::kEncodingBase64, HVCalendarReader::kEncodingQP}) {
        HVCalendarReader reader;
        reader.ParseText(body.data(), static_cast<int32_t>(body.size()), kind);
    }
    return 0;
}
