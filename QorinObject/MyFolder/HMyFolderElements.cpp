#include "QorinObject/MyFolder/HMyFolderElements.h"

#include <cstring>

#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

bool HasType(HObject* element, const char* type) {
    if (element == nullptr) return false;
    const char* text = element->GetValue("ElementType").GetText();
    return HStrCmpNoCase(text != nullptr ? text : "", type) == 0;
}

int32_t IntOf(HObject* element, const char* name) {
    return element != nullptr ? element->GetValue(name).GetInt() : 0;
}

}  // namespace

int32_t IsElementRead(HObject* element) { return IntOf(element, "Read"); }

bool IsMailElement(HObject* element) { return HasType(element, myfolder_names::kMail); }

bool IsSentMailElement(HObject* element) { return HasType(element, myfolder_names::kSentMail); }

bool IsMessageElement(HObject* element) { return HasType(element, myfolder_names::kMessage); }

bool IsMemoElement(HObject* element) { return HasType(element, myfolder_names::kMemo); }

bool IsMessageTypeName(const char* text) {
    return text != nullptr && std::strcmp(text, myfolder_names::kMessage) == 0;
}

bool IsSentMessageElement(HObject* element) {
    return IsMessageElement(element) && IntOf(element, "Sent") != 0;
}

bool IsCountedUnread(HObject* element) {
    if (IsMailElement(element)) return IntOf(element, "Read") == 0;
    return IsMessageElement(element) && IntOf(element, "Sent") == 0 &&
           IntOf(element, "Read") == 0;
}

bool IsMessageConfirmed(HObject* element) {
    return IsMessageElement(element) && IntOf(element, "Unconfirmed") == 0;
}

bool IsUseConfirm(HObject* element) {
    return IsMessageElement(element) && IntOf(element, "UseConfirm") != 0;
}

bool IsMessageOut(HObject* element) {
    return IsMessageElement(element) && IntOf(element, "Out") != 0;
}

int32_t GetMessageDatabaseType(HObject* element) {
    if (!IsMessageElement(element)) return 0;
    const char* text = element->GetValue("DatabaseType").GetText();
    return text != nullptr && HStrCmpNoCase(text, "Distributed") == 0 ? 1 : 0;
}

int32_t GetMessageDatabaseTypeByID(uint32_t elementID) {
    return GetMessageDatabaseType(GetMyFolderElementByID(elementID));
}

HTarget* NewMessageElement(HObject* map, HObject* message, const HValue& ctime,
                           const HValue& mtime) {
    HTarget* element = NewMyFolderElement(map, myfolder_names::kMessage, ctime, mtime);
    element->SetInt("EID", static_cast<int32_t>(message->GetOID()));
    element->SetValue("Subject", message->GetValue("Subject"));
    element->SetValue("UID", message->GetValue("UID"));
    element->SetValue("Creator", message->GetValue("Creator"));
    return element;
}

int32_t MessageFileCount(HObject* message) {
    HVector* files = AsVector(message->GetObject("FileIDs"));
    return files != nullptr ? files->GetCount() : 0;
}
