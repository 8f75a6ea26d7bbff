/*
 * Copies records of one database into another, field by field after a stored list of field pairs,
 * in slices short enough for one request. The public copy methods pass through Search to CopyRows,
 * which checks fields and rights, notes one page of object IDs and hands the records one by one to
 * an HDBCopierRecordEditor. While CopyRows answers true, number and position say where the next
 * call must go on; false means the copy is complete and has been announced if a counter is set.
 * The copier caches the inners of both databases, and each run drops them first. The remaining
 * code edits the settings, tests whether a copy is possible, and finds or creates copiers in a
 * database's list.
 */
#include "db/HDBRecordCopier.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "db/HDBAccess.h"
#include "db/HDBCopierRecordEditor.h"
#include "db/HDBDatabase.h"
#include "db/HDBDefs.h"
#include "db/HDBField.h"
#include "db/HDBFileStore.h"
#include "db/HDBHelpers.h"
#include "db/HDBIndexMap.h"
#include "db/HDBNotificationMail.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchDraft.h"
#include "odb/HBTreeCollection.h"
#include "odb/HCollection.h"
#include "odb/HDatabase.h"
#include "odb/HDWordMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HFieldParsers.h"
#include "server/HServerException.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HRecordStamps.h"

// These names must match what GetClassName answers and what is passed to GetOrCreateChild,
// NewObjectOfClass and IsNamedClass further down.
static HObjectRegister<HDBRecordCopiers> s_registerCopiers("DBRecordCopiers");
static HObjectRegister<HDBRecordCopier> s_registerCopier("DBRecordCopier");

using T = HDBFieldDefs;

namespace {

// A "FIDs" entry as plain values, so that walking the pairs needs no open iterator on the stored
// list.
struct FieldPair {
    uint32_t source;
    uint32_t destination;
};

// The pairs of "FIDs" in order.
std::vector<FieldPair> PairsOf(HObject* list) {
    std::vector<FieldPair> pairs;
    HCollection* collection = list != nullptr ? AsCollection(list) : nullptr;
    // A missing list and an object that is no collection both count as no pairs.
    if (collection == nullptr) return pairs;
    for (HIterator* it = collection->GetIterator(); it->HasNext();) {
        HObject* pair = it->GetNext();
        if (pair == nullptr) continue;
        pairs.push_back(
            {pair->GetValue("SrcFID").GetDWord(), pair->GetValue("DestFID").GetDWord()});
    }
    return pairs;
}

// Milliseconds that are only good for differences. The steady clock does not jump when the system
// time is set, so a slice's length stays right; a filled clock slot takes its place.
int64_t Now() {
    HDBRecordCopyServices& services = GetDBRecordCopyServices();
    if (services.clock) return services.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool IsNamedClass(HObject* object, const char* name) {
    // QueryType answers whether the object is a persistent one at all; only then does it have a
    // class name to compare.
    auto* persist =
        object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)) : nullptr;
    return persist != nullptr && HStrCmpNoCase(persist->GetClassName(), name) == 0;
}

// The object IDs of a B-tree view's collected rows, in row order, without
// loading their objects; false for a row set of another kind.
template <class T>
bool CollectRowIDs(HObject* rowSet, std::vector<uint32_t>& page) {
    auto* view = dynamic_cast<HBTreeCollection<T>*>(rowSet);
    if (view == nullptr) return false;
    view->GetIterator();
    HPtrList& items = view->GetRowItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        page.push_back(static_cast<T*>(items.GetNext(pos))->oid);
    }
    return true;
}

// The object IDs of the page's rows in row order. A row whose object does
// not load is left to the copy loop, whose load skips it as the walk would.
std::vector<uint32_t> PageRowIDs(HObject* rowSet) {
    std::vector<uint32_t> page;
    // A failed cast leaves the page untouched, so the second attempt and the general walk below
    // both start with an empty one.
    if (CollectRowIDs<HDWordItem>(rowSet, page) || CollectRowIDs<HDBIndexItem>(rowSet, page)) {
        return page;
    }
    HCollection* rows = AsCollection(rowSet);
    if (rows == nullptr) HTHROW(HServerException, 501);
    for (HIterator* it = rows->GetIterator(); it->HasNext();) {
        if (HObject* record = it->GetNext()) page.push_back(record->GetOID());
    }
    return page;
}

