/*
 * Answers who has read a message that asks for confirmation and records new confirmations, pairing
 * the message's "ReadTimes" record with a status store that also knows the reader files. The
 * queries hand the store the record and the message's identity, taken from "DatabaseType", "DBID"
 * and the object ID, and leave the weighing of the two sources to it. Confirming marks the read in
 * the store first, then clears the mark on the user's copies and last touches the message. A
 * second store serves the snapshots of taken-out users, so loading one does not disturb the shared
 * store.
 */
#include "QorinObject/Message/HMessageReads.h"

#include "QorinObject/Message/HMessageMarks.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HDatabaseManager.h"

namespace {

// Owned here: null until first use, and null again after a reset.
HMessageStatusFileManager* g_snapshotStatusFiles = nullptr;

// Null for a missing child and for one that is no record, so a single test covers both.
HRecord* ReadTimesOf(HObject* message) {
    HObject* child = message->GetObject("ReadTimes");
    return child != nullptr ? static_cast<HRecord*>(child->QueryType(HTYPE_RECORD)) : nullptr;
}

}  // namespace

bool HasReadTimes(HObject* message) {
    auto* target = message != nullptr ? static_cast<HTarget*>(message->QueryType(HTYPE_TARGET))
                                      : nullptr;
    return target != nullptr && target->FindObjectItem("ReadTimes") != nullptr;
}

HValue GetMessageReadTime(HObject* message, const HValue& user) {
    if (!HasReadTimes(message)) return HValue();
    int32_t type = HDataObjectInfo::TypeFromName(message->GetValue("DatabaseType").GetText());
    HValue dbid = message->GetValue("DBID");
    return GetMessageStatusFileManager().GetReaderReadTime(ReadTimesOf(message), type, dbid,
                                                           message->GetOID(), user);
}

int32_t GetMessageReaderCount(HObject* message) {
    return GetMessageStatusFileManager().CountMessageReaders(message);
}

bool HasUserReadMessage(HObject* message, int32_t userID) {
    HRecord* readTimes = ReadTimesOf(message);
    if (readTimes == nullptr) return false;
    HDataObjectInfo identity(
        HDataObjectInfo::TypeFromName(message->GetValue("DatabaseType").GetText()),
        message->GetValue("DBID"), message->GetOID());
    return GetMessageStatusFileManager().HasReaderRead(readTimes, identity, userID);
}

HMessageStatusFileManager& GetSnapshotStatusFileManager() {
    if (g_snapshotStatusFiles == nullptr) g_snapshotStatusFiles = new HMessageStatusFileManager();
    return *g_snapshotStatusFiles;
}

// References obtained from GetSnapshotStatusFileManager earlier are dead after this; the next call
// builds a new store.
void ResetSnapshotStatusFileManager() {
    delete g_snapshotStatusFiles;
    g_snapshotStatusFiles = nullptr;
}

void ConfirmMessageElement(const HDataObjectInfo& message, const HValue& timeKey,
                           uint32_t elementID, uint32_t userID) {
    if (timeKey.IsEmpty()) return;
    // The element is the login user's, so is the read: a request never
    // writes another user's reader file.
    HServer* server = HServerContext::Instance().GetServer();
    // A command-line run skips this test and may confirm for whichever user it names.
    if (server != nullptr && !server->IsCommandLine()) {
        HTarget* login = GetGeneralSystem()->GetLoginUser();
        if (login == nullptr || login->GetOID() != userID) return;
    }
    HObject* element = FindMyFolderElement(elementID);
    if (element == nullptr || !IsMessageElement(element)) return;
    // A user taken out of the message can no longer confirm it.
    if (!element->GetValue("OutTime").IsEmpty()) return;
    GetMessageStatusFileManager().MarkMessageRead(message, static_cast<int32_t>(userID));
    ClearMessageUnconfirmed(elementID, message.GetID(), timeKey);
    // The identity's key is the number of the message's database, with 0 for the default one. If
    // the message cannot be found, the read and the cleared copies stand and only the version is
    // left alone.
    int32_t dbid = message.GetKey().GetInt();
    if (HObject* stored = FindMessageIn(dbid, message.GetID(), 1)) {
        // Views of the message refresh on its version.
        stored->SetTimeStamp("Version", GetGeneralSystem()->GetRequestTime());
    }
}

HMessageStatusFileManager* LoadMessageReaders(int32_t dbid, uint32_t messageID) {
    HObject* message = GetMessageIn(dbid, messageID, 1);
    // The confirmation page shows who read a message: from a request only
    // to its writer, its recipients and the users gone from it; a
    // command-line run is never refused.
    HServer* server = HServerContext::Instance().GetServer();
    // The result is not needed: "read" either passes or raises, and only "confirm" answers false.
    if (server != nullptr && !server->IsCommandLine()) CheckMessageAccess(message, "read");
    HMessageStatusFileManager* store = &GetMessageStatusFileManager();
    HObject* source = message;
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    uint32_t userID = user != nullptr ? user->GetOID() : 0;
    if (HasUserLeftMessage(dbid, messageID, userID)) {
        // A taken-out user sees the readers as they stood when he was
        // taken out.
        if (HObject* snapshot = FindTakenOutSnapshot(message, userID)) {
            // Store and source must change together, since loading the snapshot into the shared
            // store would mix its readers with the live ones. Without a snapshot both stay on the
            // live message.
            store = &GetSnapshotStatusFileManager();
            source = snapshot;
        }
    }
    store->LoadMessageStatuses(source);
    return store;
}

void InitMessageModuleGlobals() {
    GetMessageSearch();
    GetMessageStatusFileManager();
}
