// Removing records wholesale (all of a database's records, or the selected
// ones page by page), the clean-up of URL values, and the registration of
// the index upkeep in the slots of the code below it.


#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBQuery.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBTasks.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordComment.h"
#include "db/internal/HDBIndexUpkeepInt.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "server/HServer.h"
#include "server/HDataPath.h"
#include "server/HServerContext.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HSystemSettings.h"

using namespace db_index;

namespace {

// Records removed per call of DeleteRecordsBatch; each full page commits.
constexpr int32_t kPageRecords = 1000;

// Queues the removal of a file or directory under the file directory for
// the run's commit; the queue removes a directory with its contents and
// never follows a symbolic link.
void QueueRemoval(const char* path) {
    if (path != nullptr && *path != '\0') GetGeneralSystem()->GetFileActions().Delete(path);
}

// "<file directory>/DB/<did>[/<fid>/<rnumber>]": built from numbers only.
bool RecordFilePath(HDataPath& path, uint32_t did, uint32_t fid, uint32_t rnumber) {
    if (!path.AppendComponent("DB") || !path.AppendID(static_cast<int32_t>(did))) return false;
    if (fid == 0) return true;
    return path.AppendID(static_cast<int32_t>(fid)) &&
           path.AppendID(static_cast<int32_t>(rnumber));
}

void EmptyMap(HObject* object) {
    if (HMap* map = AsMap(object)) map->RemoveAll();
}

HObject* SavedQuery(HObject* inner, uint32_t queryID) {
    return FindDBQuery(GetDBQueries(inner), queryID);
}

// The row set over the selected records from position (see
// HDBRecordServices::searchRecords for the record map's own one).
HObject* SearchRecords(uint32_t did, HDBRecords* records, const char* searchText,
                       HObject* selection, const HValue& position) {
    HDBRecordServices& services = GetDBRecordServices();
    if (services.searchRecords) {
        return services.searchRecords(did, searchText, selection, position, 8);
    }
    if (selection != nullptr) return nullptr;
    HDBRowSet& rows = records->GetDBRowSet();
    rows.Reset();
    // The reset emptied the searched fields: the blank entry opens the
    // search gate again (the condition decides the match).
    rows.GetSearchItems().Add(HValue(" "));
    if (searchText != nullptr && *searchText != '\0') rows.SetValue("SearchText", HValue(searchText));
    if (!position.IsEmpty()) rows.SetValue("Head", position);
    rows.SetInt("Access", 8);
    rows.SetInt("DID", static_cast<int32_t>(did));
    return &rows;
}

// The signed-in user may delete this record: a command-line run, an
// administrator, the delete right of the database, or the creator's delete
// right for the user's own record.
bool MayDelete(uint32_t did, HObject* inner, HObject* record) {
    if (IsDBCommandLineRun() || IsDatabaseAdministrator(did) || AllowsAccessBit8(inner)) return true;
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return user != nullptr && record->GetValue("UID").GetDWord() == user->GetOID() &&
           CreatorAllowsAccessBit8(inner);
}

struct FieldInfo {
    uint32_t fid;
    HMap* index;
    bool file;
};

}  // namespace

HDBRecordServices& GetDBRecordServices() {
    static HDBRecordServices* services = new HDBRecordServices();
    return *services;
}

