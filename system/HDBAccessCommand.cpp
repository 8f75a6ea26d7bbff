// The rights command of the database application's page templates: the
// template method "Access" of the data system. Each check returns when the
// current user may go on and throws otherwise, in the form the server run
// reports: a plain int code, an HQorinException, or the page name "DBLogin"
// for a guest who might be allowed after signing in.

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"

namespace {

// Right bits of the access lists.
constexpr int32_t kRead = 1;
constexpr int32_t kWrite = 2;
constexpr int32_t kCreate = 4;
constexpr int32_t kDelete = 8;
constexpr int32_t kAllRights = kRead | kWrite | kCreate | kDelete;
// Bits of the advanced list.
constexpr int32_t kAdvancedXML = 16;

constexpr const char kLoginPage[] = "DBLogin";

[[noreturn]] void Refuse(int code) { throw code; }
[[noreturn]] void ToLogin() { throw kLoginPage; }

bool IsGuest() { return GetGeneralSystem()->GetLoginUser() == nullptr; }

// A guest is sent to the login page; a signed-in user gets the code.
[[noreturn]] void RefuseQorin(int32_t code) {
    if (IsGuest()) ToLogin();
    HTHROW(HQorinException, code);
}

// A decimal ID of 32 bits; anything else, an overflow included, is 0.
uint32_t ParseID(const char* text) {
    if (text == nullptr || *text < '0' || *text > '9') return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || value > 0xFFFFFFFFULL) {
        errno = 0;
        return 0;
    }
    return static_cast<uint32_t>(value);
}

uint32_t RequestID(const char* name) {
    HProperty* argument = GetCGIArgs().Find(name, nullptr);
    return argument != nullptr ? ParseID(argument->value.GetText()) : 0;
}

// A list that gives somebody a right and does not deny the current user
// any of the four.
bool OpensToUser(HObject* access) {
    return access == nullptr ||
           (IsDBAccessValid(access) && IsDBAccessDenied(access, kAllRights) == 0);
}

void CheckParentFolder(HObject* database) {
    HTarget* target = AsTarget(database);
    HObject* folder = target != nullptr ? target->GetRelationOfKind("Parent", 1) : nullptr;
    if (folder == nullptr || OpensToUser(GetDBAccess(folder))) return;
    RefuseQorin(13792);
}

void CheckFolderReadable(uint32_t folderID) {
    HObject* root = GetDBApplicationRoot();
    HObject* folders = root != nullptr ? root->GetObject("Folders") : nullptr;
    auto* list = folders != nullptr
                     ? static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION))
                     : nullptr;
    HObject* folder = list != nullptr ? list->Lookup(folderID) : nullptr;
    if (folder == nullptr || OpensToUser(GetDBAccess(folder))) return;
    RefuseQorin(13790);
}

void CheckRecordRight(int32_t bit, int code, int32_t recordNumber) {
    HObject* database = GetDBDatabaseOrThrow(RequestID("DID"));
    CheckParentFolder(database);
    HObject* inner = GetOrCreateChild(database, "Inner", HTYPE_TARGET, nullptr);
    HObject* access = GetDBAccess(inner);
    if (access == nullptr || IsDBAccessDenied(access, bit) == 0) return;
    if (bit == kRead && IsDBDatabaseAdministrator(database)) return;
    if (IsGuest()) ToLogin();
    // The creator of a record keeps the rights of the list's "Creator" bits.
    if ((access->GetValue("Creator").GetInt() & bit) == 0) Refuse(code);
    if (recordNumber == 0) return;
    HObject* record = FindDBRecord(inner, recordNumber);
    const uint32_t login = GetGeneralSystem()->GetLoginUser()->GetOID();
    if (record == nullptr || record->GetValue("UID").GetDWord() != login) Refuse(code);
}

void CheckAdvancedRight(int32_t bit, int code) {
    HObject* advanced = GetDBAdvancedAccessByID(RequestID("DID"));
    if (advanced == nullptr) return;
    if (IsDBAccessValid(advanced) && IsDBAccessDenied(advanced, bit) == 0) return;
    if (IsGuest()) ToLogin();
    Refuse(code);
}

void CheckXMLExport() {
    // The export page has no login step of its own: a guest gets the code.
    try {
        CheckRecordRight(kRead, 13722, 0);
        CheckAdvancedRight(kAdvancedXML, 13875);
    } catch (const char*) {
        HTHROW(HQorinException, 13875);
    }
}

