/*
 * Gives the mail code its common access to request arguments, the login user and the
 * configuration, and the checks that stop an operation early. Failed requirements are reported by
 * throwing HServerException, so callers can use the returned user or configuration without a null
 * test.
 */
#include "QorinObject/Mail/internal/HMailLogicSupport.h"

#include <cstdlib>
#include <cstring>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HServerException.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HQorinAdmin.h"
#include "system/HQorinDataSystem.h"
#include "QorinObject/Mail/HMailServers.h"

namespace mail_detail {

const HValue& Arg(HCGIArgs& args, const char* name) {
    HProperty* item = args.Find(name, nullptr);
    return item != nullptr ? item->value : HValue::Empty;
}

int32_t ArgInt(HCGIArgs& args, const char* name) { return Arg(args, name).GetInt(); }

void CopyArg(HObject* object, HCGIArgs& args, const char* name) {
    const HValue& value = Arg(args, name);
    if (value.IsEmpty()) {
        object->RemoveValue(name);
        return;
    }
    // The reference points into the argument list, so the object is handed a separate copy.
    const HValue copy(value);
    object->SetValue(name, copy);
}

HString TextOf(HObject* object, const char* name) {
    const HValue& value = object->GetValue(name);
    HString text;
    // A string value is assigned as a string object. Going through a NUL-terminated text would end
    // it at an embedded NUL, which CheckSessionText has to see.
    if (value.GetType() == HValue::TYPE_STRING) {
        static_cast<HBaseString&>(text) = value.GetString();
    } else {
        text.AssignChars(value.GetText(), -1);
    }
    return text;
}

int32_t RequestTime() { return GetGeneralSystem()->GetRequestTime(); }

HTarget* RequireLoginUser() {
    HGeneralSystem* system = GetGeneralSystem();
    HTarget* user = system->IsLoggedIn() ? system->GetLoginUser() : nullptr;
    if (user == nullptr) throw HServerException(10102);
    return user;
}

HObject* GetConfig() {
    HObject* config = GetGeneralSystem()->GetObject("Config");
    if (config == nullptr) throw HServerException(501);
    return config;
}

void RequireMailAdministrator() {
    if (!IsAdministratorRequest()) throw HServerException(10104);
}

void CheckSessionText(const HString& text) {
    const char* bytes = text.GetText();
    const size_t length = static_cast<size_t>(text.GetLength());
    // A stored length larger than strlen reveals an embedded NUL: four bytes with a NUL in third
    // place measure only 2.
    if (std::strlen(bytes) != length || std::strpbrk(bytes, "\r\n") != nullptr) {
        throw HServerException(10201);
    }
}

void CheckSessionValue(const HValue& value) {
    // Values of other types pass unchecked.
    if (value.GetType() == HValue::TYPE_STRING) CheckSessionText(value.GetString());
}

void SetReplyStringMasked(const char* reply, const HString& secret1, const HString& secret2) {
    if (reply == nullptr) return;
    HString text(reply);
    for (const HString* secret : {&secret1, &secret2}) {
        // Masking is done on a local copy, so the caller's reply stays as it was. An empty secret
        // is skipped because there is nothing to search for.
        if (!secret->IsEmpty()) text.Replace(secret->GetText(), secret->GetLength(), "***", 3);
    }
    SetReplyString(text.GetText());
}

int32_t EffectivePort(int32_t stored, int32_t defaultPort) {
    // The cast keeps the low 16 bits: 65,561 becomes 25, -1 becomes 65,535, and 65,536 becomes 0
    // and so selects the default.
    const int32_t port = static_cast<uint16_t>(stored);
    return port == 0 ? defaultPort : port;
}

}  // namespace mail_detail
