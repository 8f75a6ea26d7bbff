/*
 * Turns an alert record or loose values into the name and text of one file and hands it to the
 * alert queue. The public writers check their arguments first, build the text line by line through
 * the append helpers, clean the name parts with MakeAlertNamePart and finish in QueueFile. A
 * refused call therefore leaves no trace in the queue. Readers find fields by their position, so
 * the order of the append calls is the file format itself. The code keeps no state between calls.
 */
#include "QorinObject/Notify/HAlertWriters.h"

#include <cstring>

#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HValue.h"

namespace {

// One row of the table below. A row's position is its kind number, so rows can't be reordered or
// removed without changing what callers' numbers mean.
struct AlertKind {
    // Goes into the file name and doesn't depend on the sub-kind.
    const char* code;
    const char* action;
};

// Codes and action words of the internal kinds; the sub-kind words of
// kinds 1, 3, 5 and 12 are chosen in GetAlertKindWords. The import finds the
// kinds by these codes, so they are part of the file format.
constexpr AlertKind kKinds[kAlertKindCount] = {
    {"c", "create"},           {"m", "modify"},        {"d", "delete"},     {"a", "add"},
    {"ee", "event_entry"},     {"em", "event_modify"}, {"ex", "event_fix"}, {"ed", "event_delete"},
    {"et", "event_terminate"}, {"ra", "add"},          {"rm", "modify"},    {"rd", "delete"},
    {"rb", "delete"},          {"rf", "follow"},
};

// Second bytes of Shift_JIS run from 0x40 to 0xFC without 0x7F. Of the characters replaced in
// names, just "\" (0x5C) and "|" (0x7C) fall in this range; "/" (0x2F) lies below it and so can't
// be half of a character.
bool IsTrailByte(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// The parameter is unsigned on purpose: as a signed char, a byte from 0x80 up would be negative,
// pass the "< 0x20" test and be replaced, which would spoil double-byte text.
bool IsNameBreaker(unsigned char c) {
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '|':
        case '<':
        case '>':
            return true;
        default:
            return c < 0x20;
    }
}

// One field of a line: a CR or LF inside the text would end the line early
// and let the rest of the text stand as the following fields (a forged URL,
// date or event ID), so each is written as a space; a NUL is dropped.
void AppendField(HString& out, const char* text, int32_t length) {
    // A null text adds nothing here, but AppendTextLine still ends the line, so the fields after
    // it keep their positions.
    if (text == nullptr) return;
    // A negative length asks for the length up to the terminator. The string overload passes its
    // real length, so a NUL inside the text is seen and dropped instead of cutting the field
    // short.
    if (length < 0) length = static_cast<int32_t>(strlen(text));
    int32_t start = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        // Ordinary bytes are only counted and later copied as one run. Looking at single bytes is
        // enough, since CR, LF and NUL can't be the second byte of a Shift_JIS character. "a", CR,
        // LF, "b" comes out as "a", two spaces, "b".
        if (c != '\r' && c != '\n' && c != '\0') continue;
        out.AppendChars(text + start, i - start);
        if (c != '\0') out.AppendChar(' ');
        start = i + 1;
    }
    // The run after the last replaced byte, or the whole text when there was none.
    out.AppendChars(text + start, length - start);
}

void AppendTextLine(HString& out, const char* text) {
    AppendField(out, text, -1);
    out.AppendChar('\n');
}

void AppendTextLine(HString& out, const HBaseString& text) {
    AppendField(out, text.GetText(), text.GetLength());
    out.AppendChar('\n');
}

// Digits and a minus sign can't break a line, so numbers skip AppendField.
void AppendNumberLine(HString& out, int32_t number) {
    HString line;
    line.Format("%d\n", number);
    out += line;
}

// The text form of a value, copied at once: GetText answers a buffer that
// the next GetText of any value overwrites.
HString ValueText(const HValue& value) { return HString(value.GetText()); }

