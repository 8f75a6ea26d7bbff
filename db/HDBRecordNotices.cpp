/*
 * Turns alerts about records into stored notices, one per record and one under number 0 for bulk
 * events, and lists them newest first. Alerts arrive through the handler row, or from
 * HandleDBOwnNotifyMail, which checks a returned mail and rebuilds an alert from it. The handlers
 * weigh the alert's time against the last access and the stored notice before filling the notice
 * in place. A comment notice can cover an earlier one, which is kept as a child object and brought
 * back when the comment is deleted. HDBNotifyList sorts notice IDs and looks each notice up again
 * when handing it out.
 */
#include "db/HDBRecordNotices.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "db/HDBLibraryEntries.h"
#include "db/HDBNotificationMail.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HSystem.h"

namespace {

constexpr const char kBackUp[] = "BackUp";
constexpr const char kExternal[] = "external";
constexpr const char kUniqueIDPrefix[] = "qorin-";

// A non-negative 32-bit decimal number filling the whole text.
bool ParseCount(const char* text, int32_t& out) {
    // out is written just on success, so a caller's initial value survives a refused text.
    if (text == nullptr || *text == '\0') return false;
    int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
        // "2147483647" passes and "2147483648" is refused.
        if (value > std::numeric_limits<int32_t>::max()) return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

// The handlers cast to HInternalAlertData without a check of their own, so this test has to come
// before the cast.
bool IsInternal(HAlertData* alert) {
    return alert != nullptr && alert->GetKind() == HAlertData::kKindInternal;
}

// The database, the record number and the condition type of an alert;
// false when one is malformed, the database is gone or the type is not
// 0-11.
bool ReadAlertTarget(HInternalAlertData* alert, uint32_t& did, int32_t& type) {
    int32_t key = 0;
    // ParseCount accepts 0, but 0 is no database here, so it is refused separately.
    if (!ParseCount(alert->dbKey.GetText(), key) || key == 0) return false;
    // ParseCount yields no negative numbers, so the upper bound is enough. type may already be set
    // when the answer is false, and callers must then ignore it.
    if (!ParseCount(alert->GetLine(17).GetText(), type) || type > 11) return false;
    did = static_cast<uint32_t>(key);
    return HDBApplication::FindDatabase(did) != nullptr;
}

int32_t TimeOf(HObject* object, const char* name) { return object->GetValue(name).GetInt(); }

bool HasValue(HObject* object, const char* name) { return !object->GetValue(name).IsEmpty(); }

// Without create the answer is null when the notice covers nothing.
HObject* BackUpOf(HObject* notice, bool create) {
    return create ? GetOrCreateChild(notice, kBackUp, HTYPE_TARGET, "Object")
                  : notice->GetObject(kBackUp);
}

// A notice from the pool may still carry the backup of its earlier life.
HObject* NewNotice(uint32_t did) {
    HObject* notice = NewRecordNotice(did);
    if (notice->GetObject(kBackUp) != nullptr) notice->RemoveObject(kBackUp);
    return notice;
}

void RemoveNotice(uint32_t did, uint32_t number, HObject* notice) {
    // The notice object may be reused from the pool, so its backup is taken off while the notice
    // is still in place.
    if (notice->GetObject(kBackUp) != nullptr) notice->RemoveObject(kBackUp);
    RemoveRecordNotice(did, number);
}

// Step 4 of a record alert: the comment was deleted.
void RestoreFromBackUp(uint32_t did, uint32_t number, HObject* notice) {
    // A notice of another type means that a different event now stands there, and deleting the
    // comment must not undo that.
    if (notice == nullptr || notice->GetValue("CondType").GetInt() != 10) return;
    HObject* backup = BackUpOf(notice, false);
    // Without a backup the comment was all the notice reported, so the whole notice goes.
    if (backup == nullptr) {
        RemoveNotice(did, number, notice);
        return;
    }
    // Clearing first keeps comment values without a counterpart in the backup from surviving. The
    // backup is dropped last because the copy reads from it.
    notice->RemoveAllValues();
    backup->CopyValuesTo(notice);
    notice->RemoveObject(kBackUp);
}

HObject* NoticesOf(uint32_t did) {
    // The relation is created when absent, so even listing a database without notices can add it.
    return GetOrCreateRelation(GetLibraryEntry(did), "RecordNotices", 2, "Parent", "Relation");
}

}  // namespace

// Sets slots 0, 1, 2 and 6 and leaves the other slots as they were.
void InitDBAlertHandlers(AlertHandlerRow* row) {
    if (row == nullptr) return;
    row->handlers[0] = OnRecordAlert;
    row->handlers[1] = OnRecordAlert;
    row->handlers[2] = OnRecordAlert;
    row->handlers[6] = OnBulkAlert;
}

// Fills live notices and backups alike. CondType and MTime matter most to later alerts, since the
// handlers decide by them what to replace, keep or restore.
void FillRecordNotice(HObject* notice, uint32_t did, uint32_t number, int32_t type,
                      HAlertData* alert) {
    // The cast is unchecked, so alert must be an internal one.
    auto* internal = static_cast<HInternalAlertData*>(alert);
    HValue stamp;
    stamp.SetText(internal->GetLine(16).GetText());
    if (stamp.IsEmpty() || stamp.GetType() != HValue::TYPE_TIMESTAMP) {
        stamp.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    }
    notice->SetValue("TimeStamp", stamp);
    notice->SetDWord("DID", did);
    notice->SetDWord("RNumber", number);
    notice->SetDWord("UID", static_cast<uint32_t>(internal->creatorID));
    notice->SetString("Creater", internal->creator.GetText());
    notice->SetTimeStamp("CTime", internal->time);
    notice->SetDWord("MID", static_cast<uint32_t>(internal->modifierID));
    notice->SetString("Modifier", internal->modifier.GetText());
    notice->SetTimeStamp("MTime", internal->modifiedTime);
    // Files carry their kind's action word in the first line; only the mark
    // of a returned mail is kept.
    notice->SetString("Type", internal->action.Compare(kExternal, -1) == 0 ? kExternal : "");
    notice->SetString("Data", internal->data.GetText());
    notice->SetInt("CondType", type);
}

// Answers 1 on each path, so the caller cannot tell a dropped alert from a stored one.
int32_t OnRecordAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    // 1.-2.
    if (!IsInternal(record)) return 1;
    auto* alert = static_cast<HInternalAlertData*>(record);
    uint32_t did = 0;
    int32_t type = 0;
    int32_t number = 0;
    if (!ReadAlertTarget(alert, did, type) || !ParseCount(alert->id.GetText(), number)) return 1;
    int32_t commentID = 0;
    const HString commentLine = alert->GetLine(18);
    if (commentLine.GetLength() > 0 && !ParseCount(commentLine.GetText(), commentID)) return 1;
    const auto rnumber = static_cast<uint32_t>(number);
    // 3.
    HObject* notice = FindRecordNotice(did, rnumber);
    const HValue& seen = GetRecordAccessTime(did, rnumber);
    // 4.
    if (type == 10 && commentID == 0) {
        RestoreFromBackUp(did, rnumber, notice);
        return 1;
    }
    // 5.
    const int32_t when = alert->modifiedTime;
    // Access at 100 drops an alert of 90, while an alert of exactly 100 still goes through.
    if (!seen.IsEmpty() && seen.GetInt() > when) return 1;
    // 6.
    if (notice != nullptr) {
        const bool commentNotice = notice->GetValue("CondType").GetInt() == 10;
        // Suppose the notice is a comment of 200 and an edit of 150 arrives late. The comment
        // stays, and the edit goes to the backup unless that already holds something of 150 or
        // later. An older comment, or an older edit behind an ordinary notice, is dropped.
        if (TimeOf(notice, "MTime") > when) {
            if (type == 10 || !commentNotice) return 1;
            // An older edit behind a comment notice: it is what the backup
            // should hold, unless the backup has something as new.
            HObject* backup = BackUpOf(notice, true);
            if (!HasValue(backup, "MTime") || TimeOf(backup, "MTime") < when) {
                backup->RemoveAllValues();
                FillRecordNotice(backup, did, rnumber, type, alert);
            }
            return 1;
        }
        // At equal times a returned mail reports what the notice already shows, so the stored
        // notice is kept.
        if (alert->action.Compare(kExternal, -1) == 0 && TimeOf(notice, "MTime") == when) {
            return 1;
        }
        // First comment on top of an ordinary notice: the covered values must be saved now,
        // because step 8 overwrites them. A backup at least as new as the notice is left alone.
        if (type == 10 && !commentNotice) {
            HObject* backup = BackUpOf(notice, true);
            if (!HasValue(backup, "MTime") || TimeOf(backup, "MTime") < TimeOf(notice, "MTime")) {
                backup->RemoveAllValues();
                notice->CopyValuesTo(backup);
            }
        } else if (type != 10) {
            // A newer event replaces what a comment covered. A comment on a
            // comment notice keeps the backup, so that deleting the comment
            // still brings the covered notice back.
            if (notice->GetObject(kBackUp) != nullptr) notice->RemoveObject(kBackUp);
        }
    } else {
        // 7.
        notice = NewNotice(did);
    }
    // 8.
    FillRecordNotice(notice, did, rnumber, type, alert);
    return 1;
}

