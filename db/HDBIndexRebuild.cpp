// Rebuilding indexes from the record map in steps of 1000 records, and the
// sort settings of fields that lead to a rebuild.


#include <cstring>

#include "VESKTools/HException.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "db/internal/HDBIndexUpkeepInt.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "server/HServer.h"
#include "server/HServerException.h"

using namespace db_index;

namespace {

// Records per step; each step but the last commits with reload.
constexpr int32_t kStepRecords = 1000;

// Work on one record of a step; built again for every step, since the
// previous step's commit dropped every loaded object.
using RecordWork = std::function<void(HObject* inner, HObject* record)>;

// One step: walks "Records" forwards from *position and gives each record
// to the work that prepare builds (none: done). After the 1000th record the
// next record's number becomes the position, and the file is committed.
int32_t RunStep(uint32_t did, uint32_t* position, bool storedMapOnly,
                const std::function<RecordWork(HObject* inner)>& prepare) {
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did);
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HObject* map = GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords");
    auto* records = dynamic_cast<HDBRecords*>(map);
    if (records == nullptr) return 0;
    if (storedMapOnly &&
        (records->GetOID() == 0 || std::strcmp(records->GetClassName(), "DBRecords") != 0)) {
        return 0;
    }
    if (!records->LoadRoot()) return 0;
    const RecordWork work = prepare(inner);
    if (!work) return 0;
    // The walk's flags go back when the step ends without a commit, so the
    // rest of the request lists the map as before.
    struct Flags {
        HDBRecords* map;
        int32_t reverse, iterate;
        ~Flags() {
            if (map == nullptr) return;
            map->SetReverse(reverse);
            map->SetCanIterate(iterate);
        }
    };
    Flags restore{records, records->GetReverse(), records->GetCanIterate()};
    records->SetReverse(0);
    records->SetCanIterate(1);
    records->GetIterator();
    HValue start;
    start.SetDWord(*position);
    records->GetRoot()->FindKey(start, 0);
    // Records come in number order, mostly the order they were stored in.
    HSequentialLoads loads(StoreOf(inner));
    int32_t count = 0;
    while (records->HasNext()) {
        HObject* record = records->GetNext();
        if (record == nullptr) continue;
        if (count == kStepRecords) {
            const uint32_t next = record->GetValue("RNumber").GetDWord();
            // A position that does not move would run the same step for
            // ever.
            if (*position >= next) return 0;
            *position = next;
            IgnoreTerminationSignals();
            // The commit drops the map, and its flags with it.
            restore.map = nullptr;
            CommitDatabaseFile(StoreOf(inner), entry);
            return 1;
        }
        work(inner, record);
        ++count;
    }
    return 0;
}

HDBField* FieldByID(uint32_t did, uint32_t fid) {
    return HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid);
}

HObject* EmptyIndex(HObject* owner, const char* name) {
    HObject* index = GetOrCreateChild(owner, name, HTYPE_MAP, "DBIndexMap");
    AsMap(index)->RemoveAll();
    return index;
}

}  // namespace

int32_t RebuildFieldIndexStep(uint32_t did, uint32_t fid, uint32_t* position) {
    return RunStep(did, position, true, [fid](HObject* inner) -> RecordWork {
        HDBField* field = HDBField::FindByID(inner, fid);
        if (field == nullptr) return nullptr;
        return [field](HObject* in, HObject* record) {
            UpdateFieldIndex(in, field, record, HValue::Empty, 1);
        };
    });
}

int32_t RebuildCreateTimeIndexStep(uint32_t did, uint32_t* position) {
    return RunStep(did, position, false, [](HObject*) -> RecordWork {
        return [](HObject* inner, HObject* record) {
            UpdateCreateTimeIndex(inner, record, HValue::Empty, 1);
        };
    });
}

