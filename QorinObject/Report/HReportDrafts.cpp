/*
 * Fills, checks and stores the login user's report drafts. One working draft hangs below the
 * personal report root; it is filled from defaults, a report, page input or a saved draft, then
 * validated and saved. A first save moves the working object itself into the set of saved drafts,
 * while later saves copy its contents into the saved one, found through "rDID". "Modify" marks a
 * notify list that page input must no longer rebuild. Attached files belong to file entries, whose
 * IDs name the data files, so entries, form items and queued file actions have to change together.
 */
#include "QorinObject/Report/HReportDrafts.h"

#include <vector>

#include "QorinObject/Report/HReportInt.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HDataPath.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

using namespace report_int;

namespace {

constexpr int32_t kRelationMap = 4;

// What a reset removes besides lists, files and form items. A new value that belongs to one
// draft's contents must be added here, or it shows up in the next draft. "rDID" is among them, so
// a reset also cuts the link to the saved draft.
const char* const kResetValues[] = {"Group", "SetTime", "EndTime", "Private", "Modify", "CGID",
                                    "EID",   "Date",    "rDID",    "Subject", "Partner",
                                    "SetDate"};

void CopyValue(HObject* source, HObject* target, const char* name) {
    const HValue& value = source->GetValue(name);
    if (value.IsEmpty()) {
        // An empty source clears the target, so a draft that is filled again keeps no value from
        // its former contents.
        target->RemoveValue(name);
    } else {
        target->SetValue(name, HValue(value));
    }
}

void SetOrRemove(HObject* target, const char* name, const HValue& value) {
    if (value.IsEmpty()) {
        target->RemoveValue(name);
    } else {
        target->SetValue(name, value);
    }
}

const HValue& RequestValue(HProperties& values, const char* name) {
    HProperty* item = values.Find(name, nullptr);
    return item == nullptr ? HValue::Empty : item->value;
}

// Every non-empty value of the entries of that name (no case), in order.
std::vector<HValue> EntriesNamed(HProperties& values, const char* name) {
    std::vector<HValue> out;
    for (HPosition pos = values.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = values.GetNext(pos);
        if (item->name.CompareNoCase(name, -1) == 0 && !item->value.IsEmpty()) {
            out.push_back(item->value);
        }
    }
    return out;
}

HValue RequestDate() {
    HValue date;
    date.SetDate(RequestTime().GetDate());
    return date;
}

// An empty result means that no path could be formed; callers test for it before they queue a file
// action.
HString PersonalFile(uint32_t entryID) {
    HDataPath path;
    if (!path.SetWithIDs("Personal", static_cast<int32_t>(LoginUserID()),
                         static_cast<int32_t>(entryID))) {
        path.SetLength(0);
    }
    return path;
}

// Drops the draft file entry with its queued data-file deletion.
void DropDraftFile(HObject* draft, uint32_t entryID) {
    // An item without a file reads as entry 0, and an item can hold a number that is no file entry
    // of this draft. Neither may delete a data file, as the files of all the user's drafts share
    // one ID space below "Personal".
    if (FindFileEntry(draft, entryID) == nullptr) return;
    DeletePersonalFile(entryID);
    RemoveFileEntry(draft, entryID);
}

void EmptyList(HObject* owner, const char* name) {
    if (HVector* list = AsVector(owner->GetObject(name))) list->RemoveAll();
}

// Runs for the first save and for each update, so CTime and MTime both hold the time of the latest
// save.
void StampSavedDraft(HObject* draft) {
    const HValue uid = IntValue(LoginUserID());
    const HValue name = LoginUserName();
    const HValue now = RequestTime();
    draft->SetValue("Creator", name);
    draft->SetValue("UID", uid);
    draft->SetValue("CTime", now);
    draft->SetValue("Modifier", name);
    draft->SetValue("MID", uid);
    draft->SetValue("MTime", now);
    draft->SetValue("DraftReport", HValue(1));
}

// The schedule event a draft is about; 16720 when it is gone, 16722 when a
// report was written for it already.
void CheckDraftEvent(HObject* draft, uint32_t eventID) {
    HValue date;
    // Events are found by day and ID together, so "Date" must accompany "EID" in a draft. This is
    // the event's day; the report's own day is "SetDate".
    date.SetDate(draft->GetValue("Date").GetDate());
    HObject* event = FindCalendarEvent(GetSharedCalendarMap(), date, eventID);
    if (event == nullptr) throw HQorinException(16720);
    if (!event->GetValue("ReportID").IsEmpty()) throw HQorinException(16722);
}

bool IsValidTime(const HTime& t) {
    // 24:00:00.00 is accepted as the end of a day, while 24:00:01 is not.
    if (t.hour == 24) return t.minute == 0 && t.second == 0 && t.hundredths == 0;
    return t.hour <= 23 && t.minute <= 59 && t.second <= 59 && t.hundredths <= 99;
}

// Tells a time left out from a wrong one: 255 in all four fields is unset, but 255:30:00.00 is
// neither unset nor valid and is refused by ValidateDraftReport.
bool IsUnsetTime(const HTime& t) {
    return t.hour == 255 && t.minute == 255 && t.second == 255 && t.hundredths == 255;
}

}  // namespace

