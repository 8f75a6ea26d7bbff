/*
 * Keeps the comments on database records: a collection of comment objects under each record, the
 * switch and access rights under the inner object, and an index of records by the time of their
 * latest comment. AddRecordComment and DeleteRecordComment check the switch and the caller's
 * rights, then hand the work to the callbacks held in HDBCommentServices. The config, the
 * collection and the index are children created on demand by the GetOrCreate style of function,
 * while the Find, Has and plain question functions look without creating.
 */
#include "db/HDBRecordComment.h"

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBRecord.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinException.h"

static HObjectRegister<HDBRecordComments> s_registerComments("HDBRecordComments");
static HObjectRegister<HDBRecordComment> s_registerComment("HDBRecordComment");

HDBRecordComment::~HDBRecordComment() = default;

const char* HDBRecordComment::GetClassName() { return "HDBRecordComment"; }

HDBRecordComments::~HDBRecordComments() = default;

const char* HDBRecordComments::GetClassName() { return "HDBRecordComments"; }

HObject* HDBRecordComments::GetObject(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "LatestComment") == 0) return GetLatestComment();
    return nullptr;
}

// The comment is filled completely before it joins the collection, and it joins at the head. That
// order is what GetLatestComment relies on when it takes the head as the newest. The object ID
// answered is the comment ID the other functions expect.
uint32_t HDBRecordComments::AddComment(int32_t number, const char* text) {
    HObject* comment = NewObjectOfClass("HDBRecordComment", this);
    comment->SetInt("Number", number);
    SetUserStamp(comment, "UID", "Creator", nullptr, nullptr);
    comment->SetTimeStamp("CTime", HSystem::GetSystem()->GetRequestTime());
    comment->SetString("Comment", text != nullptr ? text : "");
    if (AddHead(comment) == 0) HTHROW(HServerException, 502);
    return comment->GetOID();
}

void HDBRecordComments::RemoveComment(uint32_t oid) {
    // An unknown ID is passed over without an error.
    if (ContainsOID(oid)) RemoveByOID(oid);
}

HObject* HDBRecordComments::GetLatestComment() { return IsEmpty() ? nullptr : GetHead(); }

HDBCommentServices& GetDBCommentServices() {
    // Allocated once and never deleted, so the callbacks stay usable even while other static
    // objects are being destroyed at exit.
    static HDBCommentServices* services = new HDBCommentServices();
    return *services;
}

// --- Settings and rights. ---------------------------------------------------------

namespace {

HObject* Config(HObject* inner) {
    return GetOrCreateChild(inner, "RecordCommentConfig", HTYPE_TARGET, "Object");
}

// Looks without creating, so that merely asking about comments does not add a config child to the
// database.
HObject* FindConfig(HObject* inner) {
    return inner != nullptr ? inner->GetObject("RecordCommentConfig") : nullptr;
}

}  // namespace

HObject* GetRecordCommentConfig(uint32_t did) { return Config(HDBDatabase::GetInner(did, 0)); }

bool AreRecordCommentsEnabled(HObject* inner) {
    HObject* config = FindConfig(inner);
    // The switch is the presence of the value, which is why ToggleRecordComments removes it to
    // switch off rather than storing 0.
    return config != nullptr && !config->GetValue("IsValid").IsEmpty();
}

bool CanReadRecordComments(HObject* inner) { return DBAccessAllowsRead(FindConfig(inner)); }

void ToggleRecordComments(uint32_t did) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    TouchTime(inner, "MTime");
    HObject* config = Config(inner);
    if (config->GetValue("IsValid").IsEmpty()) {
        config->SetInt("IsValid", 1);
    } else {
        config->RemoveValue("IsValid");
    }
}

void SetRecordCommentRight(uint32_t did, const HValue& subject, bool read, bool write) {
    SetDBObjectAccessRight(GetRecordCommentConfig(did), subject, read, write);
}

// Withdrawing a right is the same call with both permissions false.
void RemoveRecordCommentRight(uint32_t did, const HValue& subject) {
    SetRecordCommentRight(did, subject, false, false);
}

int32_t SetCommentWritersFromInput(uint32_t did, HCGIArgs& args) {
    // Tested first so that input without any UID leaves the database untouched; the next line
    // would create the config. Repeated fields are all taken: UID=5 and UID=9 give both subjects
    // read and write.
    if (args.Find("UID", nullptr) == nullptr) return 0;
    HObject* config = GetRecordCommentConfig(did);
    args.StartFind("UID");
    while (args.FindNextMatch()) {
        const HValue subject(args.TakeCurrent()->value);
        SetDBObjectAccessRight(config, subject, true, true);
    }
    return 0;
}

// --- One comment. -------------------------------------------------------------------