// Queues one file for every listed user (each once).
int32_t QueueFile(const HString& name, const HString& text, const HDWordArray& users) {
    HUniversalFileItem item;
    // Drops repeated IDs, which is why a user listed twice gets a single file.
    item.AddUsers(users);
    item.AddPart("vesk5");
    item.AddPart("data");
    item.AddPart("notify");
    item.SetName(name.GetText());
    // SetContent refuses length 0; that can't happen here because the callers' texts hold at least
    // their first line.
    item.SetContent(text.GetText(), text.GetLength());
    // The queue takes a copy, so the local item may end with this function. If a directory can't
    // be made, the exception passes through and the caller gets no result, though the item stays
    // queued.
    QueueAlertFile(item);
    return 1;
}

// With marker "NA", application "My/App" and ID "12:3" the name is "NA-My-App-12-3.msg". The
// cleaning can't be undone, so the exact values have to be read from the text, not from the name.
HString ExternalName(const char* marker, const char* application, const char* uniqueID) {
    HString name;
    name.Format("%s-%s-%s.msg", marker, MakeAlertNamePart(application).GetText(),
                MakeAlertNamePart(uniqueID).GetText());
    return name;
}

// Gives ten lines whatever the input: a null or empty field leaves an empty line and doesn't shift
// those after it.
HString NotifyAddText(const char* uniqueID, const char* application, int32_t type, int32_t delay,
                      const char* subject, const char* data, const char* creator, int32_t time,
                      const char* url) {
    HString text;
    AppendTextLine(text, "notify_add");
    AppendTextLine(text, uniqueID);
    AppendTextLine(text, application);
    AppendNumberLine(text, type);
    AppendNumberLine(text, delay);
    AppendTextLine(text, subject);
    AppendTextLine(text, data);
    AppendTextLine(text, creator);
    AppendNumberLine(text, time);
    AppendTextLine(text, url);
    return text;
}

HString NotifyDeleteText(const char* uniqueID, const char* application, int32_t time) {
    HString text;
    AppendTextLine(text, "notify_del");
    AppendTextLine(text, uniqueID);
    AppendTextLine(text, application);
    AppendNumberLine(text, time);
    return text;
}

}  // namespace

HString MakeAlertNamePart(const char* text) {
    HString out(text == nullptr ? "" : text);
    const int32_t length = out.GetLength();
    // Bytes are replaced one for one in place, so the length never changes; the extra byte is for
    // the terminator, and ReleaseBuffer gets the same length back.
    char* bytes = out.GetBuffer(length + 1);
    for (int32_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // A double-byte character keeps its second byte, which may be "\" or
        // "|". A lead byte whose follower is no second byte stands alone, so
        // that a "/" after it is still replaced and no name leaves its
        // directory.
        if (HIsLeadByte(c) && i + 1 < length &&
            IsTrailByte(static_cast<unsigned char>(bytes[i + 1]))) {
            // Together with the loop's own step this passes both bytes. The pair 0x95 0x5C stays
            // as it is, while in 0x95 0x2F the second byte is looked at on the next pass and
            // becomes "-".
            ++i;
            continue;
        }
        if (IsNameBreaker(c)) bytes[i] = '-';
    }
    out.ReleaseBuffer(length);
    return out;
}

// The outputs are set only after the kind has been accepted, and either pointer may be null when
// the caller needs just one word.
bool GetAlertKindWords(int32_t kind, int32_t subKind, const char** code, const char** action) {
    if (kind < 0 || kind >= kAlertKindCount) return false;
    const char* word = kKinds[kind].action;
    // Sub-kinds not named here keep the table's word: kind 1 gives "follow" for sub-kind 1 and
    // "modify" otherwise. Kind 12 ignores the table's word and falls back to "delete".
    switch (kind) {
        case 1:
            if (subKind == 1) word = "follow";
            break;
        case 3:
            if (subKind == 3) word = "out";
            break;
        case 5:
            if (subKind == 1) word = "event_follow";
            break;
        case 12:
            word = subKind == 2 ? "add" : subKind == 4 ? "modify" : "delete";
            break;
        default:
            break;
    }
    if (code != nullptr) *code = kKinds[kind].code;
    if (action != nullptr) *action = word;
    return true;
}