// The working draft is made on demand. After SaveDraftReport has detached it, the next call
// returns a new object, so a pointer from before the save then means the saved draft.
HObject* GetDraftReport() {
    return GetOrCreateChild(GetPersonalReportRoot(), "Draft", HTYPE_RECORD, "Report");
}

// Works on the working draft and on saved ones alike. The lists are emptied but stay in place,
// while the single values are removed.
void ResetReportContents(HObject* draft) {
    if (HCollection* files = AsCollection(draft->GetObject("Files"))) {
        std::vector<uint32_t> ids;
        for (HIterator* it = files->GetIterator(); it != nullptr && it->HasNext();) {
            // The IDs name the data files and must be read before RemoveAll drops the entries;
            // afterwards nothing would tell which files to delete.
            if (HObject* entry = it->GetNext()) ids.push_back(entry->GetOID());
        }
        for (uint32_t id : ids) DeletePersonalFile(id);
        files->RemoveAll();
    }
    for (const char* name : {"Companies", "Members", "Notify"}) EmptyList(draft, name);
    for (const char* name : kResetValues) draft->RemoveValue(name);
    // A draft has two stores: named values on the object, and form items by item ID in its record
    // part. This clears the second.
    RequireRecord(draft)->RemoveAllItems();
}

void ResetDraftReport() { ResetReportContents(GetDraftReport()); }

// With card users 3, 5 and 8, login user 5 and a list that already holds 3, the list becomes 3, 8.
// A missing list or card changes nothing, so callers must create the list first.
void AddCompanyUsersToNotify(HObject* notifyList, HObject* card) {
    HVector* notify = AsVector(notifyList);
    if (notify == nullptr || card == nullptr) return;
    const uint32_t self = LoginUserID();
    for (uint32_t user : IDsOf(CardUsers(card))) {
        if (user != self) AddOnce(notify, user);
    }
}

void InitDraftReport(uint32_t cardID) {
    HObject* draft = GetDraftReport();
    ResetReportContents(draft);
    if (cardID != 0) {
        // Three cases: an ID without a card is listed but notifies nobody, a readable card is
        // listed and its users are added, and an unreadable card leaves the draft as if cardID
        // were 0.
        HObject* card = FindCard(cardID);
        // A card of a book the user may not read is not named at all.
        if (card == nullptr || FindReadableCard(cardID) != nullptr) {
            AddOnce(ValueList(draft, "Companies"), cardID);
        }
        if (card != nullptr && FindReadableCard(cardID) != nullptr) {
            AddCompanyUsersToNotify(GetOrCreateChild(draft, "Notify", HTYPE_VECTOR, "Items"), card);
        }
    }
    AddOnce(ValueList(draft, "Members"), LoginUserID());
    draft->SetValue("SetDate", RequestDate());
    HRecord* record = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        // Disabled items get no entry at all. SetDraftFromInput and ValidateDraftReport test for
        // that with HasItem and pass over them.
        if (!IsItemDisabled(item)) record->SetItem(item->GetOID(), HValue(item->GetValue("Default")));
    }
}