// A source record loaded for one copy: one that was not in the cache is
// decoded outside it and handed back when the copy is done, so a slice of
// a thousand records keeps one record object in memory, not a thousand,
// and the next decode reads over its items.
class SourceRecord {
public:
    SourceRecord(HDatabase* file, uint32_t oid)
        : m_file(file), m_record(file->LoadDetached(oid, &m_detached)) {}
    ~SourceRecord() {
        // Only a record decoded outside the cache is given back; one that came from the cache is
        // left there.
        if (m_detached) m_file->ReleaseDetached(m_record);
    }
    // A copy would hand the same detached record back twice.
    SourceRecord(const SourceRecord&) = delete;
    SourceRecord& operator=(const SourceRecord&) = delete;

    HPersist* Get() const { return m_record; }

private:
    HDatabase* m_file;
    // Must stay declared before m_record: members are initialised in this order, and LoadDetached
    // writes the flag while m_record is being initialised. The other way round, the default false
    // would overwrite its answer.
    bool m_detached = false;
    HPersist* m_record;
};

}  // namespace

HDBRecordCopyServices& GetDBRecordCopyServices() {
    static HDBRecordCopyServices services;
    return services;
}

// --- The classes. ------------------------------------------------------------------------------

HDBRecordCopiers::~HDBRecordCopiers() = default;

const char* HDBRecordCopiers::GetClassName() { return "DBRecordCopiers"; }

HDBRecordCopier::~HDBRecordCopier() = default;

const char* HDBRecordCopier::GetClassName() { return "DBRecordCopier"; }

// "EnableCopy" and "CheckAlive" are worked out anew at each request and are not stored. A negative
// answer is the empty value, not a false one, so readers have to test for emptiness.
const HValue& HDBRecordCopier::GetValue(const char* name) {
    if (name != nullptr && HStrCmpNoCase(name, "EnableCopy") == 0) {
        return CanCopy() ? HValue::True : HValue::Empty;
    }
    if (name != nullptr && HStrCmpNoCase(name, "CheckAlive") == 0) {
        return CheckAlive() ? HValue::True : HValue::Empty;
    }
    return HTarget::GetValue(name);
}

const char* HDBRecordCopier::GetName() { return HTarget::GetValue("Name").GetText(); }

uint32_t HDBRecordCopier::GetDestinationID() { return HTarget::GetValue("DID").GetDWord(); }

void HDBRecordCopier::SetName(const char* name) { SetString("Name", name != nullptr ? name : ""); }

void HDBRecordCopier::Rename(const char* name, HObject* list) {
    // Both checks come before the change, so a refused name leaves the old one in place. SetName
    // itself checks nothing and stores null as empty text.
    CheckNotBlank(HString(name != nullptr ? name : ""));
    CheckUniqueName(list, name, 13941, GetOID());
    SetName(name);
}

void HDBRecordCopier::SetDestination(uint32_t did) {
    // The user must administer the destination and be able to read the folder it lies in; CanCopy
    // asks for both again at copy time.
    if (!IsDatabaseAdministrator(did)) HTHROW(HQorinException, 13947);
    if (!DBAccessAllowsRead(GetDBParent(did))) HTHROW(HQorinException, 13790);
    SetDWord("DID", did);
    // The cached inner belongs to the previous destination; kept, it would make later field
    // lookups search the wrong database.
    m_destinationInner = nullptr;
}

// Adds to the totals that CopyRows compares with kMaxFiles and kMaxFileBytes before each record.
void HDBRecordCopier::AddCopiedFile(int64_t size) {
    ++m_fileCount;
    m_fileBytes += size;
}

// Answers null for anything that is not a collection, which is why GetFieldPairCount can use the
// cast result without a check.
HObject* HDBRecordCopier::GetFieldPairs() {
    HObject* list = GetObject("FIDs");
    return list != nullptr && AsCollection(list) != nullptr ? list : nullptr;
}

int32_t HDBRecordCopier::GetFieldPairCount() {
    HObject* list = GetFieldPairs();
    return list != nullptr ? AsCollection(list)->GetCount() : 0;
}

