/*
 * Changes who receives a pool message and answers who its recipients are. Rebuild does the work
 * for all changes: it first sorts the requested IDs into lists without touching the message, then
 * clears marks, stores names, rewrites "UIDs", sends notices and extends the attachment rights.
 * The public variants differ in whether notices go out, and AddDatabaseMessageRecipients puts the
 * writer's checks before it and the change stamps after it. The two look-ups share
 * LookupRecipients, which turns away users with no part in the message.
 */
#include "QorinObject/Message/HDatabaseMessageRecipients.h"

#include <unordered_set>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Message/HDatabaseMessageNotices.h"
#include "QorinObject/Message/HDatabaseMessageSending.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

namespace {

constexpr int32_t kFullRights = 100;
constexpr int32_t kReadRights = 10;

// A missing list holds nobody. IDs are compared in the form MessageIDValue gives them, the same
// form in which Rebuild stores them.
bool Lists(HVector* list, uint32_t id) { return list != nullptr && list->Contains(MessageIDValue(id)); }

// A missing list is created empty; a child of another type raises 101 and is left as it is.
HVector* ValueList(HObject* message, const char* name) {
    HVector* list = AsVector(GetOrCreateChild(message, name, 0, "Items"));
    if (list == nullptr) throw HServerException(101);
    return list;
}

// The names are kept in the message so that GetDatabaseRecipientName can still name a recipient
// the system no longer knows.
HRecord* NameRecord(HObject* message) {
    HRecord* names = AsRecord(GetOrCreateChild(message, "Names", 0, "Record"));
    if (names == nullptr) throw HServerException(101);
    return names;
}

HCollection* SystemUsers() {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    if (users == nullptr) throw HServerException(501);
    return users;
}

void GrantFile(const HValue& fileID, const std::vector<uint32_t>& users) {
    const uint32_t id = fileID.GetDWord();
    // Rights are touched only for files in a hidden folder; any other cabinet file keeps the
    // access it has.
    if (id == 0 || !IsFileInHiddenFolder(id)) return;
    HObject* file = AsCollection(GetCabinetFiles()) != nullptr
                        ? AsCollection(GetCabinetFiles())->Lookup(id)
                        : nullptr;
    HRecord* access = file != nullptr ? AsRecord(file->GetObject("Access")) : nullptr;
    if (access == nullptr) return;
    const uint32_t uploader = file->GetValue("UID").GetDWord();
    for (uint32_t user : users) {
        // The uploader is given full rights here, since the read rights meant for recipients would
        // otherwise be set for him too.
        access->SetItem(user, HValue(user == uploader ? kFullRights : kReadRights));
    }
}

struct RebuildLists {
    // The new "UIDs" in the order of the request, both those who stay and those added.
    std::vector<uint32_t> kept;
    // The added users without the login user; they are given rights to the attachments.
    std::vector<uint32_t> others;
    // Added users who had left or deleted the message; they get a return notice, those in fresh a
    // create notice.
    std::vector<uint32_t> returning;
    std::vector<uint32_t> fresh;
    int32_t added = 0;
};

int32_t Rebuild(HObject* message, const uint32_t* ids, int32_t count, int32_t keepExisting,
                bool notify) {
    if (message == nullptr) throw HServerException(501);
    HVector* uids = ValueList(message, "UIDs");
    HRecord* names = NameRecord(message);
    HCollection* users = SystemUsers();
    HVector* deleted = AsVector(message->GetObject("DeleteUIDs"));
    HVector* out = AsVector(message->GetObject("OutUIDs"));
    const uint32_t login = LoginUserID();

    // The outcome is settled before anything changes, so that a list that
    // leaves nobody (14801) touches neither "UIDs" nor any mark.
    std::unordered_set<uint32_t> listed;
    for (int32_t i = 0; i < uids->GetCount(); ++i) listed.insert(uids->GetAt(i).GetDWord());
    RebuildLists lists;
    std::vector<std::pair<uint32_t, HObject*>> adds;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = ids[i];
        HObject* user = id != 0 ? users->Lookup(id) : nullptr;
        // A user the system no longer knows may stay if he is a recipient already, but cannot be
        // added.
        if (user == nullptr) {
            if (listed.count(id) != 0) lists.kept.push_back(id);
            continue;
        }
        // A current recipient simply stays, his marks untouched, unless he deleted the message:
        // then he counts as added again. With keepExisting 0 every known user in the request
        // counts as added.
        if (keepExisting != 0 && listed.count(id) != 0 && !Lists(deleted, id)) {
            lists.kept.push_back(id);
            continue;
        }
        listed.insert(id);
        if (id != login) lists.others.push_back(id);
        // Decided while the marks are still in place, as the next loop clears them. With "UIDs" 3
        // and 5, 5 in "DeleteUIDs" and a request for 3, 5, 8 with keepExisting 1, all known: kept
        // is 3, 5, 8, returning 5, fresh 8, and the answer is 2.
        lists.kept.push_back(id);
        (Lists(out, id) || Lists(deleted, id) ? lists.returning : lists.fresh).push_back(id);
        adds.emplace_back(id, user);
    }
    if (lists.kept.empty()) throw HQorinException(14801);