// A missing report gives a plain new draft instead of an error. With allItems, items disabled in
// the form since the report was written come along too, and their presence in the record keeps
// them open to later input.
void InitDraftFromReport(uint32_t reportID, bool allItems) {
    HObject* report = FindReport(reportID);
    if (report == nullptr) {
        InitDraftReport(0);
        return;
    }
    // The draft copies the report's contents and files: a private report
    // must not be opened this way by somebody who may not read it.
    if (IsFromPage() && !IsReadableReport(report)) throw HServerException(10103);
    // The old contents are lost from here on. The rights check stands before it, so a refused call
    // leaves the working draft and its files as they were.
    HObject* draft = GetDraftReport();
    ResetReportContents(draft);
    CopyValue(report, draft, "Subject");
    HVector* companies = ValueList(draft, "Companies");
    // The report holds companies and members as entries with "CID" or "UID", the draft as plain ID
    // lists. IDs whose card or user is gone are left out.
    if (HCollection* list = AsCollection(report->GetObject("Companies"))) {
        for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* entry = it->GetNext();
            const uint32_t cid = entry == nullptr ? 0 : entry->GetValue("CID").GetDWord();
            if (FindCard(cid) != nullptr) AddOnce(companies, cid);
        }
    }
    if (!IsFixedFieldDisabled("Partner")) CopyValue(report, draft, "Partner");
    HVector* members = ValueList(draft, "Members");
    if (HCollection* list = AsCollection(report->GetObject("Members"))) {
        for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* entry = it->GetNext();
            const uint32_t uid = entry == nullptr ? 0 : entry->GetValue("UID").GetDWord();
            if (FindUser(uid) != nullptr) AddOnce(members, uid);
        }
    }
    CopyValue(report, draft, "SetDate");
    if (!IsFixedFieldDisabled("Time")) {
        CopyValue(report, draft, "SetTime");
        CopyValue(report, draft, "EndTime");
    }
    HRecord* source = RequireRecord(report);
    HRecord* target = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        if (!allItems && IsItemDisabled(item)) continue;
        const uint32_t itemID = item->GetOID();
        if (!IsFileItem(item)) {
            target->SetItem(itemID, HValue(source->GetItem(itemID)));
            continue;
        }
        // A file item's value is the ID of a file entry, so it cannot be copied as it is. If the
        // report's entry 70 is copied and the new entry gets ID 12, the data file goes from
        // "Report" 70 to the user's "Personal" 12 and the draft's item holds 12.
        const uint32_t entryID = source->GetItem(itemID).GetDWord();
        HObject* entry = FindFileEntry(report, entryID);
        if (entry == nullptr) continue;
        HObject* copy = NewFileEntry(FilesOf(draft), HValue(entry->GetValue("FileName")));
        copy->SetValue("Size", HValue(GetDataFileSizeByIDs("Report", static_cast<int32_t>(entryID), 0)));
        RegisterDataFileTransfer(FileActions(), "Report", static_cast<int32_t>(entryID), 0,
                                 "Personal", static_cast<int32_t>(LoginUserID()),
                                 static_cast<int32_t>(copy->GetOID()), false);
        target->SetItem(itemID, IntValue(copy->GetOID()));
    }
    HVector* notify = ValueList(draft, "Notify");
    for (uint32_t uid : IDsOf(AsVector(report->GetObject("Notify")))) {
        if (FindUser(uid) != nullptr) AddOnce(notify, uid);
    }
    // Without this mark the next SetDraftFromInput would throw away the report's notify list and
    // build one from members and companies.
    draft->SetValue("Modify", HValue(1));
    CopyValue(report, draft, "Private");
    if (report->GetValue("UID").GetDWord() == LoginUserID()) CopyValue(report, draft, "Group");
}