bool NameIs(const HString& name, const char* word) { return name.CompareNoCase(word, -1) == 0; }

// Every folder the request names must be readable: a "Plus" or "Minus"
// button names its folder in the value, the other arguments after "Plus" or
// "Open" in the name. A bare "Plus"/"Minus" only marks a tree click and
// must not let the request's other folders past the check (added to any
// request, it would open a closed folder).
void CheckFolderRead() {
    HObject* root = GetDBApplicationRoot();
    if (root == nullptr || root->GetObject("Folders") == nullptr) return;
    HCGIArgs& args = GetCGIArgs();
    for (HPosition position = args.GetHeadPosition(); position != nullptr;) {
        HProperty* argument = args.GetNext(position);
        uint32_t folderID = 0;
        if (NameIs(argument->name, "Plus") || NameIs(argument->name, "Minus")) {
            folderID = ParseID(argument->value.GetText());
        } else if (argument->name.GetLength() >= 4 &&
                   (HStrNCmpNoCase(argument->name.GetText(), "Plus", 4) == 0 ||
                    HStrNCmpNoCase(argument->name.GetText(), "Open", 4) == 0)) {
            folderID = ParseID(argument->name.GetText() + 4);
        }
        // No stored folder has ID 0: there is nothing to check for it.
        if (folderID != 0) CheckFolderReadable(folderID);
    }
}

void CheckFolderWrite() {
    CheckFolderReadable(RequestID("ID"));
    if (!CanCreateDBFolder()) RefuseQorin(13793);
}

void CheckDatabaseWrite() {
    HObject* database = GetDBDatabaseOrThrow(RequestID("DID"));
    CheckParentFolder(database);
    if (!IsDBDatabaseAdministrator(database)) RefuseQorin(13776);
}

void CheckDatabaseCreate() {
    CheckFolderReadable(RequestID("ID"));
    if (!CanCreateDatabase()) RefuseQorin(13794);
}

bool Is(const HValue& value, const char* word) { return HStrCmpNoCase(value.GetText(), word) == 0; }

// The right bit and refusal code of a record target of a kind.
struct RecordRight {
    const char* kind;
    int32_t bit;
    int code;
};
constexpr RecordRight kRecordRights[] = {
    {"Read", kRead, 13722},
    {"Write", kWrite, 13723},
    {"Create", kCreate, 13724},
    {"Delete", kDelete, 13725},
};

struct AdvancedRight {
    const char* target;
    int32_t bit;
    int code;
};
constexpr AdvancedRight kAdvancedRights[] = {
    {"CSV", 1, 13871},      {"Replace", 2, 13872},     {"DeleteAll", 4, 13873},
    {"ReLookup", 8, 13874}, {"RecordCopy", 32, 13876},
};

}  // namespace

const HValue& HQorinDataSystem::InvokeAccess(HVector* args) {
    if (args == nullptr || args->GetCount() == 0) return HValue::Empty;
    // Guests are judged against the users of the main database, opened here.
    if (GetLoginUser() == nullptr) GetObject("Users");
    const HValue& kind = args->GetAt(0);
    const HValue& target = args->GetAt(1);

    if (Is(kind, "CommandLine")) {
        HServer* server = HServerContext::Instance().GetServer();
        if (server == nullptr || !server->IsCommandLine()) Refuse(10103);
        return HValue::Empty;
    }
    if (Is(kind, "Advanced")) {
        if (Is(target, "XML")) {
            CheckXMLExport();
            return HValue::Empty;
        }
        for (const AdvancedRight& right : kAdvancedRights) {
            if (Is(target, right.target)) CheckAdvancedRight(right.bit, right.code);
        }
        return HValue::Empty;
    }
    for (const RecordRight& right : kRecordRights) {
        if (!Is(kind, right.kind)) continue;
        if (Is(target, "Record")) {
            CheckRecordRight(right.bit, right.code, args->GetAt(2).GetInt());
        } else if (Is(target, "Folder") && right.bit == kRead) {
            CheckFolderRead();
        } else if (Is(target, "Folder") && right.bit == kWrite) {
            CheckFolderWrite();
        } else if (Is(target, "Database") && right.bit == kWrite) {
            CheckDatabaseWrite();
        } else if (Is(target, "Database") && right.bit == kCreate) {
            CheckDatabaseCreate();
        }
        return HValue::Empty;
    }
    return HGeneralSystem::Invoke("Access", args);
}