    for (const auto& add : adds) {
        ClearRecipientMarks(message, add.first);
        names->SetItem(add.first, add.second->GetValue("Name"));
        ++lists.added;
    }
    // The list is replaced, not extended: a recipient missing from the request drops out even with
    // keepExisting set, so callers must pass everyone who is to stay.
    uids->RemoveAll();
    for (uint32_t id : lists.kept) uids->Add(MessageIDValue(id));

    if (notify) {
        // With "MTime" and "ContentsMTime" both 900 the result is 0, a contents change; with
        // "MTime" at 950 it is 1. A message whose contents never changed also gives 1, and
        // FillAuthor falls back to the message if it has no follow.
        const HValue& contents = message->GetValue("ContentsMTime");
        // The last change was a follow unless the contents changed last.
        const int32_t follow =
            contents.IsEmpty() || message->GetValue("MTime") != contents ? 1 : 0;
        if (!lists.returning.empty()) {
            const auto n = static_cast<int32_t>(lists.returning.size());
            NotifyDatabaseMessage(kMessageNoticeAdd, kMessageNoticeReturn, message,
                                  lists.returning.data(), n);
            // Returning users get both notices: the return one takes back the out mark, which
            // would make the modify handler pass the change over, and the modify one brings the
            // values that an element coming back from the Trash does not take from the first.
            NotifyDatabaseMessage(kMessageNoticeModify, follow, message, lists.returning.data(), n);
        }
        if (!lists.fresh.empty()) {
            NotifyDatabaseMessage(kMessageNoticeCreate, follow, message, lists.fresh.data(),
                                  static_cast<int32_t>(lists.fresh.size()));
        }
    }
    if (!lists.others.empty()) GrantMessageAttachmentRights(message, lists.others);
    return lists.added;
}

// The page look-ups answer only to the writer, recipients and users who
// left or deleted the message.
HVector* LookupRecipients(int32_t dbid, uint32_t messageID, uint32_t login) {
    HObject* message = FindDatabaseMessage(dbid, messageID);
    // Null means there is nothing to answer from, a missing message or one without "UIDs"; a
    // refused user gets 10103 instead.
    HVector* uids = message != nullptr ? AsVector(message->GetObject("UIDs")) : nullptr;
    if (uids == nullptr) return nullptr;
    if (message->GetValue("UID").GetDWord() != login && !Lists(uids, login) &&
        !Lists(AsVector(message->GetObject("OutUIDs")), login) &&
        !Lists(AsVector(message->GetObject("DeleteUIDs")), login)) {
        throw HServerException(10103);
    }
    return uids;
}

HObject* KnownUser(uint32_t id) {
    HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
    return users != nullptr && id != 0 ? users->Lookup(id) : nullptr;
}

}  // namespace

// Covers the message's own files and those attached to its follows, so that added users can open
// what was attached before they came.
void GrantMessageAttachmentRights(HObject* message, const std::vector<uint32_t>& users) {
    if (message == nullptr || users.empty()) return;
    if (HVector* files = AsVector(message->GetObject("FileIDs"))) {
        for (int32_t i = 0; i < files->GetCount(); ++i) GrantFile(files->GetAt(i), users);
    }
    HObject* followSet = message->GetObject("Follows");
    HCollection* follows = AsCollection(followSet);
    if (follows == nullptr || follows->GetCount() == 0) return;
    // Set before the iterator is asked for; should there be none, the follows are passed over.
    followSet->SetValue("CanIterate", HValue(1));
    HIterator* walk = follows->GetIterator();
    while (walk != nullptr && walk->HasNext()) {
        HObject* follow = walk->GetNext();
        if (follow != nullptr && !follow->GetValue("FileID").IsEmpty()) {
            GrantFile(follow->GetValue("FileID"), users);
        }
    }
}