// Stores the input without judging dates, times or required fields; ValidateDraftReport does that
// afterwards on the stored draft. Fields disabled in the form are left as they are, whatever the
// page sent.
void SetDraftFromInput(const char* subject, const char* partner, const HDate& date,
                       const HTime& start, const HTime& end, HProperties& values,
                       HMultiPart& parts) {
    HObject* draft = GetDraftReport();
    draft->SetValue("Subject", HValue(subject == nullptr ? "" : subject));
    if (!IsFixedFieldDisabled("Partner")) {
        draft->SetValue("Partner", HValue(partner == nullptr ? "" : partner));
    }
    HValue dateValue;
    dateValue.SetDate(date);
    draft->SetValue("SetDate", dateValue);
    if (!IsFixedFieldDisabled("Time")) {
        HValue startValue, endValue;
        startValue.SetTime(start);
        endValue.SetTime(end);
        draft->SetValue("SetTime", startValue);
        draft->SetValue("EndTime", endValue);
    }
    // While "Modify" is empty, the notify list follows the input: it is emptied and rebuilt from
    // the members and the companies' users, without the login user. Once the mark is set, the list
    // stays untouched here.
    const bool automatic = draft->GetValue("Modify").IsEmpty();
    const uint32_t self = LoginUserID();
    HVector* notify = ValueList(draft, "Notify");
    if (automatic) notify->RemoveAll();

    HVector* members = ValueList(draft, "Members");
    members->RemoveAll();
    for (const HValue& value : EntriesNamed(values, "Member")) {
        const uint32_t uid = value.GetDWord();
        if (FindUser(uid) == nullptr) continue;
        AddOnce(members, uid);
        if (automatic && uid != self) AddOnce(notify, uid);
    }
    HVector* companies = ValueList(draft, "Companies");
    companies->RemoveAll();
    for (const HValue& value : EntriesNamed(values, "Company")) {
        const uint32_t cid = value.GetDWord();
        // Posted IDs are checked again, so a card that is gone or that the user may not read drops
        // out of the draft.
        HObject* card = FindReadableCard(cid);
        if (card == nullptr) continue;
        AddOnce(companies, cid);
        if (automatic) AddCompanyUsersToNotify(draft->GetObject("Notify"), card);
    }

    GetPersonalFilePath();
    HRecord* record = RequireRecord(draft);
    // Removals run before the uploads, so an item that is both removed and uploaded ends up with
    // the new file.
    for (const HValue& value : EntriesNamed(values, "Remove")) {
        const uint32_t itemID = value.GetDWord();
        // The item holds the link to its file entry, so the ID has to be read before the item is
        // removed.
        const uint32_t entryID = record->GetItem(itemID).GetDWord();
        record->RemoveItem(itemID);
        DropDraftFile(draft, entryID);
    }
    for (HObject* item : FormItems()) {
        const uint32_t itemID = item->GetOID();
        // A disabled item still takes input when the draft already holds it, for example after a
        // copy with allItems.
        if (IsItemDisabled(item) && record->HasItem(itemID) == 0) continue;
        HString name;
        // The page names each form field by the item ID in decimal, so item 15 is read from field
        // "15". For items other than files, a field that was not sent is stored as empty.
        name.Format("%d", static_cast<int32_t>(itemID));
        if (!IsFileItem(item)) {
            record->SetItem(itemID, HValue(RequestValue(values, name.GetText())));
            continue;
        }
        HFileItem* part = parts.Find(name.GetText(), nullptr);
        // No upload means that the present file stays; dropping it takes a "Remove" entry.
        if (part == nullptr) continue;
        if (!record->GetItem(itemID).IsEmpty()) {
            DropDraftFile(draft, record->GetItem(itemID).GetDWord());
            record->RemoveItem(itemID);
        }
        HObject* entry = NewFileEntry(FilesOf(draft), HValue(part->value));
        entry->SetValue("Size", HValue(part->size));
        // The path contains the new entry's ID, so the entry must exist before the file can be
        // created. The item is set last, once the file action has been accepted.
        const HString path = PersonalFile(entry->GetOID());
        if (path.IsEmpty() || !FileActions().Create(part, path.GetText())) {
            throw HServerException(201);
        }
        record->SetItem(itemID, IntValue(entry->GetOID()));
    }
    for (const char* name : {"Group", "CGID", "Private"}) {
        // A field missing from the request clears the stored value, so leaving out "Private" makes
        // the draft non-private.
        SetOrRemove(draft, name, RequestValue(values, name));
    }
}