int32_t WriteAlertFile(int32_t kind, int32_t subKind, HAlertData* alert, const HDWordArray& users) {
    if (alert == nullptr || alert->GetKind() != HAlertData::kKindInternal) return 0;
    // The cast is valid only because GetKind was compared just above; keep that test first.
    auto* record = static_cast<HInternalAlertData*>(alert);
    if (record->id.IsEmpty() || record->application.IsEmpty() || users.GetSize() == 0) return 0;
    const char* code = nullptr;
    const char* action = nullptr;
    if (!GetAlertKindWords(kind, subKind, &code, &action)) return 0;

    const HString dbType = ValueText(record->dbType);
    const HString dbKey = ValueText(record->dbKey);
    HString text;
    AppendTextLine(text, action);
    AppendTextLine(text, record->application);
    AppendTextLine(text, dbType);
    AppendTextLine(text, dbKey);
    AppendTextLine(text, record->id);
    AppendNumberLine(text, record->creatorID);
    AppendTextLine(text, record->creator);
    AppendNumberLine(text, record->time);
    AppendNumberLine(text, record->modifierID);
    AppendTextLine(text, record->modifier);
    AppendNumberLine(text, record->modifiedTime);
    AppendTextLine(text, record->subject);
    AppendTextLine(text, record->data);
    AppendNumberLine(text, record->fileCount);
    AppendNumberLine(text, record->delay);
    AppendTextLine(text, record->url);
    // Each entry goes through the same field cleaning, so one entry stays exactly one line.
    HPosition pos = record->lines.GetHeadPosition();
    while (pos != nullptr) AppendTextLine(text, record->lines.GetNext(pos));

    // Cleaned copies serve the name alone; the text above holds the uncleaned application, key and
    // OID.
    const HString application = MakeAlertNamePart(record->application.GetText());
    const HString key = MakeAlertNamePart(dbKey.GetText());
    const HString oid = MakeAlertNamePart(record->id.GetText());
    HString name;
    // Leaving out an empty key avoids a doubled "-". Kind 0 with application "app", key "7" and
    // OID "42" gives "c-app-7-42.msg", and without a key "c-app-42.msg".
    if (key.IsEmpty()) {
        name.Format("%s-%s-%s.msg", code, application.GetText(), oid.GetText());
    } else {
        name.Format("%s-%s-%s-%s.msg", code, application.GetText(), key.GetText(), oid.GetText());
    }
    return QueueFile(name, text, users);
}

int32_t WriteExternalAlertFile(HAlertData* alert, const HDWordArray& users) {
    if (alert == nullptr || alert->id.IsEmpty() || alert->application.IsEmpty() ||
        users.GetSize() == 0) {
        return 0;
    }
    if (alert->GetKind() == HAlertData::kKindExternalAdd) {
        auto* record = static_cast<HExternalAddAlertData*>(alert);
        // A notice to add must have a URL; the delete branch doesn't ask for one and needs only
        // fields of the base record, so it has no cast.
        if (record->url.IsEmpty()) return 0;
        const HString text = NotifyAddText(record->id, record->application, record->type,
                                           record->delay, record->subject, record->data,
                                           record->creator, record->time, record->url);
        return QueueFile(ExternalName("NA", record->application, record->id), text, users);
    }
    if (alert->GetKind() == HAlertData::kKindExternalDelete) {
        const HString text = NotifyDeleteText(alert->id, alert->application, alert->time);
        return QueueFile(ExternalName("ND", alert->application, alert->id), text, users);
    }
    return 0;
}

// Only null pointers and an empty user list are refused. Subject, data and creator may be null and
// then become empty lines.
int32_t WriteNotifyAddFile(const char* uniqueID, const char* application, int32_t type,
                           int32_t delay, const char* subject, const char* data,
                           const char* creator, const int32_t& time, const char* url,
                           const HDWordArray& users) {
    if (uniqueID == nullptr || application == nullptr || url == nullptr || users.GetSize() == 0) {
        return 0;
    }
    const HString text =
        NotifyAddText(uniqueID, application, type, delay, subject, data, creator, time, url);
    return QueueFile(ExternalName("NA", application, uniqueID), text, users);
}

int32_t WriteNotifyDeleteFile(const char* uniqueID, const char* application, const int32_t& time,
                              const HDWordArray& users) {
    if (uniqueID == nullptr || application == nullptr || users.GetSize() == 0) return 0;
    const HString text = NotifyDeleteText(uniqueID, application, time);
    return QueueFile(ExternalName("ND", application, uniqueID), text, users);
}