int32_t RebuildDatabaseMessageUIDs(HObject* message, const uint32_t* ids, int32_t count,
                                   int32_t keepExisting) {
    return Rebuild(message, ids, count, keepExisting, true);
}

// The same rebuild, marks, names and attachment rights included, but no user is told of it.
int32_t RebuildDatabaseMessageUIDsQuietly(HObject* message, const uint32_t* ids, int32_t count,
                                          int32_t keepExisting) {
    return Rebuild(message, ids, count, keepExisting, false);
}

int32_t AddDatabaseMessageRecipients(uint32_t elementID, int32_t dbid, uint32_t messageID,
                                     const uint32_t* ids, int32_t count) {
    HObject* message = GetDatabaseMessage(dbid, messageID);
    // Only the writer may add recipients. The test for 0 matters when nobody is logged in, as a
    // message without "UID" would otherwise match.
    if (message->GetValue("UID").GetDWord() != LoginUserID() || LoginUserID() == 0) {
        throw HQorinException(14816);
    }
    HTarget* element = FindMyFolderElement(elementID);
    HTarget* folder = element != nullptr ? GetElementFolder(element) : nullptr;
    // The writer must act from an element that is filed in a folder, and not in the Trash.
    if (folder == nullptr) throw HQorinException(14806);
    if (IsTrashFolder(folder->GetOID())) throw HQorinException(14816);
    // When nobody was added, modifier, receivers and version stay as they were.
    if (RebuildDatabaseMessageUIDs(message, ids, count, 1) < 1) return 0;
    SetModifier(message, nullptr);
    // Must follow the rebuild, since it gets nothing but the message and so depends on the new
    // "UIDs" and "Names".
    SetDatabaseMessageReceivers(message);
    HValue now;
    now.SetTimeStamp(GetGeneralSystem()->GetRequestTime());
    message->SetValue("Version", now);
    return 1;
}

// Prefers the first recipient other than the login user whom the system still knows. Failing that,
// the login user's own name is taken if he is a recipient, wherever he stands in the list, and
// otherwise the first name stored for a user now gone. With login 4 and recipients 9 (gone), 4 and
// 6, the answer is the name of 6; without 6 it is that of 4.
bool GetDatabaseRecipientName(int32_t dbid, uint32_t messageID, HValue& name) {
    const uint32_t login = LoginUserID();
    if (login == 0) return false;
    HVector* uids = LookupRecipients(dbid, messageID, login);
    if (uids == nullptr) return false;
    HRecord* stored = AsRecord(FindDatabaseMessage(dbid, messageID)->GetObject("Names"));
    HValue remembered;
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (id == login) {
            remembered = GetGeneralSystem()->GetLoginUser()->GetValue("Name");
        } else if (HObject* user = KnownUser(id)) {
            name = user->GetValue("Name");
            return true;
        } else if (remembered.IsEmpty() && stored != nullptr) {
            remembered = stored->GetItem(id);
        }
    }
    name = remembered;
    return !name.IsEmpty();
}

// Follows the same order of preference as GetDatabaseRecipientName, with 0 standing for nobody
// found yet; a gone user's ID counts even when no name is stored for him.
bool GetDatabaseRecipientUID(int32_t dbid, uint32_t messageID, uint32_t& userID) {
    const uint32_t login = LoginUserID();
    if (login == 0) return false;
    HVector* uids = LookupRecipients(dbid, messageID, login);
    if (uids == nullptr) return false;
    uint32_t remembered = 0;
    for (int32_t i = 0; i < uids->GetCount(); ++i) {
        const uint32_t id = uids->GetAt(i).GetDWord();
        if (id == login) {
            remembered = id;
        } else if (KnownUser(id) != nullptr) {
            userID = id;
            return true;
        } else if (remembered == 0) {
            remembered = id;
        }
    }
    userID = remembered;
    return userID != 0;
}