bool HDBRecordCopier::IsPermittedPair(int32_t source, int32_t destination,
                                      int32_t sourceResultType) {
    // A time calculation is judged by the type of its result: one that yields a date follows the
    // Date row and may go to types 0, 1 and 8. Any result type not listed here can't be copied.
    if (source == T::kTimeCalc) {
        switch (sourceResultType) {
            case T::kDate:
            case T::kTime:
            case T::kDateTime:
            case T::kTimeSpan:
                source = sourceResultType;
                break;
            default:
                return false;
        }
    }
    // The table has 16 rows, so this check keeps the index inside it. Destinations 16 to 19 pass
    // the check but occur in no row, so they are refused below.
    if (source < 0 || source > 15 || destination < 0 || destination > 19) return false;
    // The row is the source type and its entries are the destination types. The relation is not
    // symmetrical: String (0) may go to Text (1), but Text goes only to Text.
    static const std::vector<int32_t> kAllowed[16] = {
        {0, 1, 2, 3, 12},  // String
        {1},               // Text
        {0, 1, 2},         // Number
        {0, 1, 3, 12},     // URL
        {4},               // Boolean
        {0, 1, 3, 5, 12},  // Radio
        {0, 1, 3, 6, 12},  // Select
        {0, 1, 7},         // User
        {0, 1, 8},         // Date
        {0, 1, 9},         // Time
        {0, 1, 10},        // DateTime
        {11},              // File
        {0, 1, 3, 12},     // Image
        {0, 1, 2},         // Calc
        {0, 1},            // Numbering
        {0, 1, 15},        // TimeSpan
    };
    for (int32_t allowed : kAllowed[source]) {
        if (allowed == destination) return true;
    }
    return false;
}

bool HDBRecordCopier::IsPermittedPair(HDBField* source, HDBField* destination) {
    if (source == nullptr || destination == nullptr) return false;
    const int32_t type = source->GetType();
    // The result type is asked only of a time calculation; for other types the -1 is never looked
    // at.
    return IsPermittedPair(type, destination->GetType(),
                           type == T::kTimeCalc ? source->GetCalcResultType() : -1);
}

// Every check on the two fields runs before the list is created or extended, so a refused pair
// leaves the settings as they were. The destination must already be set, since the second field is
// looked up there.
void HDBRecordCopier::AddFieldPair(uint32_t sourceFID, uint32_t destinationFID) {
    HDBField* source = HDBField::FindByID(SourceInner(), sourceFID);
    if (source == nullptr) HTHROW(HServerException, 501);
    HDBField* destination =
        HDBField::FindByID(HDBDatabase::GetInner(GetDestinationID(), 0), destinationFID);
    if (destination == nullptr) HTHROW(HServerException, 501);
    if (!IsPermittedPair(source, destination)) HTHROW(HQorinException, 13940);
    for (const FieldPair& pair : PairsOf(GetFieldPairs())) {
        // A field may occur once on each side. With 5 to 8 stored, both 5 to 9 and 6 to 8 are
        // refused, so the two lookups below can stop at their first match.
        if (pair.source == sourceFID || pair.destination == destinationFID) {
            HTHROW(HQorinException, 13943);
        }
    }
    HObject* list = GetOrCreateChild(this, "FIDs", HTYPE_COLLECTION, "List");
    HCollection* collection = list != nullptr ? AsCollection(list) : nullptr;
    if (collection == nullptr) HTHROW(HServerException, 502);
    HObject* pair = NewObjectOfClass("Object", list);
    // The IDs are filled in only after the list has accepted the new object.
    if (pair == nullptr || collection->Add(pair) != 1) HTHROW(HServerException, 502);
    pair->SetDWord("SrcFID", sourceFID);
    pair->SetDWord("DestFID", destinationFID);
}

HDBField* HDBRecordCopier::GetSourceFieldOf(uint32_t destinationFID) {
    for (const FieldPair& pair : PairsOf(GetFieldPairs())) {
        if (pair.destination == destinationFID)
            return HDBField::FindByID(SourceInner(), pair.source);
    }
    return nullptr;
}

HDBField* HDBRecordCopier::GetDestinationFieldOf(uint32_t sourceFID) {
    for (const FieldPair& pair : PairsOf(GetFieldPairs())) {
        if (pair.source != sourceFID) continue;
        // An unreachable destination gives null here, as an unpaired field does, where
        // AddFieldPair lets the exception through.
        HObject* inner = DestinationInner();
        return inner != nullptr ? HDBField::FindByID(inner, pair.destination) : nullptr;
    }
    return nullptr;
}

