// Feeds arbitrary bytes to the stored holder of a raw message text
// (HMailSource::ReadSource: int32 length, then that many bytes of RFC 822
// text) and to the schedule import from a received mail's calendar part
// (ImportScheduleFromMailPart). Byte 0 chooses: odd, the rest is a stored
// "MailSource" record's data; even, the rest is the raw text of a mail
// element of the login user's folders and byte 0 / 2 the part number.
//
// Beyond "no crash": a record that reads holds exactly the bytes its length
// names and writes back to the same record; an import answers, or refuses
// with 501 (no calendar part), and a schedule read from a part writes a
// vCalendar text that reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailIncluded.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HObjectRegister.h"
#include "server/HSystem.h"

namespace {

// The program registers no class of its own over HMailSource; this one
// stores its record as the holder does.
class FuzzMailSource : public HMailSource {
public:
    using HMailSource::HMailSource;
    const char* GetClassName() override { return "FuzzMailSource"; }
    void Read(HDatabaseBuffer& buffer) override { ReadSource(buffer); }
    void Write(HDatabaseBuffer& buffer) override { WriteSource(buffer); }
};

HObjectRegister<FuzzMailSource> s_registerSource("FuzzMailSource");

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>("mail_source_fuzz");
    }
};

// Every input files a new element: a folder that grows without end would
// slow every later run.
Run& Shared() { return fuzz::SharedRun<Run>(200); }

void ReadStoredSource(const uint8_t* data, size_t size) {
    FuzzMailSource source(nullptr);
    HDatabaseBuffer in;
    in.SetData(data, static_cast<int32_t>(size));
    try {
        source.Read(in);
    } catch (const HException&) {
        fuzz::Check(source.GetRecord()->text == nullptr, "a refused record left a text");
        return;
    }
    const int32_t length = size < 4 ? 0 : static_cast<int32_t>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
    const MimePart* record = source.GetRecord();
    if (length == 0) {
        fuzz::Check(record->text == nullptr || record->length == 0, "an empty record holds a text");
        return;
    }
    fuzz::Check(record->text != nullptr && record->length == length &&
                    std::memcmp(record->text, data + 4, static_cast<size_t>(length)) == 0,
                "a record does not hold the bytes its length names");
    fuzz::Check(record->headerLength >= 0 && record->headerLength <= record->length, "a header beyond the text");
    HDatabaseBuffer out;
    out.Allocate(4 + length);
    source.Write(out);
    fuzz::Check(out.GetLength() == 4 + length && std::memcmp(out.GetData(), data, static_cast<size_t>(4 + length)) == 0,
                "a record does not write back as it was read");
}

void ImportCalendarPart(const std::string& raw, int32_t partNumber) {
    Run& run = Shared();
    const uint32_t user = run.installation->userID;
    HValue time;
    time.SetTimeStamp(1700000000);
    HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time, "Mail");
    const std::string path = std::string(GetFileDirectory()) + "/Personal/" + std::to_string(user);
    HMakeDirectory(path.c_str(), true);
    fuzz::WriteFile(path + "/" + std::to_string(element->GetOID()), raw.data(), raw.size());
    HVCalendarReader reader;
    HVCalendarRecord record;
    bool imported = false;
    try {
        imported = ImportScheduleFromMailPart(element->GetOID(), partNumber, reader, record);
    } catch (const HServerException& e) {
        fuzz::Check(e.GetCode() == 501, "an import refused with a code other than 501");
        return;
    }
    if (!imported) return;
    record.members.RemoveAll();
    HString text;
    fuzz::Check(WriteVCalendar(record, text) == 1, "an imported schedule does not write");
    HVCalendarReader again;
    fuzz::Check(again.ParseText(text.GetText(), text.GetLength(), HVCalendarReader::kEncodingNone) == 1,
                "an imported schedule written does not read back");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string calendar =
        "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nDTSTART:20261210T010000Z\r\n"
        "DTEND:20261210T020000Z\r\nSUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string mail =
        "From: a@example.jp\r\nTo: taro@example.jp\r\nSubject: meeting\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nsee the event\r\n"
        "--b1\r\nContent-Type: text/calendar; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" +
        calendar + "--b1--\r\n";
    seeds.push_back(std::string(1, '\2') + mail);
    seeds.push_back(std::string(1, '\0') + mail);
    seeds.push_back(std::string(1, '\0') + "Content-Type: text/calendar\r\n\r\n" + calendar);
    // The stored form the holder writes: length, then the text.
    FuzzMailSource source(nullptr);
    MimePartLoad(source.GetRecord(), mail.data(), static_cast<int32_t>(mail.size()), 3);
    HDatabaseBuffer out;
    out.Allocate(4 + static_cast<int32_t>(mail.size()));
    source.Write(out);
    seeds.push_back(std::string(1, '\1') + std::string(reinterpret_cast<const char*>(out.GetData()),
                                                      static_cast<size_t>(out.GetLength())));
    seeds.push_back(std::string("\1\xff\xff\xff\xff", 5));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    if ((data[0] & 1) != 0) {
        ReadStoredSource(data + 1, size - 1);
    } else {
        ImportCalendarPart(std::string(reinterpret_cast<const char*>(data + 1), size - 1), data[0] / 2);
    }
    return 0;
}