int32_t RebuildCreatorIndexStep(uint32_t did, uint32_t fid, uint32_t* position) {
    return RunStep(did, position, false, [fid](HObject* inner) -> RecordWork {
        if (fid != 0) {
            HDBField* field = HDBField::FindByID(inner, fid);
            if (field == nullptr || field->IsIndexed() == 0) return nullptr;
            const HString key(FieldPartKey(fid));
            return [fid, key](HObject* in, HObject* record) {
                UpdateCreatorIndexPart(in, record, key.GetText(), 1, HValue::Empty,
                                       FieldValueOf(record, fid));
            };
        }
        std::vector<uint32_t> fids;
        ForEachField(inner, [&](HDBField* field) {
            if (field->IsIndexed() != 0) fids.push_back(field->GetOID());
        });
        const bool createTime = HasCreateTimeIndex(inner);
        return [fids, createTime](HObject* in, HObject* record) {
            AddToCreatorIndex(in, record);
            UpdateCreatorIndexPart(in, record, "WhatsNew", 1, HValue::Empty,
                                   WhatsNewKeyOf(record));
            if (createTime) {
                UpdateCreatorIndexPart(in, record, "CreateTime", 1, HValue::Empty,
                                       record->GetValue("CTime"));
            }
            for (uint32_t id : fids) {
                UpdateCreatorIndexPart(in, record, FieldPartKey(id).GetText(), 1, HValue::Empty,
                                       FieldValueOf(record, id));
            }
        };
    });
}

void RebuildFieldIndex(uint32_t did, HObject* field) {
    const uint32_t fid = field->GetOID();
    EmptyIndex(field, "Index");
    RemoveFieldFromCreatorIndex(did, fid);
    uint32_t position = 1;
    while (RebuildFieldIndexStep(did, fid, &position) != 0) {
    }
    if (HDBField* again = FieldByID(did, fid)) again->SetInt("ValidIndex", 1);
}

void RebuildCreateTimeIndex(uint32_t did) {
    EmptyIndex(HDBDatabase::GetInner(did, 0), "CreateTimeIndex");
    RemoveCreateTimeFromCreatorIndex(did);
    uint32_t position = 1;
    while (RebuildCreateTimeIndexStep(did, &position) != 0) {
    }
}

void RebuildCreatorIndexInSteps(uint32_t did, uint32_t fid) {
    HObject* inner = HDBDatabase::GetInner(did, 0);
    HMap* index = AsMap(GetOrCreateChild(inner, "CreatorIndex", HTYPE_MAP, "DWordMap"));
    if (fid == 0) {
        index->RemoveAll();
    } else {
        RemoveFieldFromCreatorIndex(did, fid);
    }
    uint32_t position = 1;
    while (RebuildCreatorIndexStep(did, fid, &position) != 0) {
    }
}

void EnableFieldSort(uint32_t did, HObject* field) {
    const uint32_t fid = field->GetOID();
    RebuildFieldIndex(did, field);
    if (HDBField* again = FieldByID(did, fid)) again->SetInt("Sort", 1);
}

void UpdateFieldSort(uint32_t did, HObject* field, int32_t wantSort, int32_t oldType) {
    auto* definition = dynamic_cast<HDBField*>(field);
    if (definition == nullptr) return;
    const int32_t type = definition->GetType();
    const bool hasSort = !definition->GetValue("Sort").IsEmpty();
    if (type != oldType && definition->IsIndexed() != 0) {
        RebuildFieldIndex(did, field);
        return;
    }
    const bool numberChanged = type != oldType && (type == HDBFieldDefs::kNumber ||
                                                   oldType == HDBFieldDefs::kNumber);
    if (wantSort != 0 && (!hasSort || type == HDBFieldDefs::kCalc || numberChanged)) {
        EnableFieldSort(did, field);
        return;
    }
    if (hasSort && wantSort == 0) definition->RemoveValue("Sort");
}

void ApplyFieldSortFlags(uint32_t did, const std::vector<uint32_t>& fieldIDs, int32_t sortFirst) {
    for (size_t i = 0; i < fieldIDs.size(); ++i) {
        // Looked up again for every entry: each rebuild commits and reloads.
        HDBField* field = FieldByID(did, fieldIDs[i]);
        if (field == nullptr) continue;
        const int32_t wanted = i == 0 ? sortFirst : field->GetValue("Sort").GetInt();
        if (wanted != 0) {
            EnableFieldSort(did, field);
        } else {
            field->RemoveValue("Sort");
        }
    }
}

void RebuildSortedFieldIndexes(uint32_t did, const std::vector<uint32_t>& fieldIDs) {
    for (uint32_t fid : fieldIDs) {
        HDBField* field = FieldByID(did, fid);
        if (field == nullptr) continue;
        if (!field->GetValue("Sort").IsEmpty()) {
            RebuildFieldIndex(did, field);
        } else {
            field->RemoveValue("Sort");
        }
    }
}
