/*
 * Finds message objects and keeps the per-user lists of what changed or was deleted. A look-up
 * goes from the general system to a database root, then to that root's message collection, then to
 * one message by object ID; a private message with a non-zero DBID takes the same path through its
 * pool database. The user entries hang under the default private root even for pool messages, so
 * one user's lists cover them all. Changes and deletions are spread from the message to its writer
 * and recipients. Committing is a separate call per default database.
 */
#include "QorinObject/Message/HMessageStore.h"

#include <vector>

#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageSearch.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace {

// Created by the first GetMessageSearch call and then kept for the life of the process.
HMessageSearch* g_messageSearch = nullptr;

const char* DatabaseName(int32_t isPrivate) { return isPrivate != 0 ? "Message" : "Forum"; }

// The DBID counts for private messages only: DBID 7 with isPrivate 0 still leads to the "Forum"
// database.
bool UsesPool(int32_t dbid, int32_t isPrivate) { return dbid != 0 && isPrivate != 0; }

// The cast keeps the 32 bits, so an ID above 2147483647 becomes a negative key (4294967295 gives
// -1). Look-ups, additions and removals in the user map must all go through this same conversion
// to meet the same entry.
HValue UserKey(uint32_t userID) { return HValue(static_cast<int32_t>(userID)); }

HValue IDValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

// The writer ("UID") and then every recipient of "UIDs" (a value list that
// must exist), in list order.
template <typename Visit>
void ForWriterAndRecipients(HObject* message, Visit visit) {
    // MarkMessageChanged relies on the writer coming first. Nothing is deduplicated: a writer who
    // is also in "UIDs" is visited twice.
    visit(message->GetValue("UID").GetDWord());
    HVector* recipients = RequireVector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, nullptr));
    // Copied first: a value list answers GetAt by walking from its head.
    std::vector<uint32_t> ids;
    ids.reserve(static_cast<size_t>(recipients->GetCount()));
    if (HVectorIterator* it = recipients->GetIterator()) {
        while (it->HasNext()) ids.push_back(it->GetNext().GetDWord());
    } else {
        for (int32_t i = 0; i < recipients->GetCount(); ++i) {
            ids.push_back(recipients->GetAt(i).GetDWord());
        }
    }
    for (uint32_t id : ids) visit(id);
}

// The system's "Users" collection (must exist).
HObject* SystemUsers() {
    return GetOrCreateChild(GetGeneralSystem(), "Users", HTYPE_COLLECTION, nullptr);
}

// The entry of a user whom the system no longer knows is removed as a
// whole; answers the entry of a known user (null when he has none).
HObject* KnownUserEntry(HObject* systemUsers, HObject* messageUsers, uint32_t userID) {
    // The entry is looked up before the user is checked, because its removal needs the entry's own
    // object ID.
    HMap* map = RequireMap(messageUsers);
    HValue key = UserKey(userID);
    HObject* entry = map->Lookup(key);
    if (RequireCollection(systemUsers)->ContainsOID(userID)) return entry;
    if (entry != nullptr) map->RemoveEntry(key, entry->GetOID());
    return nullptr;
}

}  // namespace

HObject* GetMessageRoot(int32_t isPrivate) {
    return GetOrCreateChild(GetGeneralSystem(), DatabaseName(isPrivate), HTYPE_TARGET, nullptr);
}

HObject* GetMessageRootIn(int32_t dbid, int32_t isPrivate) {
    if (UsesPool(dbid, isPrivate)) return GetMessageDatabaseRoot(dbid);
    return GetMessageRoot(isPrivate);
}

HObject* GetMessageSetOf(HObject* root, int32_t isPrivate) {
    return GetOrCreateChild(root, isPrivate != 0 ? "PrivateMessages" : "PublicMessages",
                            HTYPE_COLLECTION, "TreeSet");
}

HObject* GetMessages(int32_t isPrivate) {
    return GetMessageSetOf(GetMessageRoot(isPrivate), isPrivate);
}

HObject* GetMessagesIn(int32_t dbid, int32_t isPrivate) {
    if (UsesPool(dbid, isPrivate)) return GetDatabasePrivateMessages(dbid);
    return GetMessages(isPrivate);
}

HObject* GetMessage(uint32_t oid, int32_t isPrivate) {
    return GetChildByOID(GetMessages(isPrivate), oid, HTYPE_TARGET);
}

HObject* GetMessageIn(int32_t dbid, uint32_t oid, int32_t isPrivate) {
    if (UsesPool(dbid, isPrivate)) return GetDatabaseMessage(dbid, oid);
    return GetMessage(oid, isPrivate);
}

HObject* FindMessage(uint32_t oid, int32_t isPrivate) {
    return RequireCollection(GetMessages(isPrivate))->Lookup(oid);
}

HObject* FindMessageIn(int32_t dbid, uint32_t oid, int32_t isPrivate) {
    if (UsesPool(dbid, isPrivate)) return FindDatabaseMessage(dbid, oid);
    return FindMessage(oid, isPrivate);
}

// Looks at the DBID alone, unlike UsesPool, which also wants a private message.
int32_t IsDistributedMessage(int32_t dbid) { return dbid != 0 ? 1 : 0; }

