#include "QorinObject/Message/HMessagePurge.h"

#include <vector>

#include "QorinObject/Message/HDatabaseMessageChanges.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageDeletion.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"

namespace {

// Relation kind of a box's "WhatsNew".
constexpr int32_t kMapKind = 4;

// A missing or non-time "MTime" counts as the zero time: old.
bool IsOld(HObject* message, int32_t limit) {
    const HValue& mtime = message->GetValue("MTime");
    const int32_t seconds = mtime.GetType() == HValue::TYPE_TIMESTAMP ? mtime.GetInt() : 0;
    return seconds < limit;
}

int32_t CreationTime(HObject* message) {
    const HValue& ctime = message->GetValue("CTime");
    return ctime.GetType() == HValue::TYPE_TIMESTAMP ? ctime.GetInt() : 0;
}

// Frees a message that is passed over, so a purge keeps only its batch.
void Unload(HObject* object) {
    if (auto* persist = dynamic_cast<HPersist*>(object)) persist->Unload();
}

bool IsFromPage() {
    HServer* server = HServerContext::Instance().GetServer();
    return server != nullptr && !server->IsCommandLine();
}

// Deleting from a page needs a POST request, so that a link (GET) or a
// prefetch cannot delete; the command line has no links and may.
bool MayDelete() {
    if (!IsFromPage()) return true;
    return HServerContext::Instance().GetServer()->GetRequestMethod() == HServer::kMethodPost;
}

void RequireAdministratorFromPage() {
    if (IsFromPage()) GetGeneralSystem()->RequireAdministrator();
}

bool Contains(const HDWordArray& list, uint32_t id) {
    for (int32_t i = 0; i < list.GetSize(); ++i) {
        if (list.GetAt(i) == id) return true;
    }
    return false;
}

int32_t DeleteCollected(const std::vector<uint32_t>& ids, int32_t isPrivate) {
    int32_t deleted = 0;
    for (uint32_t id : ids) deleted += DeleteMessageForGood(id, isPrivate, true) == 1 ? 1 : 0;
    return deleted;
}

// Whether a pool file's collected messages are deleted through the set
// found when its step began (tests turn it off to compare).
bool g_setFoundOnce = true;

HObject* PrivateSetOf(int32_t database) {
    if (database == 0) return GetMessageSetOf(GetMessageRoot(1), 1);
    HObject* root = FindMessageDatabaseRoot(database);
    return root != nullptr ? GetDatabasePrivateMessages(database) : nullptr;
}

void CommitAndClose(int32_t database) {
    if (database == 0) {
        CommitMessageStore(1);
        CloseMessageStore(1);
    } else {
        CommitMessageDatabases();
        CloseMessageDatabases(database);
    }
    CommitMessageStatusFiles();
}

}  // namespace

void SetPurgeSetFoundOnceForTesting(bool on) { g_setFoundOnce = on; }

int32_t GetPurgeBatchLimit(int32_t isPrivate) {
    return isPrivate != 0 ? kPrivatePurgeBatch : kForumPurgeBatch;
}

int32_t PurgeOldForumPosts(int32_t scope, uint32_t gid, uint32_t cid, int32_t limit,
                           int32_t deleteFlag) {
    if (deleteFlag != 0 && !MayDelete()) return 0;
    RequireAdministratorFromPage();
    if (scope == 1) return PurgeOldBoxPosts(gid, 0, limit, deleteFlag);
    if (scope == 2) return PurgeOldBoxPosts(0, cid, limit, deleteFlag);
    if (scope != 0) return 0;
    HObject* setObject = GetMessages(0);
    HCollection* set = AsCollection(setObject);
    if (set == nullptr) return 0;
    setObject->SetValue("Reverse", HValue(0));
    int32_t counted = 0;
    int32_t seen = 0;
    std::vector<uint32_t> collected;
    HIterator* walk = set->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* post = walk->GetNext();
        if (post == nullptr) continue;
        if (deleteFlag != 0 && ++seen > kForumPurgeBatch) break;
        if (!IsOld(post, limit)) {
            Unload(post);
            continue;
        }
        if (deleteFlag != 0) {
            collected.push_back(post->GetOID());
        } else {
            ++counted;
        }
    }
    return deleteFlag != 0 ? DeleteCollected(collected, 0) : counted;
}