// Bulk events of a database share the notice under number 0 and are measured against the view's
// access time. No backup is made here, so a newer event simply replaces the older one.
int32_t OnBulkAlert(HAlertData* record, HProperties*, int32_t, int32_t) {
    if (!IsInternal(record)) return 1;
    auto* alert = static_cast<HInternalAlertData*>(record);
    uint32_t did = 0;
    int32_t type = 0;
    if (!ReadAlertTarget(alert, did, type)) return 1;
    HObject* notice = FindRecordNotice(did, 0);
    const HValue& seen = GetViewAccessTime(did);
    const int32_t when = alert->modifiedTime;
    if (!seen.IsEmpty() && seen.GetInt() > when) return 1;
    if (notice != nullptr) {
        if (TimeOf(notice, "MTime") > when) return 1;
        if (alert->action.Compare(kExternal, -1) == 0 && TimeOf(notice, "MTime") == when) {
            return 1;
        }
    } else {
        notice = NewNotice(did);
    }
    FillRecordNotice(notice, did, 0, type, alert);
    return 1;
}

// The numbers are collected as they are read, so the vector can hold a partial list when the
// answer is false.
bool ParseOwnNotifyUniqueID(const char* text, std::vector<int32_t>& numbers) {
    numbers.clear();
    if (text == nullptr) return false;
    const size_t prefix = sizeof(kUniqueIDPrefix) - 1;
    if (std::string(text).compare(0, prefix, kUniqueIDPrefix) != 0) return false;
    std::string rest(text + prefix);
    size_t start = 0;
    for (;;) {
        const size_t end = rest.find('-', start);
        // With no further dash the length is npos, which takes the rest of the text. Two dashes in
        // a row give an empty part, which ParseCount refuses.
        const std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
        int32_t value = 0;
        if (!ParseCount(part.c_str(), value)) return false;
        numbers.push_back(value);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return numbers.size() == 6 || numbers.size() == 7;
}

// Answers 0 when the mail does not pass as this installation's own, and 1 once it has passed, even
// if its database no longer exists.
int32_t HandleDBOwnNotifyMail(NotifyMailData* data) {
    // 1. The unique ID, every number range-checked.
    if (data == nullptr) return 0;
    std::vector<int32_t> numbers;
    if (!ParseOwnNotifyUniqueID(data->AppUniqueID.GetText(), numbers)) return 0;
    const bool withRecord = numbers.size() == 7;
    // 2. This installation's product ID.
    HString product;
    // The padding restores the fixed-width form for the comparison: 12, 3 and 4 give
    // "qorin-0000000012-00003-00004".
    product.Format("qorin-%010d-%05d-%05d", numbers[0], numbers[1], numbers[2]);
    const HString own = GetNotifyProductID();
    // An empty product ID of our own is refused outright, so that it matches no mail.
    if (own.GetLength() == 0 || product.Compare(own.GetText(), -1) != 0) return 0;
    // The product ID can be guessed: with a digest text set, a mail whose
    // headers are at hand must also carry a digest that proves its sender.
    HString digestText;
    GetNotifyDigestText(digestText);
    if (data->hasHeaders && !digestText.IsEmpty() &&
        !VerifyNotifyDigest(data->Headers.GetText(), data->Headers.GetLength(),
                            digestText.GetText())) {
        return 0;
    }
    // 3.
    const auto did = static_cast<uint32_t>(numbers[3]);
    // Seven numbers carry the record number at index 4. Six have none, and 0 then leads to the
    // bulk handler.
    const int32_t number = withRecord ? numbers[4] : 0;
    if (did != 0 && HDBApplication::FindDatabase(did) != nullptr) {
        HInternalAlertData alert;
        alert.action = kExternal;
        alert.application = "Library";
        alert.dbKey.SetInt(static_cast<int32_t>(did));
        alert.id.Format("%d", number);
        // The mail's date becomes both times, and the handlers compare it with the stored notice's
        // MTime.
        alert.time = data->Date;
        alert.modifiedTime = data->Date;
        alert.modifier = data->Name;
        alert.subject = data->Subject;
        alert.data = data->Abstract;
        for (int i = 0; i < 16; ++i) alert.lines.AddTail(HString());
        HValue stamp;
        stamp.SetTimeStamp(data->Date);
        alert.lines.AddTail(HString(stamp.GetText()));
        alert.lines.AddTail(HString("0"));
        if (number != 0) {
            OnRecordAlert(&alert, nullptr, 0, 2);
        } else {
            OnBulkAlert(&alert, nullptr, 0, 2);
        }
    }
    // 4.
    return 1;
}

// ------------------------------------------------------------------ HDBNotifyList

HDBNotifyList::HDBNotifyList() = default;

HDBNotifyList::~HDBNotifyList() = default;

// The cast to HCollection* comes before the conversion to void*, because the base may lie at
// another address than the object. The receiver must cast back to that same type.
void* HDBNotifyList::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

HIterator* HDBNotifyList::Iterate() {
    // Database 0 skips the rebuild and just rewinds over the IDs already held.
    if (m_did != 0) {
        m_notices.clear();
        // Without a login user the relation is not touched and the list comes out empty.
        HCollection* notices = GetGeneralSystem()->GetLoginUser() != nullptr
                                   ? AsCollection(NoticesOf(m_did))
                                   : nullptr;
        std::vector<std::pair<int32_t, uint32_t>> dated;
        if (notices != nullptr) {
            for (HIterator* it = notices->GetIterator(); it->HasNext();) {
                HObject* notice = it->GetNext();
                if (notice == nullptr) continue;
                const HValue* time = &notice->GetValue("MTime");
                if (time->IsEmpty()) time = &notice->GetValue("CTime");
                // A notice with no usable time counts as 0 and so sorts behind the dated ones.
                const int32_t seconds =
                    time->GetType() == HValue::TYPE_TIMESTAMP ? time->GetInt() : 0;
                // IDs are kept instead of pointers, so a notice removed during the walk leaves no
                // dangling pointer behind.
                dated.emplace_back(seconds, notice->GetOID());
            }
        }
        // The stable sort keeps notices of equal time in the collection's order.
        std::stable_sort(dated.begin(), dated.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& entry : dated) m_notices.push_back(entry.second);
    }
    m_position = 0;
    // The list is its own iterator, so a second Iterate rewinds a walk still in progress.
    return this;
}

int32_t HDBNotifyList::HasNext() { return m_position < m_notices.size() ? 1 : 0; }

HObject* HDBNotifyList::GetNext() {
    if (m_position >= m_notices.size()) HTHROW(HInvalidArgumentException);
    const uint32_t oid = m_notices[m_position++];
    HCollection* notices = AsCollection(NoticesOf(m_did));
    // The answer is null if the notice has gone since Iterate, even though HasNext reported it, so
    // callers must test for that.
    return notices != nullptr ? notices->Lookup(oid) : nullptr;
}

// One list serves all callers. Asking for another database switches the list an earlier caller
// still holds, so finish one walk before starting the next.
HDBNotifyList* GetDBNotifyList(uint32_t did) {
    static HDBNotifyList list;
    list.SetDatabaseID(did);
    return &list;
}

// Connects the alert handlers, the returned-mail handler and the notice list; until it has run,
// none of these hooks leads here.
void RegisterDBRecordNotices() {
    SetDBAlertHandlersInit(InitDBAlertHandlers);
    SetOwnNotifyMailHandler(HandleDBOwnNotifyMail);
    GetDBLaterServices().notifyList = [](uint32_t did) -> HObject* { return GetDBNotifyList(did); };
}