void ClearAllRecords(uint32_t did, HObject* inner, int32_t resetNumbering) {
    if (HasCreateTimeIndex(inner)) EmptyMap(inner->GetObject("CreateTimeIndex"));
    EmptyMap(GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap"));
    if (HasCommentTimeIndex(inner)) EmptyMap(inner->GetObject("CommentTimeIndex"));
    GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
    ForEachField(inner, [&](HDBField* field) {
        if (resetNumbering != 0 && field->GetType() == HDBFieldDefs::kNumbering) {
            field->SetValue("NextNumber", HValue(field->GetValue("Start")));
        }
        if (field->IsIndexed() != 0) EmptyMap(field->GetObject("Index"));
    });
    EmptyMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
    HDBRecordServices& services = GetDBRecordServices();
    if (services.databaseCleared) services.databaseCleared(did);
    HDataPath path;
    if (RecordFilePath(path, did, 0, 0)) QueueRemoval(path.GetText());
    inner->RemoveValue("LastNumber");
}

int32_t DeleteRecordsBatch(uint32_t did, const char* searchText, const char* draftFileName,
                           uint32_t queryID, HValue& position) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    auto* records = dynamic_cast<HDBRecords*>(
        GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
    if (records == nullptr || std::strcmp(records->GetClassName(), "DBRecords") != 0) return 0;

    // The selection. A selection that names something missing deletes
    // nothing (never every record).
    HDBRecordServices& services = GetDBRecordServices();
    const bool byText = searchText != nullptr && *searchText != '\0';
    HObject* selection = nullptr;
    if (!byText) {
        if (draftFileName != nullptr && *draftFileName != '\0') {
            selection = services.loadSearchDraft ? services.loadSearchDraft(did, draftFileName)
                                                 : nullptr;
            if (selection == nullptr) return 0;
        } else if (queryID != 0) {
            selection = SavedQuery(inner, queryID);
            if (selection == nullptr) return 0;
        } else if (IsTaskListQuery()) {
            selection = services.taskListDraft ? services.taskListDraft(did) : nullptr;
            if (selection == nullptr) return 0;
        }
    }
    if (byText || (selection != nullptr && !IsTaskListQuery())) records->SetCanDeactivate(1);
    HObject* rowSet = SearchRecords(did, records, searchText, selection, position);
    if (rowSet == nullptr) return 0;
    rowSet->SetInt("Rows", kPageRecords);
    position = rowSet->GetValue("Next");

    // The page's records by object ID: removing records changes the map,
    // which drops the row set's page.
    std::vector<uint32_t> page;
    if (auto* rows = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION))) {
        for (HIterator* it = rows->GetIterator(); it->HasNext();) {
            if (HObject* record = it->GetNext()) page.push_back(record->GetOID());
        }
    }

    HMap* whatsNew = AsMap(GetOrCreateChild(inner, "WhatsNew", HTYPE_MAP, "DBIndexMap"));
    HMap* createTime = AsMap(inner->GetObject("CreateTimeIndex"));
    HMap* commentTime = AsMap(GetCommentTimeIndex(inner));
    std::vector<FieldInfo> fields;
    ForEachField(inner, [&](HDBField* field) {
        HMap* index = field->IsIndexed() != 0 ? AsMap(field->GetObject("Index")) : nullptr;
        fields.push_back({field->GetOID(), index,
                          HStrCmpNoCase(field->GetValue("Type").GetText(), "File") == 0});
    });

    HDatabase* file = StoreOf(inner);
    int32_t removed = 0;
    for (uint32_t oid : page) {
        HPersist* record = file->Load(oid);
        // An entry that is no record is passed over: stopping here would
        // report the deletion done while selected records remain.
        if (record == nullptr || record->QueryType(HTYPE_RECORD) == nullptr) continue;
        if (!MayDelete(did, inner, record)) continue;
        const uint32_t rnumber = record->GetValue("RNumber").GetDWord();
        whatsNew->RemoveEntry(WhatsNewKeyOf(record), oid);
        if (createTime != nullptr) createTime->RemoveEntry(record->GetValue("CTime"), oid);
        const HValue commented(record->GetValue("LatestCommentTime"));
        if (commentTime->Contains(commented, oid) != 0) commentTime->RemoveEntry(commented, oid);
        for (const FieldInfo& field : fields) {
            const HValue& value = FieldValueOf(record, field.fid);
            if (field.index != nullptr) field.index->RemoveEntry(value, oid);
            HDataPath path;
            if (field.file && !value.IsEmpty() && RecordFilePath(path, did, field.fid, rnumber)) {
                // The record's files go once its removal is in the file (the
                // store deletes them after the COMMIT of the page that
                // removed it); queued for the request's end instead, a page
                // committed by a job that then died would leave them behind
                // for good.
                if (!file->DeleteWithObject(oid, path.GetText())) QueueRemoval(path.GetText());
            }
        }
        HValue key;
        key.SetDWord(rnumber);
        records->RemoveKey(key);
        if (services.recordRemoved) services.recordRemoved(did, rnumber);
        if (++removed == kPageRecords) {
            if (position.IsEmpty()) return 0;
            IgnoreTerminationSignals();
            CommitDatabaseFile(file, entry);
            return 1;
        }
    }
    return 0;
}