int32_t PurgeOldBoxPosts(uint32_t gid, uint32_t cid, int32_t limit, int32_t deleteFlag) {
    if (deleteFlag != 0 && !MayDelete()) return 0;
    RequireAdministratorFromPage();
    HTarget* box = AsTarget(GetForumBox(gid, cid));
    HObject* whatsNew = box != nullptr ? box->GetRelationOfKind("WhatsNew", kMapKind) : nullptr;
    HMap* order = AsMap(whatsNew);
    if (order == nullptr) return 0;
    whatsNew->SetValue("CanIterate", HValue(1));
    whatsNew->SetValue("Reverse", HValue(0));
    if (deleteFlag == 0) {
        int32_t count = 0;
        HIterator* walk = order->GetIterator();
        while (walk != nullptr && walk->HasNext()) {
            HObject* post = walk->GetNext();
            if (post == nullptr) continue;
            if (!IsOld(post, limit)) break;
            ++count;
        }
        return count;
    }
    int32_t deleted = 0;
    for (int32_t seen = 1; seen <= kForumPurgeBatch; ++seen) {
        // Each deletion takes the post out of the order: a fresh walk starts
        // at the next oldest.
        HIterator* walk = order->GetIterator();
        HObject* post = nullptr;
        while (post == nullptr && walk != nullptr && walk->HasNext()) post = walk->GetNext();
        if (post == nullptr || !IsOld(post, limit)) break;
        deleted += DeleteMessageForGood(post->GetOID(), 0, true) == 1 ? 1 : 0;
    }
    return deleted;
}

int32_t PurgeOldMessagesOfDatabase(int32_t done, int32_t batch, int32_t database, int32_t limit,
                                   int32_t deleteFlag, int32_t* more, HDWordArray& skip) {
    HObject* setObject = PrivateSetOf(database);
    HCollection* set = AsCollection(setObject);
    if (set == nullptr) return 0;
    setObject->SetValue("Reverse", HValue(0));
    int32_t result = 0;
    std::vector<uint32_t> collected;
    bool first = true;
    HIterator* walk = set->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* message = walk->GetNext();
        if (message == nullptr) continue;
        // Creation order: a set whose first message is newer than the limit
        // holds nothing old enough.
        if (first) {
            first = false;
            if (CreationTime(message) > limit) {
                Unload(message);
                return 0;
            }
        }
        const uint32_t id = message->GetOID();
        if (Contains(skip, id) || !IsOld(message, limit)) {
            Unload(message);
            continue;
        }
        if (deleteFlag == 0) return 1;
        ++done;
        if (batch >= 1 && done > batch) {
            if (more != nullptr) *more = 1;
            break;
        }
        collected.push_back(id);
        ++result;
    }
    // A pool file's set was found above, with the file examined on disk
    // then, and stays the file's set while the file stays open (nothing a
    // deletion does closes it): finding it again for every message would
    // examine the file twice per message. Should the file be found closed,
    // the set is gone with it: the rest of the step goes through the
    // look-ups, which open the file again.
    HDatabase* file =
        database != 0 && g_setFoundOnce ? FindListedMessageDatabase(database) : nullptr;
    for (uint32_t id : collected) {
        if (file != nullptr && !file->IsOpen()) file = nullptr;
        int32_t ok = 0;
        if (database == 0) {
            ok = DeleteMessageForGood(id, 1, true);
        } else if (file != nullptr) {
            ok = DeleteDatabaseMessageIn(set, id, true);
        } else {
            ok = DeleteDatabaseMessage(database, id, true);
        }
        if (ok == 0) {
            skip.Add(id);
            --result;
        }
    }
    return result;
}

int32_t PurgeOldPrivateMessages(int32_t limit, int32_t deleteFlag, int32_t* more) {
    if (more != nullptr) *more = 0;
    if (!MayDelete()) return 0;
    RequireAdministratorFromPage();
    int32_t done = 0;
    const int32_t last = GetMessageDatabaseMax();
    GetMessageRoot(1);
    for (int32_t j = 1; j <= last; ++j) FindMessageDatabaseRoot(j);
    HDWordArray skip;
    for (int32_t j = 0; j <= last; ++j) {
        skip.RemoveAll();
        int32_t r = PurgeOldMessagesOfDatabase(done, kPrivatePurgeBatch, j, limit, deleteFlag, more,
                                               skip);
        done += r;
        while (deleteFlag != 0 && more != nullptr && *more != 0 && done < kPrivatePurgeBatch) {
            // The batch stopped on messages that failed: they are skipped now.
            *more = 0;
            r = PurgeOldMessagesOfDatabase(done, kPrivatePurgeBatch, j, limit, deleteFlag, more,
                                           skip);
            done += r;
            if (r == 0) break;
        }
        CommitAndClose(j);
        if (deleteFlag != 0 && more != nullptr && *more != 0) return done;
        if (deleteFlag == 0 && r > 0) return r;
    }
    return done;
}