// The destination goes first because AddFieldPair looks up the fields in it. The other copier
// should have no pairs yet: one that shares a field with a copied pair stops the copying with
// 13943, after the earlier settings have been taken over.
void HDBRecordCopier::CopySettingsTo(HDBRecordCopier* other) {
    other->SetName(GetName());
    other->SetDestination(GetDestinationID());
    for (const FieldPair& pair : PairsOf(GetFieldPairs())) {
        other->AddFieldPair(pair.source, pair.destination);
    }
}

void HDBRecordCopier::CopyAsNew(HDBRecordCopier* other, HObject* list) {
    // This gives the other copier the same name as this one; the name made unique within the list
    // replaces it afterwards.
    CopySettingsTo(other);
    HString name;
    MakeUniqueCopyName(this, list, name);
    other->SetName(name.GetText());
}

// --- Checks. ------------------------------------------------------------------------------------

bool HDBRecordCopier::CanCopy() {
    const uint32_t did = GetDestinationID();
    HObject* inner = nullptr;
    HObject* folder = nullptr;
    try {
        if (!IsDatabaseAdministrator(did)) return false;
        inner = HDBDatabase::GetInner(did, 0);
        folder = GetDBParent(did);
    } catch (const HException&) {
        return false;
    }
    HDBAccess* access = FindDBAccessChild(inner, "Access");
    // A destination without an access list of its own passes this test.
    if (access != nullptr && access->IsDenied(4) != 0) return false;
    if (!DBAccessAllowsRead(folder)) return false;
    const std::vector<FieldPair> pairs = PairsOf(GetFieldPairs());
    // Without pairs there would be nothing to fill in, so a new copier can't run until it has one.
    if (pairs.empty()) return false;
    HObject* sourceInner = SourceInner();
    for (const FieldPair& pair : pairs) {
        HDBField* destination = HDBField::FindByID(inner, pair.destination);
        // One unusable field rules out the whole copy; pairs are not skipped one by one.
        if (destination == nullptr || !destination->CanWrite()) return false;
        HDBField* source = HDBField::FindByID(sourceInner, pair.source);
        if (source == nullptr || !source->CanRead()) return false;
    }
    return true;
}

// Tests only that the destination and the paired fields still exist and asks for no rights on the
// fields. Unlike CanCopy, it answers true for a copier without pairs.
bool HDBRecordCopier::CheckAlive() {
    HObject* inner = DestinationInner();
    if (inner == nullptr) return false;
    HObject* sourceInner = SourceInner();
    for (const FieldPair& pair : PairsOf(GetFieldPairs())) {
        if (HDBField::FindByID(inner, pair.destination) == nullptr ||
            HDBField::FindByID(sourceInner, pair.source) == nullptr) {
            return false;
        }
    }
    return true;
}

// --- Inner parts.
// ---------------------------------------------------------------------------------

// Both are looked up again at the start of every run and forgotten at its
// end: a commit with reload between slices frees every loaded object.
HObject* HDBRecordCopier::SourceInner() {
    if (m_sourceInner == nullptr) m_sourceInner = GetDBInnerOf(this);
    return m_sourceInner;
}

HObject* HDBRecordCopier::DestinationInner() {
    if (m_destinationInner == nullptr) {
        // A failed lookup becomes null, which also means "not looked up yet", so the next call
        // tries again.
        try {
            m_destinationInner = HDBDatabase::GetInner(GetDestinationID(), 0);
        } catch (const HException&) {
            m_destinationInner = nullptr;
        }
    }
    return m_destinationInner;
}

void HDBRecordCopier::ForgetInners() {
    m_sourceInner = nullptr;
    m_destinationInner = nullptr;
}

// --- Runs. --------------------------------------------------------------------------------------

bool HDBRecordCopier::Search(HObject* condition, const char* text, int32_t& number,
                             uint32_t& position) {
    ForgetInners();
    const uint32_t did = GetDataSystem()->FindDBIDByObject(this);
    HObject* rows =
        SearchDBRecords(did, nullptr, false, number, position, condition, text, 1, false, false);
    if (rows == nullptr) HTHROW(HServerException, 501);
    return CopyRows(rows, number, position);
}

bool HDBRecordCopier::CopyAll(int32_t& number, uint32_t& position) {
    return Search(nullptr, nullptr, number, position);
}

bool HDBRecordCopier::CopyMatching(HObject* condition, int32_t& number, uint32_t& position) {
    return Search(condition, nullptr, number, position);
}

