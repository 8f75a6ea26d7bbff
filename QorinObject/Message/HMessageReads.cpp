#include "QorinObject/Message/HMessageReads.h"

#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "system/HDatabaseManager.h"

namespace {

HRecord* ReadTimesOf(HObject* message) {
    HObject* child = message->GetObject("ReadTimes");
    return child != nullptr ? static_cast<HRecord*>(child->QueryType(HTYPE_RECORD)) : nullptr;
}

}  // namespace

bool HasReadTimes(HObject* message) {
    auto* target = message != nullptr ? static_cast<HTarget*>(message->QueryType(HTYPE_TARGET))
                                      : nullptr;
    return target != nullptr && target->GetObjects().Find("ReadTimes") != nullptr;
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

void InitMessageModuleGlobals() {
    GetMessageSearch();
    GetMessageStatusFileManager();
}