uint32_t AddRecordComment(uint32_t did, uint32_t rnumber, const char* text, int32_t notify,
                          int32_t noActivity) {
    // Empty text, the switch and the write right are checked in this order, each with its own
    // error, before the callback runs. Without a callback the answer is 0, meaning no comment ID.
    if (text == nullptr || *text == '\0') HTHROW(HServerException, 10204);
    HObject* config = GetRecordCommentConfig(did);
    if (config->GetValue("IsValid").GetInt() == 0) HTHROW(HQorinException, 13739);
    if (!DBAccessAllowsWrite(config)) HTHROW(HQorinException, 13736);
    HDBCommentServices& services = GetDBCommentServices();
    return services.addComment ? services.addComment(did, rnumber, text, notify, noActivity) : 0;
}

void DeleteRecordComment(uint32_t did, uint32_t rnumber, uint32_t commentID) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    if (!AreRecordCommentsEnabled(inner)) HTHROW(HQorinException, 13739);
    // The comment is fetched before the rights are checked because its UID decides whether the
    // caller is its author. A missing comment therefore gives 501 whoever asks.
    HDBRecordComment* comment = FindRecordComment(inner, rnumber, commentID);
    if (comment == nullptr) HTHROW(HServerException, 501);
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    const bool author =
        user != nullptr && comment->GetValue("UID").GetDWord() == user->GetOID();
    if (!IsDatabaseAdministrator(did) && !author) HTHROW(HQorinException, 13738);
    HDBCommentServices& services = GetDBCommentServices();
    if (services.deleteComment) services.deleteComment(did, rnumber, commentID);
}

// Null at any stage, be it the inner object, its Records child or the map part, leads to null
// rather than an error, so callers need to test only the result.
HDBRecord* FindRecordByNumber(HObject* inner, uint32_t rnumber) {
    HObject* records = inner != nullptr ? inner->GetObject("Records") : nullptr;
    auto* map = records != nullptr ? static_cast<HMap*>(records->QueryType(HTYPE_MAP)) : nullptr;
    if (map == nullptr) return nullptr;
    HValue key;
    key.SetDWord(rnumber);
    return AsDBRecord(map->Lookup(key));
}

HDBRecordComment* FindRecordComment(HObject* inner, uint32_t rnumber, uint32_t commentID) {
    HDBRecord* record = FindRecordByNumber(inner, rnumber);
    HDBRecordComments* comments = record != nullptr ? record->GetComments() : nullptr;
    // Limits the ID to this record's own collection: the ID of a comment on another record yields
    // null.
    if (comments == nullptr || !comments->ContainsOID(commentID)) return nullptr;
    return dynamic_cast<HDBRecordComment*>(comments->Lookup(commentID));
}

HDBRecordComments* GetOrCreateRecordComments(HDBRecord* record) {
    // Null when the child Comments exists but is of another class.
    return dynamic_cast<HDBRecordComments*>(
        GetOrCreateChild(record, "Comments", HTYPE_COLLECTION, "HDBRecordComments"));
}

HDBRecordComments* GetRecordComments(uint32_t did, uint32_t rnumber) {
    HDBRecord* record = FindRecordByNumber(HDBDatabase::GetInner(did, 0), rnumber);
    return record != nullptr ? record->GetComments() : nullptr;
}

// --- The comment-time index. ------------------------------------------------------------

bool HasCommentTimeIndex(HObject* inner) {
    return inner != nullptr && inner->GetObject("CommentTimeIndex") != nullptr;
}

HDBIndexMap* GetCommentTimeIndex(HObject* inner) {
    return dynamic_cast<HDBIndexMap*>(
        GetOrCreateChild(inner, "CommentTimeIndex", HTYPE_MAP, "DBIndexMap"));
}

// LatestCommentTime is both the record's stamp and its key in the index, so the two have to move
// together. For a record stamped 1000 and indexed there, a time of 1200 moves the entry from 1000
// to 1200 and then sets the stamp to 1200.
void UpdateCommentTimeIndex(HObject* inner, HDBRecord* record, int32_t time) {
    HDBIndexMap* index = GetCommentTimeIndex(inner);
    if (index == nullptr || record == nullptr) HTHROW(HServerException, 101);
    // A copy, because the old time is still needed as the key that finds the present entry.
    const HValue old(record->GetValue("LatestCommentTime"));
    HValue key;
    key.SetTimeStamp(time);
    int32_t done = 0;
    // A stamp alone does not prove an entry: the index may have been created only a moment ago by
    // the call above. Such a record is added instead of moved.
    if (old.IsEmpty() || index->Contains(old, record->GetOID()) == 0) {
        done = index->Add(key, record);
    } else {
        done = index->ChangeKey(old, record->GetOID(), key);
    }
    if (done == 0) HTHROW(HServerException, 101);
    // Written last: if the index refuses the change, the exception leaves the stamp at the old
    // key, by which the next call can still find the entry.
    record->SetTimeStamp("LatestCommentTime", time);
}
