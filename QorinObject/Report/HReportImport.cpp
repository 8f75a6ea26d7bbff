/*
 * Reads one record of text columns into a report. ImportReportRecord takes the columns strictly in
 * order through a single Cursor, so one column read too many or too few shifts all that follow.
 * All parsing and every refusal by return code come before the login user's draft is reset; from
 * there on failures are exceptions. Companies and members wait in local lists, because
 * AddReportCompany and AddReportMember look the report up by the ID that CreateReport gives.
 */
#include "QorinObject/Report/HReportImport.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QorinObject/Address/HAddressImport.h"
#include "QorinObject/Address/HAddressReportLinks.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HFieldParsers.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"

using namespace report_int;

namespace {

constexpr int32_t kUnknownCompanyKey = 16712;
constexpr int32_t kRefused = 10103;

// A company or member as the record names it: the card or user ID (0 when
// none matched) and the name.
struct Entry {
    uint32_t id = 0;
    HValue name;
};

// The record's fields, trimmed, consumed from the front; absent once the
// list runs out.
class Cursor {
public:
    // Copies the fields, so the cursor does not depend on the record afterwards.
    explicit Cursor(const HStringList& record) {
        HPosition position = record.GetHeadPosition();
        while (position != nullptr) {
            HString field = record.GetNext(position);
            field.TrimLeft();
            field.TrimRight();
            m_fields.emplace_back(field.GetText(), static_cast<size_t>(field.GetLength()));
        }
    }
    bool Next(std::string& out) {
        // At the end of the record the caller's string keeps its old content. Code that reuses a
        // string for several columns must test the answer, as the date and time columns do.
        if (m_next >= m_fields.size()) return false;
        out = m_fields[m_next++];
        return true;
    }
    std::string NextOrEmpty() {
        std::string text;
        Next(text);
        return text;
    }

private:
    std::vector<std::string> m_fields;
    size_t m_next = 0;
};

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// The non-empty trimmed pieces of a ';'-separated list.
std::vector<std::string> Pieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The bound includes the end of the text, where a last empty piece is read and dropped. For
    // "a;b" the start goes 0, 2, 4 and the loop ends; "a; ;b;" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = Trimmed(text.substr(start, end - start));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        start = end + 1;
    }
    return pieces;
}

void Add(HProperties& values, const char* name, const std::string& text) {
    values.Add(name)->value.SetChars(text.c_str(), static_cast<int32_t>(text.size()));
}

void ReadPropertyField(Cursor& fields, const char* name, HProperties& values) {
    std::string text;
    // A column missing at the end adds no property, while a present but empty one adds an empty
    // value.
    if (fields.Next(text)) Add(values, name, text);
}

void ReadItemField(Cursor& fields, uint32_t itemID, HProperties& values) {
    char name[16];
    // Item 42 becomes the property "42". The longest result, a minus sign and ten digits, fits the
    // buffer with its terminator.
    std::snprintf(name, sizeof name, "%d", static_cast<int32_t>(itemID));
    ReadPropertyField(fields, name, values);
}

// "key/name" pieces; a key names a card by its sign, whose "LongName" then
// replaces the name. 0 when a key names no card (nothing is kept then).
int32_t ReadCompanyListField(Cursor& fields, std::vector<Entry>& entries) {
    std::string text;
    if (!fields.Next(text)) return 1;
    for (const std::string& piece : Pieces(text)) {
        // Only the first slash separates: "A1/North/East" has the key "A1" and the name
        // "North/East". Without a slash the whole piece is the key; "/North" has no key and keeps
        // the name with ID 0.
        const size_t slash = piece.find('/');
        const std::string key = piece.substr(0, slash);
        Entry entry;
        entry.name = HValue(slash == std::string::npos ? "" : piece.substr(slash + 1).c_str());
        if (!key.empty()) {
            // The key as written: a key typed without its leading zeros
            // does not find the card.
            HObject* card = FindAddressByKey(key.c_str(), false);
            // Entries read before this one stay in the vector; the caller gives up the whole
            // record, so they are not used.
            if (card == nullptr) return 0;
            entry.id = card->GetOID();
            entry.name = card->GetValue("LongName");
        }
        entries.push_back(entry);
    }
    return 1;
}

void ReadMemberListField(Cursor& fields, std::vector<Entry>& entries) {
    std::string text;
    if (!fields.Next(text)) return;
    for (const std::string& piece : Pieces(text)) {
        Entry entry;
        // A name that matches a user is replaced by the stored one. An unmatched name is kept with
        // ID 0 and still becomes a member.
        if (HObject* user = FindUserByName(piece.c_str())) {
            entry.id = user->GetOID();
            entry.name = user->GetValue("Name");
        } else {
            entry.name = HValue(piece.c_str());
        }
        entries.push_back(entry);
    }
}

void ReadUserListField(Cursor& fields, HProperties& values, const char* name) {
    std::string text;
    if (!fields.Next(text)) return;
    for (const std::string& piece : Pieces(text)) {
        // Unlike members, names that match no user are dropped, since the property carries nothing
        // but the user ID. Each match adds one more property of the same name.
        if (HObject* user = FindUserByName(piece.c_str())) {
            values.Add(name)->value.SetInt(static_cast<int32_t>(user->GetOID()));
        }
    }
}

