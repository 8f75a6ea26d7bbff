/*
 * Works out where a record's field files lie and which web addresses lead to records and views,
 * changes a record's creator, and removes records in bulk. The file functions end in StagedPath or
 * StoredPath, and request text is checked before it enters a path. The address functions take the
 * running script's address, append a query and let PlaceOnBase exchange the part before the query.
 * Creator changes read the old user and time before writing, because the move between creators'
 * parts takes both. Bulk removal chooses between one clear and repeated batches, then calls the
 * service slots that are filled.
 */
#include "db/HDBRecordFiles.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HValue.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBFileStore.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBLibraryEntries.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBSearchUtilities.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "server/HDataPath.h"
#include "server/HEnv.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"
#include "system/HSystemSettings.h"

namespace {

// A staged record key: it becomes part of a file name.
constexpr size_t kMaxRecordKey = 64;

// The length test comes first, so an empty key fails before the loop. Dots and slashes fail the
// character test: "a_1-B" passes and "../x" is refused.
bool IsRecordKey(const char* key) {
    const size_t length = std::strlen(key);
    if (length == 0 || length > kMaxRecordKey) return false;
    for (const char* p = key; *p != '\0'; ++p) {
        // std::isalnum is undefined for negative values other than EOF, and a plain char above 127
        // may be negative, hence the unsigned byte.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

// The returned pointer comes from holder, so holder must outlive it and stay unchanged. A missing
// argument and an empty one both end as an empty text.
const char* RequestText(const char* name, HString& holder) {
    HProperty* argument = GetCGIArgs().Find(name, nullptr);
    holder = argument != nullptr && !argument->value.IsEmpty() ? argument->value.GetText() : "";
    return holder.GetText();
}

// The session's file-store name may name only the caller's own files: a
// signed-in user's end in "-u<his ID>", a visitor's in "-g<digits>".
bool IsCallersSessionName(const char* ssid) {
    if (!IsDBTempFileName(ssid)) return false;
    // The last dash starts the owner mark. In "x-u42" the text at mark + 2 is "42", which is
    // compared as text with the login user's ID, so "x-u042" does not match user 42.
    const char* mark = std::strrchr(ssid, '-');
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    if (user == nullptr) return mark[1] == 'g';
    return mark[1] == 'u' && std::to_string(user->GetOID()) == mark + 2;
}

// Failure is raised as HServerException 101, so whenever this returns, the answer is true.
bool StagedPath(HString& out, const char* ssid, const char* key, uint32_t fid) {
    // Both texts become parts of the path below, so this test has to stay ahead of the formatting.
    if (!IsCallersSessionName(ssid) || !IsRecordKey(key)) HTHROW(HServerException, 101);
    DBTempFile file;
    InitDBTempFileName(file, ssid);
    HString dir;
    if (!BuildDBFileDirPath(file, dir)) HTHROW(HServerException, 101);
    // Session "s-u5", key "k1" and field 7 end in "s-u5.files/k1-7". The field ID keeps several
    // staged files of one record apart.
    out.Format("%s/%s.files/%s-%d", dir.GetText(), ssid, key, static_cast<int>(fid));
    return true;
}

// Database 3, field 12 and record 45 give DB/3/12/45. The path is assembled locally, so out keeps
// its earlier content when a component is refused.
bool StoredPath(HString& out, uint32_t did, uint32_t fid, int32_t number) {
    HDataPath path;
    if (!path.AppendComponent("DB") || !path.AppendID(static_cast<int32_t>(did)) ||
        !path.AppendID(static_cast<int32_t>(fid)) || !path.AppendID(number)) {
        return false;
    }
    out = path;
    return true;
}

uint32_t DatabaseOf(HObject* record) { return GetDataSystem()->FindDBIDByObject(record); }

// The running script's address for mails: "UseHttpHost" with HTTP_HOST,
// else the scheme, SERVER_NAME, its port and SCRIPT_NAME's directory.
bool ScriptAddress(HString& out) {
    // Cleared first, so that each false return leaves an empty address.
    out = "";
    HServer* server = HServerContext::Instance().GetServer();
    if (server == nullptr) return false;
    HString scriptName;
    GetEnvironmentText("SCRIPT_NAME", scriptName);
    // Cutting just after the last slash keeps the directory with its slash: "/cgi/db.cgi" becomes
    // "/cgi/".
    const char* slash = std::strrchr(scriptName.GetText(), '/');
    if (slash == nullptr) return false;
    const std::string dir(scriptName.GetText(), static_cast<size_t>(slash - scriptName.GetText()) + 1);
    HString https;
    GetEnvironmentText("HTTPS", https);
    const bool secure = HStrCmpNoCase(https.GetText(), "on") == 0;
    HString host;
    // HTTP_HOST can already carry a port, so this branch appends none and takes the scheme from
    // HTTPS alone.
    if (server->UseHttpHost() && GetEnvironmentText("HTTP_HOST", host)) {
        out.Format("%s%s%s", secure ? "https://" : "http://", host.GetText(), dir.c_str());
        return true;
    }
    HString name;
    HString port;
    if (!GetEnvironmentText("SERVER_NAME", name)) return false;
    GetEnvironmentText("SERVER_PORT", port);
    const bool tls = secure || std::strcmp(port.GetText(), "443") == 0;
    std::string address = std::string(tls ? "https://" : "http://") + name.GetText();
    if (!port.IsEmpty() && std::strcmp(port.GetText(), "80") != 0 &&
        std::strcmp(port.GetText(), "443") != 0) {
        address += std::string(":") + port.GetText();
    }
    address += dir;
    out = address.c_str();
    return true;
}

// Puts the address on the chosen base.
void PlaceOnBase(HString& out, uint32_t mobileUserID, bool remote) {
    HString base;
    if (mobileUserID != 0) {
        HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
        HObject* user = users != nullptr ? users->Lookup(mobileUserID) : nullptr;
        if (user != nullptr) BuildMobileLoginURL(user, base, 0);
    } else if (remote) {
        GetRemoteURL(base);
    } else {
        GetMailURL(base);
    }
    // The base stays empty when, for instance, the mobile user is not found; the script address is
    // then kept as it is.
    if (base.IsEmpty()) return;
    std::string b = base.GetText();
    // The query taken from the address brings its own separator, so a trailing question mark on
    // the base would double it.
    if (!b.empty() && b.back() == '?') b.pop_back();
    const std::string address = out.GetText();
    const size_t query = address.find('?');
    std::string result;
    if (query == std::string::npos) {
        result = b;
    } else if (mobileUserID != 0) {
        // The mobile login address is treated as already having a query: "m?a=1" and "s?p=dbVW"
        // become "m?a=1&p=dbVW". In the other branch "b" and "s?page=DBView" become
        // "b?page=DBView".
        result = b + "&" + address.substr(query + 1);
    } else {
        result = b + address.substr(query);
    }
    out = result.c_str();
}

}  // namespace

// --- Files. -------------------------------------------------------------------------------

void HDBApplication::BuildRecordFilePath(HStringList& path, uint32_t did, uint32_t fid,
                                         int32_t number) {
    // Gives the same components in the same order as StoredPath, but as a list. The two have to
    // change together, or they name different files.
    path.AddTailChars("DB");
    for (long id : {static_cast<long>(did), static_cast<long>(fid), static_cast<long>(number)}) {
        HString text;
        text.Format("%ld", id);
        path.AddTail(text);
    }
}

// An upload request lacking either argument falls back to the stored path. When both are given but
// malformed, StagedPath raises instead of falling back.
bool GetRecordFilePath(HString& out, uint32_t did, int32_t number, uint32_t fid, bool upload) {
    if (upload) {
        HString ssid;
        HString key;
        if (*RequestText("SSID", ssid) != '\0' && *RequestText("DRKey", key) != '\0') {
            return StagedPath(out, ssid.GetText(), key.GetText(), fid);
        }
    }
    return StoredPath(out, did, fid, number);
}

// Makes StagedPath's checks beforehand, so that refused text gives false here rather than an
// exception. A directory path that cannot be built still raises 101.
bool GetStagedRecordFilePath(HString& out, const char* ssid, const char* key, uint32_t fid) {
    out = "";
    if (ssid == nullptr || key == nullptr || !IsCallersSessionName(ssid) || !IsRecordKey(key)) {
        return false;
    }
    return StagedPath(out, ssid, key, fid);
}

bool HasRecordFieldFile(HObject* record, HObject* field) {
    if (record == nullptr || field == nullptr) return false;
    HString path;
    // Files are filed under RNumber, the record's number within its database, not under the
    // object's ID.
    if (!StoredPath(path, DatabaseOf(record), field->GetOID(), record->GetValue("RNumber").GetInt())) {
        return false;
    }
    return HFileExists(path.GetText()) && !HDirectoryExists(path.GetText());
}

void CopyRecordFieldFile(HObject* target, HObject* source, HObject* field) {
    HString from;
    HString to;
    const uint32_t fid = field->GetOID();
    // The source is tested now because the copy itself runs later, at commit; a missing file is
    // thus reported while the caller can still react.
    if (!StoredPath(from, DatabaseOf(source), fid, source->GetValue("RNumber").GetInt()) ||
        !HFileExists(from.GetText()) || HDirectoryExists(from.GetText())) {
        HTHROW(HServerException, 10302);
    }
    if (!StoredPath(to, DatabaseOf(target), fid, target->GetValue("RNumber").GetInt())) {
        HTHROW(HServerException, 202);
    }
    HSystem::GetSystem()->GetFileActions().Copy(from.GetText(), to.GetText());
}

// --- Addresses. ----------------------------------------------------------------------------

void MakeRecordURL(uint32_t did, int32_t number, HString& out, uint32_t mobileUserID,
                   bool remote) {
    HString script;
    out = "";
    if (!ScriptAddress(script)) return;
    if (mobileUserID != 0) {
        out.Format("%s?p=%s&did=%d&rid=%d", script.GetText(), "dbRC", static_cast<int>(did),
                   static_cast<int>(number));
    } else {
        out.Format("%s?page=%s&did=%d&rid=%d", script.GetText(), "DBRecord", static_cast<int>(did),
                   static_cast<int>(number));
    }
    // PlaceOnBase splits at the first question mark, so the query must be complete by now.
    PlaceOnBase(out, mobileUserID, remote);
}

// Takes the same steps as MakeRecordURL, without a record number.
void MakeViewURL(uint32_t did, HString& out, uint32_t mobileUserID, bool remote) {
    HString script;
    out = "";
    if (!ScriptAddress(script)) return;
    if (mobileUserID != 0) {
        out.Format("%s?p=%s&did=%d", script.GetText(), "dbVW", static_cast<int>(did));
    } else {
        out.Format("%s?page=%s&did=%d", script.GetText(), "DBView", static_cast<int>(did));
    }
    PlaceOnBase(out, mobileUserID, remote);
}

// --- Creators. --------------------------------------------------------------------------------

void SetRecordCreator(HObject* inner, HObject* record, uint32_t uid) {
    // Read before UID is overwritten, because MoveRecordToCreator is given the old user as well.
    const uint32_t old = record->GetValue("UID").GetDWord();
    // With no user before or after there is nothing to move: the name goes and the time stamp on
    // inner stays as it was.
    if (uid == 0 && old == 0) {
        record->RemoveValue("Creater");
        return;
    }
    // MTime serves as the key, or CTime for a record without one. It is taken ahead of the changes
    // so that the move receives the key from before them.
    const HValue oldKey(record->GetValue("MTime").IsEmpty() ? record->GetValue("CTime")
                                                             : record->GetValue("MTime"));
    if (uid != 0) {
        HCollection* users = AsCollection(GetGeneralSystem()->GetObject("Users"));
        HObject* user = users != nullptr ? users->Lookup(uid) : nullptr;
        // Raised before the first write, so an unknown user leaves the record unchanged.
        if (user == nullptr) HTHROW(HServerException, 501);
        record->SetDWord("UID", uid);
        record->SetValue("Creater", HValue(user->GetValue("Name")));
    } else {
        record->RemoveValue("UID");
        record->RemoveValue("Creater");
    }
    MoveRecordToCreator(inner, record, old, oldKey);
    // The stamp goes on inner, not on the record, so a new creator does not count here as an edit
    // of the record.
    TouchTime(inner, "MTime");
}

// SetRecordCreator uses the same 501 for an unknown user, so the code alone does not tell which of
// the two was missing.
void SetRecordCreatorByNumber(uint32_t did, int32_t number, uint32_t uid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* record = FindDBRecordInInner(inner, number);
    if (record == nullptr) HTHROW(HServerException, 501);
    SetRecordCreator(inner, record, uid);
}

void SetRecordCreatorByName(HObject* inner, HObject* record, const char* name) {
    HObject* user = GetDBUserTable().FindUserByName(name);
    if (user != nullptr) {
        SetRecordCreator(inner, record, user->GetOID());
        return;
    }
    // Must come before the name is written, since uid 0 removes "Creater". If the record had no
    // user either, this returns early and the new text is set without a move or a time stamp.
    SetRecordCreator(inner, record, 0);
    record->SetString("Creater", name != nullptr ? name : "");
}

// --- Removal. --------------------------------------------------------------------------------

HDBDeleteAllServices& GetDBDeleteAllServices() {
    // A function-local static is built on first use, so code that fills the slots does not depend
    // on initialization order.
    static HDBDeleteAllServices services;
    return services;
}

void ClearRecordsOfDatabase(uint32_t did, int32_t resetNumbering) {
    ClearAllRecords(did, HDBDatabase::GetInner(did, 0), resetNumbering);
}

void DeleteAllRecords(uint32_t did, const char* searchText, const char* draftFileName,
                      const HValue& selector) {
    uint32_t queryID = 0;
    HString word("all");
    // An integer is a saved query ID and leaves the word at "all"; the integer 0 therefore selects
    // like an empty selector.
    if (selector.GetType() == HValue::TYPE_INT) {
        queryID = selector.GetDWord();
    } else if (!selector.IsEmpty()) {
        word = selector.GetText();
    }
    const bool byText = searchText != nullptr && *searchText != '\0';
    const bool byDraft = draftFileName != nullptr && *draftFileName != '\0';
    HObject* inner = HDBDatabase::GetInner(did, 0);
    // The single clear needs no text, no draft, no query, the word "all" and access bit 8
    // together. Without the bit even a plain "all" goes through the batches.
    const bool selective = byText || byDraft || queryID != 0 ||
                           HStrCmpNoCase(word.GetText(), "all") != 0 || !AllowsAccessBit8(inner);
    if (selective) {
        HValue position;
        // position is carried from one batch to the next, and the loop ends at the first batch
        // that answers 0.
        while (DeleteRecordsBatch(did, byText ? searchText : nullptr, byDraft ? draftFileName : nullptr,
                                  queryID, position) != 0) {
        }
    } else {
        ClearRecordsOfDatabase(did, 1);
    }
    // Reached after both ways of deleting, even if the batches found no record.
    HDBDeleteAllServices& services = GetDBDeleteAllServices();
    // Filled by the notification code.
    if (services.notifyRecordsDeletedAll != nullptr) services.notifyRecordsDeletedAll(did);
    // Filled by the operation-log code.
    if (services.logDeleteAll != nullptr) services.logDeleteAll(did, queryID, byText ? searchText : "");
}

HObject* RemoveAppFieldValues(HObject* inner) {
    HObject* records = inner->GetObject("Records");
    // The field IDs are collected once, so the fields are not walked again for each record.
    std::vector<uint32_t> fids;
    if (HCollection* fields = AsCollection(inner->GetObject("Fields"))) {
        for (HIterator* it = fields->GetIterator(); it->HasNext();) {
            auto* field = dynamic_cast<HDBField*>(it->GetNext());
            if (field != nullptr && (field->GetType() == 18 || field->GetType() == 19)) {
                fids.push_back(field->GetOID());
            }
        }
    }
    HMap* map = records != nullptr ? AsMap(records) : nullptr;
    // The records object is answered even when there is nothing to strip, and it is null when
    // inner has none.
    if (fids.empty() || map == nullptr) return records;
    records->SetValue("CanIterate", HValue(1));
    for (HIterator* it = map->GetIterator(); it->HasNext();) {
        HRecord* items = AsRecord(it->GetNext());
        if (items == nullptr) continue;
        for (uint32_t fid : fids) items->RemoveItem(fid);
    }
    return records;
}
