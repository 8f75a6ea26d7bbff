#ifndef QORINOBJECT_SCHEDULE_HVCALENDARREADER_H_
#define QORINOBJECT_SCHEDULE_HVCALENDARREADER_H_

// HVCalendarReader reads the vCalendar text of a received mail part (type
// "text/calendar") into an HVCalendarRecord, which then prefills the page
// for adding an event. Calling order: construct, Open, Parse, ExportRecord
// (as often as wanted). The reader owns its content lines and attendee
// names; the mail and its part belong to the mail's database.

#include <cstdint>
#include <memory>
#include <vector>

#include "QorinObject/Schedule/HVCalendar.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HMail;
class HMailPart;

// One parameter of a content line. The last parameter's value keeps the
// colon that ends the line's head ("VALUE=DATE:"), as the format has always
// been read; the values are tested by how they begin, so that still works.
struct HVCalendarParameter {
    HString name;
    HString value;
};

// One content line: its name (with the colon when it has no parameters),
// parameters, decoded value and the raw line as read, with its line end.
struct HVCalendarProperty {
    HString name;
    std::vector<HVCalendarParameter> parameters;
    HString value;
    bool hasValue = false;
    HString raw;
};

class HVCalendarReader {
public:
    // Transfer encodings of the part and of single lines.
    enum Encoding : int32_t { kEncodingNone = 0, kEncoding7bit, kEncodingBase64, kEncodingQP };

    HVCalendarReader();
    // Opens at once (see Open).
    HVCalendarReader(uint32_t userID, HMail* mail, int32_t partIndex);
    ~HVCalendarReader();
    HVCalendarReader(const HVCalendarReader&) = delete;
    HVCalendarReader& operator=(const HVCalendarReader&) = delete;

    // Binds the reader to the leaf part `partIndex` of the mail, stored in
    // the personal data of `userID`. 0 for user ID 0 (nothing changes); 1
    // when opened. HServerException 501 when the part is missing or not of
    // type "text/calendar", and, in a web request, when the user is not the
    // login user and the login user is no administrator: the mail's
    // location comes from the user ID, so any other ID would read another
    // user's mail.
    int32_t Open(uint32_t userID, HMail* mail, int32_t partIndex);
    // Reads the part: 1 when content lines were found inside a
    // BEGIN:VCALENDAR block, else 0 (the reader is then not parsed). Lines
    // may end in CR LF, LF or CR; a text whose line exceeds
    // kVCalendarLineMax or whose block exceeds kVCalendarPropertyMax lines
    // is refused as a whole (0).
    int32_t Parse();
    // Parse's steps after the part's body is decoded: `text` (length bytes)
    // as the decoded body of a part with the transfer encoding
    // `partEncoding`. Also for tests and fuzzing, without a part.
    int32_t ParseText(const char* text, int32_t length, Encoding partEncoding);
    // 0 unless opened and parsed; else fills the record from the values
    // read and answers 1. Attendee names are appended to the members as
    // C strings that live as long as this reader's parse.
    int32_t ExportRecord(HVCalendarRecord& record);

    // The attendee names (CN of each ATTENDEE, quoting removed).
    void CollectAttendeeNames();
    // The eight values from the content lines; a later line wins.
    void MapProperties();

    bool IsOpened() const { return m_opened != 0; }
    bool IsParsed() const { return m_parsed != 0; }
    const std::vector<HVCalendarProperty>& GetProperties() const { return m_properties; }
    const std::vector<HString>& GetAttendeeNames() const { return m_names; }
    const HValue& GetLoopCode() const { return m_loopCode; }
    const HValue& GetStart() const { return m_start; }
    const HValue& GetEnd() const { return m_end; }
    const HValue& GetLoopEnd() const { return m_loopEnd; }
    const HValue& GetClass() const { return m_class; }

private:
    void Clear();
    // Step 3: the taken lines of the calendar block; false when a limit is
    // exceeded.
    bool CutLines(const char* text, int32_t length);
    // Step 6: soft line breaks joined; false when a joined line is too long.
    bool JoinSoftBreaks(Encoding partEncoding);
    // Steps 7 and 8 for one line.
    static void SplitLine(HVCalendarProperty& property);

    int32_t m_opened = 0;
    int32_t m_parsed = 0;
    uint32_t m_userID = 0;
    HMail* m_mail = nullptr;
    HMailPart* m_part = nullptr;
    HValue m_loopCode;
    HValue m_loopEnd;
    HValue m_start;
    HValue m_end;
    HValue m_eventWord;
    HValue m_summary;
    HValue m_description;
    HValue m_class;
    std::vector<HVCalendarProperty> m_properties;
    std::vector<HString> m_names;
};

#endif  // QORINOBJECT_SCHEDULE_HVCALENDARREADER_H_