// Reads the stored draft, so the input must have been set before. The first failure throws: 10204
// for something required but missing, 10401 for the date, 10404 for the times.
void ValidateDraftReport(bool membersRequired) {
    HObject* draft = GetDraftReport();
    if (draft->GetValue("Subject").IsEmpty()) throw HServerException(10204);
    HVector* members = AsVector(draft->GetObject("Members"));
    if (membersRequired && (members == nullptr || members->IsEmpty())) {
        throw HServerException(10204);
    }
    if (draft->GetValue("SetDate").GetDate().IsValid() == 0) throw HServerException(10401);
    HObject* form = GetReportForm();
    HObject* partner = form->GetObject("Partner");
    if (partner != nullptr && partner->GetValue("Disable").IsEmpty() &&
        !partner->GetValue("Necessary").IsEmpty() && draft->GetValue("Partner").IsEmpty()) {
        throw HServerException(10204);
    }
    HObject* time = form->GetObject("Time");
    // A form without a "Time" entry counts as having the field enabled but not required, whereas a
    // missing "Partner" entry skips that check altogether.
    if (time == nullptr || time->GetValue("Disable").IsEmpty()) {
        const HTime start = draft->GetValue("SetTime").GetTime();
        const HTime end = draft->GetValue("EndTime").GetTime();
        const bool startValid = IsValidTime(start);
        const bool endValid = IsValidTime(end);
        if (!IsUnsetTime(start) && !startValid) throw HServerException(10404);
        if (!IsUnsetTime(end) && !endValid) throw HServerException(10404);
        // The order is checked when both times are given. 09:00 to 09:00 passes, 18:00 to 09:00
        // does not, and one time alone is accepted.
        if (startValid && endValid && start.Compare(end) > 0) throw HServerException(10404);
        // Each time is either valid or unset by now, so this means that both are unset. One of the
        // two is enough for a required time.
        if (time != nullptr && !time->GetValue("Necessary").IsEmpty() && !startValid &&
            !endValid) {
            throw HServerException(10204);
        }
    }
    HRecord* record = RequireRecord(draft);
    for (HObject* item : FormItems()) {
        if (IsFileItem(item)) continue;
        const uint32_t itemID = item->GetOID();
        if (IsItemDisabled(item) && record->HasItem(itemID) == 0) continue;
        if (item->GetValue("Necessary").IsEmpty()) continue;
        if (record->GetItem(itemID).IsEmpty()) throw HServerException(10204);
    }
}

void SetDraftNotify(HProperties& values) {
    HObject* draft = GetDraftReport();
    HVector* notify = ValueList(draft, "Notify");
    notify->RemoveAll();
    for (const HValue& value : EntriesNamed(values, "Notify")) AddOnce(notify, value.GetDWord());
    // Set for an empty list as well, so the choice to notify nobody survives the next input.
    draft->SetValue("Modify", HValue(1));
}

void AddDraftCompany(const HValue& cardID) {
    if (cardID.IsEmpty()) return;
    HObject* draft = GetDraftReport();
    HVector* companies = ValueList(draft, "Companies");
    const uint32_t cid = cardID.GetDWord();
    // A company already listed ends the call before the notify step, so users taken off the list
    // by hand are not brought back by adding the same card again.
    if (Holds(companies, cid)) return;
    HObject* card = FindCard(cid);
    // A card of a book the user may not read is not named at all.
    if (card != nullptr && FindReadableCard(cid) == nullptr) return;
    AddOnce(companies, cid);
    if (card != nullptr) AddCompanyUsersToNotify(GetOrCreateChild(draft, "Notify", HTYPE_VECTOR, "Items"), card);
}

// True when at least one of the listed cards has the user; IDs whose card is gone are passed over.
bool IsUserOfCompanies(uint32_t userID, HObject* cardIDs) {
    for (uint32_t cid : IDsOf(AsVector(cardIDs))) {
        HObject* card = FindCard(cid);
        if (card != nullptr && Holds(AsVector(card->GetObject("Users")), userID)) return true;
    }
    return false;
}

void RemoveDraftCompany(uint32_t cardID) {
    HObject* card = FindCard(cardID);
    HVector* users = card == nullptr ? nullptr : AsVector(card->GetObject("Users"));
    if (users == nullptr) return;
    HObject* draft = GetDraftReport();
    // Must come before the loop: with the card still listed, IsUserOfCompanies would find each of
    // its users there and nobody would leave the notify list.
    ValueList(draft, "Companies")->RemoveEqual(IntValue(cardID));
    HVector* members = ValueList(draft, "Members");
    HVector* notify = ValueList(draft, "Notify");
    for (uint32_t uid : IDsOf(users)) {
        // A user stays while another reason remains. If the card has users 3, 5 and 8, 3 is a
        // member and 5 belongs to another listed card, only 8 is removed.
        if (Holds(members, uid) || IsUserOfCompanies(uid, draft->GetObject("Companies"))) continue;
        notify->RemoveEqual(IntValue(uid));
    }
}