void RemoveDisallowedURLValues(HObject* inner) {
    std::vector<uint32_t> urls;
    ForEachField(inner, [&](HDBField* field) {
        if (field->GetType() == HDBFieldDefs::kURL) urls.push_back(field->GetOID());
    });
    auto* records = dynamic_cast<HDBRecords*>(inner->GetObject("Records"));
    if (records == nullptr || urls.empty()) return;
    std::vector<uint32_t> oids;
    const int32_t iterate = records->GetCanIterate();
    records->SetCanIterate(1);
    for (HIterator* it = records->GetIterator(); it->HasNext();) {
        if (HObject* record = it->GetNext()) oids.push_back(record->GetOID());
    }
    records->SetCanIterate(iterate);
    HDatabase* file = StoreOf(inner);
    for (uint32_t oid : oids) {
        HPersist* record = file->Load(oid);
        auto* items = record != nullptr ? static_cast<HRecord*>(record->QueryType(HTYPE_RECORD))
                                        : nullptr;
        if (items == nullptr) continue;
        for (uint32_t fid : urls) {
            const HValue old(items->GetItem(fid));
            if (old.IsEmpty() || IsAllowedURLScheme(old.GetText(), true)) continue;
            items->RemoveItem(fid);
            // An indexed field's entry follows its value.
            HDBField* field = HDBField::FindByID(inner, fid);
            if (field != nullptr && field->IsIndexed() != 0 && field->GetObject("Index") != nullptr) {
                UpdateFieldIndex(inner, field, record, old, 0);
            }
        }
    }
}

// --- Registration. -----------------------------------------------------------------------

void RegisterIndexUpkeepServices() {
    HDBFieldServices& fields = GetDBFieldServices();
    fields.updateFieldSort = [](uint32_t did, HObject* field, int32_t wantSort, int32_t oldType) {
        UpdateFieldSort(did, field, wantSort, oldType);
    };
    fields.applyFieldSortFlags = [](uint32_t did, const std::vector<uint32_t>& fids,
                                    int32_t sortFirst) {
        ApplyFieldSortFlags(did, fids, sortFirst);
    };
    fields.rebuildSortedFieldIndexes = [](uint32_t did, const std::vector<uint32_t>& fids) {
        RebuildSortedFieldIndexes(did, fids);
    };
    fields.removeFieldFromCreatorIndex = [](uint32_t did, uint32_t fid) {
        RemoveFieldFromCreatorIndex(did, fid);
    };
    fields.removeDirectoryAtCommit = [](const char* path) { QueueRemoval(path); };
    GetDBRecordServices().loadSearchDraft = LoadDBSearchDraft;
    RegisterDBRecordSearch();
    HDBLaterServices& later = GetDBLaterServices();
    later.rebuildCreatorIndex = [](uint32_t did, uint32_t fid) {
        RebuildCreatorIndexInSteps(did, fid);
    };
    later.updateFieldIndex = [](HObject* inner, HObject* field, HObject* record,
                                const HValue& oldValue, bool isNew) {
        UpdateFieldIndex(inner, field, record, oldValue, isNew ? 1 : 0);
    };
}

namespace {

// Start-up registration: every program that links the modules keeps its
// indexes through this code.
const bool kIndexUpkeepRegistered = (RegisterIndexUpkeepServices(), true);

}  // namespace