HObject* GetMessageFollows(HObject* message) {
    return GetOrCreateChild(message, "Follows", HTYPE_COLLECTION, "TreeSet");
}

HObject* GetMessageUsers(int32_t isPrivate) {
    return GetOrCreateChild(GetMessageRoot(isPrivate), "Users", HTYPE_MAP, "DWordMap");
}

// Adds an empty entry on first use, without asking whether the system knows the user;
// KnownUserEntry does ask and never adds one. The second look-up returns what the map really
// holds, and 101 is thrown when the addition left nothing there.
HObject* GetMessageUser(uint32_t userID, int32_t isPrivate) {
    HObject* users = GetMessageUsers(isPrivate);
    HMap* map = RequireMap(users);
    HValue key = UserKey(userID);
    if (HObject* entry = map->Lookup(key)) return entry;
    map->Add(key, NewObjectOfClass("Object", users));
    HObject* entry = map->Lookup(key);
    if (entry == nullptr) throw HServerException(101);
    return entry;
}

HVector* GetIDList(HObject* object, const char* name) {
    return RequireVector(GetOrCreateChild(object, name, HTYPE_VECTOR, "Items"));
}

HVector* GetMessageUserList(uint32_t userID, const char* name) {
    return GetIDList(GetMessageUser(userID, 1), name);
}

// The record has one item per deleted message: the message ID as key, the message's creation time
// as value.
HRecord* GetDeletedMessageIDs(HObject* userEntry) {
    HObject* record =
        GetOrCreateChild(userEntry, message_names::kDeletedIDs, HTYPE_RECORD, "Record");
    return static_cast<HRecord*>(record->QueryType(HTYPE_RECORD));
}

// A user without an entry is skipped rather than given one. With the list 5, 9, 7 and message 9
// the result is 9, 5, 7.
void MoveMessageToUserListHead(HObject* systemUsers, HObject* messageUsers, uint32_t userID,
                               uint32_t messageID, const char* listName) {
    HObject* entry = KnownUserEntry(systemUsers, messageUsers, userID);
    if (entry == nullptr) return;
    HVector* list = GetIDList(entry, listName);
    HValue id = IDValue(messageID);
    // Removal comes before insertion so that it cannot take out the new head.
    list->RemoveEqual(id);
    list->InsertAt(0, id);
}

void MarkMessageChanged(HObject* message) {
    // Read once, so that "TimeStamp" and "Version" get the same value.
    int32_t now = GetGeneralSystem()->GetRequestTime();
    message->SetTimeStamp("TimeStamp", now);
    message->SetTimeStamp("Version", now);
    HObject* systemUsers = SystemUsers();
    HObject* messageUsers = GetMessageUsers(1);
    uint32_t messageID = message->GetOID();
    // True for the first visit only, which is the writer's. With writer 3 and "UIDs" 3, 8, user 3
    // gets the message in both his sent and received lists, user 8 in the received list.
    bool writer = true;
    ForWriterAndRecipients(message, [&](uint32_t userID) {
        MoveMessageToUserListHead(
            systemUsers, messageUsers, userID, messageID,
            writer ? message_names::kChangedSentIDs : message_names::kChangedReceivedIDs);
        writer = false;
    });
}

void AddUserDeletedMessage(HObject* systemUsers, HObject* messageUsers, uint32_t userID,
                           uint32_t messageID, const HValue& createTime) {
    HObject* entry = KnownUserEntry(systemUsers, messageUsers, userID);
    if (entry == nullptr) return;
    GetDeletedMessageIDs(entry)->SetItem(messageID, createTime);
}

// Must run while the message can still be read, since its ID, "CTime", "UID" and "UIDs" all come
// from the object itself.
void RecordMessageDeletion(HObject* message) {
    uint32_t messageID = message->GetOID();
    HObject* systemUsers = SystemUsers();
    HObject* messageUsers = GetMessageUsers(1);
    HValue createTime = message->GetValue("CTime");
    ForWriterAndRecipients(message, [&](uint32_t userID) {
        AddUserDeletedMessage(systemUsers, messageUsers, userID, messageID, createTime);
    });
}

HObject* GetMessageConfig() {
    HObject* config = GetOrCreateChild(GetGeneralSystem(), "Config", HTYPE_TARGET, nullptr);
    return GetOrCreateChild(config, "Message", HTYPE_TARGET, "Object");
}

HObject* GetMessageSearch() {
    if (g_messageSearch == nullptr) g_messageSearch = new HMessageSearch();
    return g_messageSearch;
}

// A database that does not exist counts as closed; 403 is thrown only when closing fails.
void CloseMessageStore(int32_t isPrivate) {
    HDatabase* database = GetGeneralSystem()->GetDatabase(DatabaseName(isPrivate));
    if (database != nullptr && !database->CloseIfOpen()) throw HServerException(403);
}

void CommitMessageStore(int32_t isPrivate) {
    HDatabase* database = GetGeneralSystem()->GetDatabase(DatabaseName(isPrivate));
    // A database opened below read-write mode has nothing to commit, so it is passed over without
    // an error.
    if (database == nullptr || database->GetMode() < HDatabase::kReadWrite) return;
    if (!database->Commit(0)) throw HServerException(403);
}

HValue MessageIDValue(uint32_t id) { return HValue(static_cast<int32_t>(id)); }

HValue TimeStampValue(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}