bool HDBRecordCopier::CopyMatchingText(const char* text, int32_t& number, uint32_t& position) {
    return Search(nullptr, text, number, position);
}

bool HDBRecordCopier::CopyByDraftFile(const DBTempFile& file, int32_t& number, uint32_t& position) {
    // Only a name of the store's own form, in the slot its name gives,
    // makes a path: nothing outside "DB/File" is ever read.
    const char* name = file.name.GetText();
    HString path;
    // The order matters: the first character is read only once the name is known to be non-empty
    // and of the right form. A name beginning with "3" is accepted in slot 3 alone. The path is
    // built just to see that it can be; the draft is then loaded by name.
    if (file.slot == 0 || file.name.IsEmpty() || !IsDBTempFileName(name) ||
        name[0] - '0' != file.slot || !BuildDBFilePath(file, path)) {
        HTHROW(HServerException, 101);
    }
    const uint32_t did = GetDataSystem()->FindDBIDByObject(this);
    HObject* draft = LoadDBSearchDraft(did, name);
    if (draft == nullptr) HTHROW(HServerException, 101);
    return Search(draft, nullptr, number, position);
}

// The counter stays the caller's and has to live as long as the copier uses it. It runs on over
// the slices, and without one no announcement is made at the end.
void HDBRecordCopier::SetCounter(int32_t* counter) { m_counter = counter; }

// Copies one page at most and answers true when there is more to do. The checks run from the
// specific to the general, and all of them come before the first record is added.
bool HDBRecordCopier::CopyRows(HObject* rowSet, int32_t& number, uint32_t& position) {
    ForgetInners();
    const uint32_t did = GetDestinationID();
    HObject* inner = DestinationInner();
    if (inner == nullptr) HTHROW(HQorinException, 13944);
    HObject* sourceInner = SourceInner();
    const std::vector<FieldPair> pairs = PairsOf(GetFieldPairs());
    // CanCopy would also fail on a missing field, but only with 13876. Looking for the fields
    // first lets the user learn which side lost one: 13945 for the source, 13946 for the
    // destination.
    for (const FieldPair& pair : pairs) {
        if (HDBField::FindByID(sourceInner, pair.source) == nullptr) HTHROW(HQorinException, 13945);
    }
    for (const FieldPair& pair : pairs) {
        if (HDBField::FindByID(inner, pair.destination) == nullptr) HTHROW(HQorinException, 13946);
    }
    if (!CanCopy()) HTHROW(HQorinException, 13876);
    if (rowSet == nullptr) HTHROW(HServerException, 501);
    // The page size has to be set before PageRowIDs goes through the rows.
    rowSet->SetValue("Rows", HValue(kPageRows));
    // AddFieldPair tested the pairs when they were stored; this holds them against the field types
    // as they are now.
    for (const FieldPair& pair : pairs) {
        if (!IsPermittedPair(HDBField::FindByID(sourceInner, pair.source),
                             HDBField::FindByID(inner, pair.destination))) {
            HTHROW(HQorinException, 13940);
        }
    }
    HDBCopierRecordEditor editor(did, this);

    // The page by object ID, and where the next page starts, before
    // anything is added: the source may be the destination itself.
    const std::vector<uint32_t> page = PageRowIDs(rowSet);
    const HValue next(rowSet->GetValue("Next"));
    const HValue nextID(rowSet->GetValue("NID"));

    // Source records are loaded directly from the database object that holds the source inner.
    auto* persist = static_cast<HPersist*>(sourceInner->QueryType(HTYPE_PERSIST));
    HDatabase* file = persist != nullptr ? persist->GetDatabase() : nullptr;
    if (file == nullptr) HTHROW(HServerException, 501);
    int32_t copied = 0;
    int64_t started = 0;
    for (uint32_t oid : page) {
        // Lives for one turn of the loop, so the record is given back on continue and on return
        // too. Nothing may keep a pointer to it beyond that.
        const SourceRecord source(file, oid);
        HPersist* record = source.Get();
        // A record that no longer loads, or an object that is no record, is passed over and not
        // counted.
        if (record == nullptr || record->QueryType(HTYPE_RECORD) == nullptr) continue;
        // The time limit applies only after one record has been copied, so slow records can't keep
        // a slice from advancing. The limits are tested between records, so the record that
        // exceeds one is still copied in full.
        const bool timeUp = copied > 0 && Now() - started > kSliceMilliseconds;
        if (timeUp || m_fileCount > kMaxFiles || m_fileBytes > kMaxFileBytes) {
            // This record has not been copied yet, so the next slice must begin with it. If time
            // runs out before the third of three rows, two are copied and the third is reported
            // here.
            number = record->GetValue("RNumber").GetInt();
            position = record->GetOID();
            return true;
        }
        // The clock starts at the first copied record, so the search and the checks before it
        // don't use up the slice.
        if (copied == 0) started = Now();
        editor.CopyRecord(record);
        ++copied;
        // Raised after each record, not at the end, so the count is right even if a later record
        // throws.
        if (m_counter != nullptr) ++*m_counter;
    }
    // Only the last page has no "Next", so the closing announcement is made once for the whole
    // copy and not once per slice.
    if (next.IsEmpty()) {
        FinishCopy();
        return false;
    }
    number = next.GetInt();
    position = nextID.GetDWord();
    return true;
}