// Copies between two drafts of the login user, which must be different objects, since the target's
// lists are emptied before the source's are read. With copyFiles the source keeps its files.
// Without it they move to the target and the source loses their entries, so the source has to be
// reset afterwards, as UpdateSavedDraft does.
void CopyReportContents(HObject* source, HObject* target, bool copyFiles) {
    HRecord* from = AsRecord(source);
    HRecord* to = AsRecord(target);
    // Both sides are checked before the first change, so this error leaves the target as it was.
    if (from == nullptr || to == nullptr) throw HServerException(501);
    CopyValue(source, target, "Subject");
    if (IsFixedFieldDisabled("Partner")) {
        target->RemoveValue("Partner");
    } else {
        CopyValue(source, target, "Partner");
    }
    CopyValue(source, target, "SetDate");
    for (const char* name : {"SetTime", "EndTime"}) {
        if (IsFixedFieldDisabled("Time")) {
            target->RemoveValue(name);
        } else {
            CopyValue(source, target, name);
        }
    }
    for (const char* name : {"Members", "Notify"}) {
        HVector* list = ValueList(target, name);
        list->RemoveAll();
        for (uint32_t uid : IDsOf(AsVector(source->GetObject(name)))) {
            if (FindUser(uid) != nullptr) AddOnce(list, uid);
        }
    }
    // The copied list counts as chosen, even if the source's was built automatically; page input
    // will not rebuild it.
    target->SetValue("Modify", HValue(1));
    HVector* companies = ValueList(target, "Companies");
    companies->RemoveAll();
    for (uint32_t cid : IDsOf(AsVector(source->GetObject("Companies")))) {
        if (FindCard(cid) != nullptr) AddOnce(companies, cid);
    }
    if (HCollection* files = AsCollection(target->GetObject("Files"))) {
        std::vector<uint32_t> ids;
        for (HIterator* it = files->GetIterator(); it != nullptr && it->HasNext();) {
            if (HObject* entry = it->GetNext()) ids.push_back(entry->GetOID());
        }
        // The target's former files go first, before new entries are added to the same collection;
        // later, this loop would delete the files just copied.
        for (uint32_t id : ids) DeletePersonalFile(id);
        files->RemoveAll();
    }
    for (HObject* item : FormItems()) {
        if (IsItemDisabled(item)) continue;
        const uint32_t itemID = item->GetOID();
        if (!IsFileItem(item)) {
            to->SetItem(itemID, HValue(from->GetItem(itemID)));
            continue;
        }
        const uint32_t sourceID = from->GetItem(itemID).GetDWord();
        HObject* entry = FindFileEntry(source, sourceID);
        if (entry == nullptr) {
            // The target's item may still hold the ID of an entry deleted above, so it is removed
            // and not merely skipped.
            to->RemoveItem(itemID);
            continue;
        }
        HObject* copy = NewFileEntry(FilesOf(target), HValue(entry->GetValue("FileName")));
        // Measured on the source's data file, because the copy has none of its own at this point.
        copy->SetValue("Size", HValue(GetDataFileSizeByIDs("Personal", static_cast<int32_t>(LoginUserID()),
                                                           static_cast<int32_t>(sourceID))));
        if (copyFiles) {
            RegisterDataFileTransfer(FileActions(), "Personal", static_cast<int32_t>(LoginUserID()),
                                     static_cast<int32_t>(sourceID), nullptr,
                                     static_cast<int32_t>(LoginUserID()),
                                     static_cast<int32_t>(copy->GetOID()), false);
        } else {
            const HString fromPath = PersonalFile(sourceID);
            const HString toPath = PersonalFile(copy->GetOID());
            if (!fromPath.IsEmpty() && !toPath.IsEmpty()) {
                FileActions().Move(fromPath.GetText(), toPath.GetText());
            }
            // The moved file no longer belongs to the source. If the entry stayed, the reset that
            // follows in UpdateSavedDraft would also ask for deletion of the file under its old
            // ID.
            RemoveFileEntry(source, sourceID);
        }
        to->SetItem(itemID, IntValue(copy->GetOID()));
    }
    for (const char* name : {"Group", "CGID", "Private"}) CopyValue(source, target, name);
    // "EID" and "Date" travel as a pair because CheckDraftEvent needs both. "NoEvent" on the
    // source removes both, and UpdateSavedDraft recognises the dropped event by the empty "EID".
    if (source->GetValue("NoEvent").IsEmpty()) {
        CopyValue(source, target, "EID");
        CopyValue(source, target, "Date");
    } else {
        target->RemoveValue("EID");
        target->RemoveValue("Date");
    }
}

HObject* GetSavedDrafts() {
    return GetOrCreateChild(GetPersonalReportRoot(), "DraftReports", HTYPE_COLLECTION, "TreeSet");
}