// "Y/M/D h:m[:s]" as the time stamp of that local time; empty otherwise.
HValue ReadTimeOfWriting(const std::string& text) {
    HValue time;
    HDateTime when;
    int32_t stamp = 0;
    if (ParseDateTimeText(HString(text.c_str()), when) &&
        HMakeTime(stamp, when.date.year, when.date.month, when.date.day, when.time.hour,
                  when.time.minute, when.time.second) != 0) {
        time.SetTimeStamp(stamp);
    }
    return time;
}

HObject* ReportOrMissing(uint32_t reportID) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) throw HServerException(501);
    return report;
}

HObject* AppendEntry(HObject* report, const char* list) {
    HObject* set = GetOrCreateChild(report, list, HTYPE_COLLECTION, "List");
    HObject* entry = NewObjectOfClass("Object", set);
    HCollection* collection = static_cast<HCollection*>(set->QueryType(HTYPE_COLLECTION));
    // The list is created on first use; an entry that cannot be made or added raises 502, so
    // callers get a usable one.
    if (entry == nullptr || collection == nullptr || collection->Add(entry) == 0) {
        throw HServerException(502);
    }
    return entry;
}

bool IsEmptyName(const HValue& name) {
    // Covers both a value that is not set and one holding an empty string.
    return name.IsEmpty() || *name.GetText() == '\0';
}

}  // namespace

void AddReportCompany(uint32_t reportID, uint32_t cardID, const HValue& name) {
    if (IsEmptyName(name)) throw HServerException(10204);
    HObject* report = ReportOrMissing(reportID);
    const HDate date = report->GetValue("SetDate").GetDate();
    // The date is needed for the card link below. Testing it before AppendEntry means a refused
    // company leaves no entry behind.
    if (date.IsValid() == 0) throw HServerException(10401);
    HObject* entry = AppendEntry(report, "Companies");
    entry->SetValue("CID", IntValue(cardID));
    entry->SetValue("Name", name);
    // A company known only by name has card ID 0 and gets an entry but no link.
    if (cardID != 0) AddAddressReportLink(cardID, date, reportID);
}

void AddReportMember(uint32_t reportID, uint32_t userID, const HValue& name) {
    if (IsEmptyName(name)) throw HServerException(10204);
    HObject* entry = AppendEntry(ReportOrMissing(reportID), "Members");
    entry->SetValue("UID", IntValue(userID));
    entry->SetValue("Name", name);
}

int32_t ImportReportRecord(const HStringList& record, int32_t flag) {
    if (flag == 0) return -1;
    Cursor fields(record);
    HProperties values;
    const std::string subject = fields.NextOrEmpty();
    const std::string writerName = fields.NextOrEmpty();
    HObject* writer = FindUserByName(writerName.c_str());
    // An unmatched writer has ID 0, which differs from any logged-in user's ID, so from a page
    // only a report manager can import such a record. The name as written still goes to
    // CreateReport.
    const uint32_t writerID = writer == nullptr ? 0 : writer->GetOID();
    // Only a report manager writes reports in another user's name.
    if (IsFromPage() && (LoginUserID() == 0 || (writerID != LoginUserID() && !IsReportManager()))) {
        return kRefused;
    }
    ReadPropertyField(fields, "Group", values);
    const HValue time = ReadTimeOfWriting(fields.NextOrEmpty());
    std::vector<Entry> companies;
    if (ReadCompanyListField(fields, companies) == 0) return kUnknownCompanyKey;
    std::string partner;
    // While "Partner" is disabled its column is not read at all: the field after the companies is
    // then taken as the members.
    if (!IsFixedFieldDisabled("Partner")) fields.Next(partner);
    std::vector<Entry> members;
    ReadMemberListField(fields, members);
    if (members.empty()) return 10204;
    HDate date;
    std::string text;
    // A failed parse puts a fresh HDate back, so no half-read date reaches the draft.
    if (fields.Next(text) && !ParseDateText(HString(text.c_str()), date)) date = HDate();
    HTime start;
    HTime end;
    // The same rule as for the partner: with "Time" disabled, the first form item's column follows
    // the date directly.
    if (!IsFixedFieldDisabled("Time")) {
        if (fields.Next(text)) ParseTimeText(HString(text.c_str()), start);
        if (fields.Next(text)) ParseTimeText(HString(text.c_str()), end);
    }
    for (HObject* item : FormItems()) {
        // File items have no column. Disabled items still have one, since only the type is tested
        // here.
        if (!IsFileItem(item)) ReadItemField(fields, item->GetOID(), values);
    }
    // The mark is any text at all, so "0" makes the report private as well.
    const bool isPrivate = !fields.NextOrEmpty().empty();
    ReadUserListField(fields, values, "Notify");

    // Resetting comes first, so nothing left in the user's draft mixes with the record.
    ResetDraftReport();
    SetDraftNotify(values);
    // An import brings no uploaded files, so the draft gets an empty set of parts.
    HMultiPart noParts;
    SetDraftFromInput(subject.c_str(), partner.c_str(), date, start, end, values, noParts);
    ValidateDraftReport(false);
    const uint32_t reportID = CreateReport(writerID, writerName.c_str(), time, isPrivate);
    // The report exists from here on; an exception while attaching does not take it back.
    for (const Entry& company : companies) AddReportCompany(reportID, company.id, company.name);
    for (const Entry& member : members) AddReportMember(reportID, member.id, member.name);
    return 0;
}