void HDBRecordCopier::FinishCopy() {
    if (m_counter != nullptr) {
        const uint32_t source = GetDataSystem()->FindDBIDByObject(this);
        HDBRecordCopyServices& services = GetDBRecordCopyServices();
        // A filled slot replaces the standard notification; the two are never both sent.
        if (services.notifyRecordsCopied) {
            services.notifyRecordsCopied(GetDestinationID(), source, *m_counter);
        } else {
            NotifyRecordsCopied(GetDestinationID(), source, *m_counter);
        }
    }
    ForgetInners();
}

// --- Lists.
// ---------------------------------------------------------------------------------------

HDBRecordCopiers* FindDBRecordCopiers(HObject* inner) {
    HObject* list = inner != nullptr ? inner->GetObject("RecordCopiers") : nullptr;
    // An object of another class under that name is treated like a missing list.
    return IsNamedClass(list, "DBRecordCopiers") ? dynamic_cast<HDBRecordCopiers*>(list) : nullptr;
}

HDBRecordCopiers* FindDBRecordCopiersByID(uint32_t did) {
    return FindDBRecordCopiers(HDBDatabase::GetInner(did, 0));
}

HDBRecordCopiers* GetOrCreateDBRecordCopiers(HObject* inner) {
    auto* list = dynamic_cast<HDBRecordCopiers*>(
        GetOrCreateChild(inner, "RecordCopiers", HTYPE_COLLECTION, "DBRecordCopiers"));
    // Reached when the list can't be had or when an object of another class is stored under the
    // name. Callers therefore never get null.
    if (list == nullptr) HTHROW(HServerException, 502);
    return list;
}

HDBRecordCopiers* GetOrCreateDBRecordCopiersByID(uint32_t did) {
    return GetOrCreateDBRecordCopiers(HDBDatabase::GetInner(did, 0));
}

void ClearDBRecordCopiers(HObject* inner) {
    // Looks the list up without creating it, so clearing a database that has no copiers changes
    // nothing.
    if (HDBRecordCopiers* list = FindDBRecordCopiers(inner)) list->RemoveAll();
}

void ClearDBRecordCopiersByID(uint32_t did) { ClearDBRecordCopiers(HDBDatabase::GetInner(did, 0)); }

// Null answers a missing list, an unknown object ID and a member of another class alike, so
// callers need a single test.
HDBRecordCopier* FindDBRecordCopier(HObject* list, uint32_t oid) {
    HCollection* collection = list != nullptr ? AsCollection(list) : nullptr;
    HObject* member = collection != nullptr ? collection->Lookup(oid) : nullptr;
    return IsNamedClass(member, "DBRecordCopier") ? dynamic_cast<HDBRecordCopier*>(member)
                                                  : nullptr;
}

// The new copier is already in the list but has no name, destination or pairs. SetDestination has
// to come before AddFieldPair, and CanCopy answers false until a pair exists.
HDBRecordCopier* NewDBRecordCopier(HObject* list) {
    HCollection* collection = list != nullptr ? AsCollection(list) : nullptr;
    if (collection == nullptr) HTHROW(HServerException, 502);
    auto* copier = dynamic_cast<HDBRecordCopier*>(NewObjectOfClass("DBRecordCopier", list));
    if (copier == nullptr || collection->Add(copier) != 1) HTHROW(HServerException, 502);
    return copier;
}