HObject* FindSavedDraft(uint32_t draftID) {
    // 0 means no draft and is answered before GetSavedDrafts could create the set.
    if (draftID == 0) return nullptr;
    HCollection* drafts = AsCollection(GetSavedDrafts());
    return drafts == nullptr ? nullptr : drafts->Lookup(draftID);
}

// Leads from an event ID to the draft saved for that event. SaveDraftReport fills it, and
// UpdateSavedDraft takes a draft out by removing its "Report" relation.
HObject* GetDraftEventMap() {
    return GetOrCreateRelation(GetPersonalReportRoot(), "DraftEventMap", kRelationMap, "Report",
                               "DWordRelation");
}

uint32_t SaveDraftReport() {
    HObject* draft = GetDraftReport();
    // A working draft loaded with its link belongs to a saved one and has to go through
    // UpdateSavedDraft; saving it here would leave two.
    if (!draft->GetValue("rDID").IsEmpty()) throw HServerException(501);
    const uint32_t eventID = draft->GetValue("EID").GetDWord();
    // Checked before anything is detached, so a missing or already reported event leaves the
    // working draft in its place.
    if (eventID != 0) CheckDraftEvent(draft, eventID);
    HTarget* root = RequireTarget(GetPersonalReportRoot());
    HCollection* saved = AsCollection(GetSavedDrafts());
    // Detaching frees the "Draft" name without deleting the object. It keeps its ID, files and
    // contents, so nothing is copied, and that ID is returned as the draft ID.
    if (saved == nullptr || root->DetachObject("Draft") == nullptr) throw HServerException(101);
    // The draft object is stored already: the set enters it as it is, and
    // removing it from the set deletes it as it would an added member.
    if (saved->Link(draft) == 0) throw HServerException(101);
    StampSavedDraft(draft);
    if (eventID != 0) {
        // "SID" records the event under which the draft entered the map. It stays when a later
        // copy removes "EID", which is how UpdateSavedDraft notices that the map entry is out of
        // date.
        draft->SetValue("SID", IntValue(eventID));
        HMap* map = AsMap(GetDraftEventMap());
        if (map == nullptr || map->Add(IntValue(eventID), draft) == 0) {
            throw HServerException(101);
        }
    }
    return draft->GetOID();
}

void UpdateSavedDraft(uint32_t draftID) {
    HObject* working = GetDraftReport();
    HObject* saved = FindSavedDraft(draftID);
    // The working draft must have been loaded from this very draft with its link kept; otherwise
    // unrelated contents would overwrite it.
    if (saved == nullptr || working->GetValue("rDID").GetDWord() != draftID) {
        throw HServerException(501);
    }
    CopyReportContents(working, saved, false);
    // Comes after the copy, which has moved the files out of the working draft. It also removes
    // "rDID", so the next save creates a new draft.
    ResetReportContents(working);
    StampSavedDraft(saved);
    // The draft no longer has an event but is still mapped to one. Both traces are removed, so
    // that the event stops leading to this draft.
    if (saved->GetValue("EID").IsEmpty() && saved->GetValue("SID").GetDWord() != 0) {
        saved->RemoveValue("SID");
        if (HTarget* target = AsTarget(saved)) target->RemoveRelation("Report");
    }
}

void LoadSavedDraft(uint32_t draftID, bool keepLink) {
    HObject* saved = FindSavedDraft(draftID);
    // Tested before the reset, so an unknown ID does not cost the user the present working draft.
    if (saved == nullptr) throw HServerException(501);
    HObject* working = GetDraftReport();
    // Needed although the copy replaces most contents: disabled form items are not copied and
    // would otherwise stay from the former draft.
    ResetReportContents(working);
    CopyReportContents(saved, working, true);
    // Set after the reset, which would remove it. Without the link the working draft is an
    // independent copy with its own files, and SaveDraftReport stores it as a new draft.
    if (keepLink) working->SetValue("rDID", IntValue(draftID));
}

void DeleteSavedDraft(uint32_t draftID) {
    HObject* saved = FindSavedDraft(draftID);
    if (saved == nullptr) return;
    // The data files are found through the draft's file entries, so they are deleted while the
    // draft still exists. An unknown ID returns quietly above, unlike in loading and updating.
    ResetReportContents(saved);
    AsCollection(GetSavedDrafts())->RemoveByOID(draftID);
}
