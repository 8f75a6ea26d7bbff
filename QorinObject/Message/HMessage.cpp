/*
 * Answers questions by name on a message: a few names are computed or held in members, and other
 * names go on to HTarget. The class fetches its own children through HTarget::GetObject, which
 * passes by the override's extra name. Integer answers and the read time share g_result, so a
 * reference returned for one message changes when another message is asked.
 */
#include "QorinObject/Message/HMessage.h"

#include "QorinObject/Message/HMessageReads.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

static HObjectRegister<HMessage> s_registerMessage("Message");

namespace {

const HValue kOne(1);
const HValue kZero(0);

// The computed answers of every message: a caller copies one before the
// next request.
HValue g_result;

// A null name matches no word, so it falls through to HTarget like an ordinary stored name.
bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

const HValue& IntResult(int32_t value) {
    g_result.SetInt(value);
    return g_result;
}

}  // namespace

HMessage::HMessage(HDatabase* database) : HTarget(database) {}

HMessage::~HMessage() = default;

const char* HMessage::GetClassName() { return "Message"; }

const HValue& HMessage::GetValue(const char* name) {
    if (Is(name, "FileAttached")) {
        HObject* files = HTarget::GetObject("Files");
        auto* collection =
            files != nullptr ? static_cast<HCollection*>(files->QueryType(HTYPE_COLLECTION))
                             : nullptr;
        return collection != nullptr && collection->GetCount() > 0 ? kOne : HValue::Empty;
    }
    if (Is(name, "ReadTime")) {
        HTarget* user = GetGeneralSystem()->GetLoginUser();
        // The login is checked before the user's object ID is taken as the key for the read time.
        if (user == nullptr) throw HServerException(10102);
        g_result = GetMessageReadTime(this, HValue(static_cast<int32_t>(user->GetOID())));
        return g_result;
    }
    if (Is(name, "IsConfirmMessage")) return HasReadTimes(this) ? kOne : kZero;
    if (Is(name, "UserCount")) {
        // Later changes to "UIDs" do not show in this object once counted. A message without the
        // list keeps 0, which differs from the -1 that means not yet counted.
        if (m_userCount < 0) {
            HObject* uids = HTarget::GetObject("UIDs");
            auto* list =
                uids != nullptr ? static_cast<HVector*>(uids->QueryType(HTYPE_VECTOR)) : nullptr;
            m_userCount = list != nullptr ? list->GetCount() : 0;
        }
        return IntResult(m_userCount);
    }
    if (Is(name, "GID")) return IntResult(m_gid);
    if (Is(name, "FID")) return IntResult(m_fid);
    if (Is(name, "GetReaderCount")) return IntResult(GetMessageReaderCount(this));
    return HTarget::GetValue(name);
}

void HMessage::SetValue(const char* name, const HValue& value) {
    if (Is(name, "GID")) {
        m_gid = value.GetInt();
    } else if (Is(name, "FID")) {
        m_fid = value.GetInt();
    } else {
        HTarget::SetValue(name, value);
    }
}

HObject* HMessage::GetObject(const char* name) {
    if (Is(name, "LastFollow")) return GetLastFollow();
    return HTarget::GetObject(name);
}

HObject* HMessage::GetLastFollow() {
    HObject* follows = HTarget::GetObject("Follows");
    auto* collection =
        follows != nullptr ? static_cast<HCollection*>(follows->QueryType(HTYPE_COLLECTION))
                           : nullptr;
    if (collection == nullptr) return nullptr;
    follows->SetValue("CanIterate", HValue(1));
    HIterator* it = collection->GetIterator();
    while (it != nullptr && it->HasNext()) {
        // Ends at the first member that loads: if the walk meets 9, 7 and 4 and 9 gives null, 7 is
        // returned.
        if (HObject* follow = it->GetNext()) return follow;
    }
    return nullptr;
}
