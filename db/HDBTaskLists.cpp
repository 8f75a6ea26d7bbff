// Task lists (search drafts from the task-list request), the counts of a
// user's unfinished and due tasks, the list of a user's task databases, and
// the registration of the task code in the record editor's and the bulk
// removal's slots.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexMap.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecordCommentEditor.h"
#include "db/HDBRecordEditor.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBTasks.h"
#include "db/HDBValueText.h"
#include "odb/HBTreeWalkDirection.h"
#include "odb/HChangeCount.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HLoginUser.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "server/HUrlCoding.h"

namespace {

using IndexMap = HBTreeMap<HDBIndexItem>;
using IndexNode = HBTreeNode<HDBIndexItem>;

HObject* InnerOf(uint32_t did) { return HDBDatabase::GetInner(did, 0); }

// The collection is made when the general system has none yet, so callers look users up in the
// result without a null test.
HCollection* SystemList(const char* name) {
    return AsCollection(GetOrCreateChild(GetGeneralSystem(), name, HTYPE_COLLECTION, nullptr));
}

// An empty value and an empty text both come out as "", so later comparisons treat an unset field
// and a blank one alike.
std::string TextOf(const HValue& value) { return value.IsEmpty() ? std::string() : value.GetText(); }

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

// --- Index walks. -------------------------------------------------------------------------
// The walks read the entries' keys and object IDs only: no record is loaded.

// Walks an index from the first entry (in its walking direction) whose key
// is not before `from` (the empty value: from the start) until visit
// answers false; the position is reset afterwards.
template <class Visit>
void WalkIndex(HObject* index, const HValue& from, int32_t reverse, Visit visit) {
    // A null index, or an object that is no index map, fails the cast and the walk visits nothing.
    // Callers need no test of their own.
    auto* map = dynamic_cast<IndexMap*>(index);
    if (map == nullptr || !map->LoadRoot()) return;
    // Sets the map's walking direction for this walk. The callers below pass 1 for reverse, which
    // runs from high keys to low ones; CountDue depends on that to go from a date back to the
    // overdue entries.
    HBTreeWalkDirection<HDBIndexItem> direction(map, reverse, true);
    IndexNode* root = map->GetRoot();
    // When no entry lies at or after from in the walking direction, the loop is skipped, but the
    // path is still cleared below.
    if (root->FindKey(from, 0)) {
        while (root->SeekItem(map->GetReverse())) {
            HDBIndexItem* item = root->StepForward(nullptr);
            // A visitor that answers false ends the walk at once. Visitors use this to stop at the
            // first key outside their range instead of reading the rest of the index.
            if (item == nullptr || !visit(*item)) break;
        }
    }
    // Reached whether the walk ran out, was stopped by the visitor or found no start, so the root
    // node keeps no position from it.
    root->ClearPath();
}

// Compares byte by byte, where the index order folds ASCII case. A key that is no string matches
// no text, not even the empty one.
bool IsText(const HValue& key, const char* text) {
    return key.GetType() == HValue::TYPE_STRING && std::strcmp(key.GetText(), text) == 0;
}

// The request's date (local), from the run's request time.
HDate RequestDate() {
    // Today is taken from the request's time rather than read from the clock, so the day belongs
    // to the request and not to the moment a count happens to run.
    HValue stamp;
    stamp.SetTimeStamp(HSystem::GetSystem()->GetRequestTime());
    return stamp.GetDate();
}

// A date argument: a date value, or a text in the database's date forms;
// the unset date otherwise.
HDate DateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATE) return value.GetDate();
    HDate date;
    // The unset year is the mark for "no date". BuildTaskListQuery tests IsValid on the result and
    // then adds no deadline condition.
    date.year = HDate::kUnsetYear;
    if (value.GetType() == HValue::TYPE_STRING && !value.IsEmpty()) {
        const std::string text = value.GetText();
        // The year is set back after a failed parse, because the parser may have written part of
        // the date before giving up.
        if (!ParseDBDate(text.c_str(), &date)) date.year = HDate::kUnsetYear;
    }
    return date;
}

// Conditions of a search draft take texts, so a date is written as year/month/day without leading
// zeros: 5 March 2024 becomes "2024/3/5".
HString DateText(const HDate& date) {
    HString text;
    text.Format("%d/%d/%d", static_cast<int>(date.year), static_cast<int>(date.month),
                static_cast<int>(date.day));
    return text;
}

// The names of the done statuses in the key order of "Statuses".
std::vector<std::string> DoneStatusNames(uint32_t did) {
    // ListTaskStatusNames sorts every status to one of two lists, and the working names are
    // dropped here. A database without statuses gives an empty vector.
    HStringList working;
    HStringList done;
    ListTaskStatusNames(did, working, done);
    std::vector<std::string> names;
    for (HPosition pos = done.GetHeadPosition(); pos != nullptr;) {
        names.push_back(done.GetNext(pos).GetText());
    }
    return names;
}

// A missing argument and an empty one both give "", which BuildTaskListQuery reads as "no
// restriction". Decoding is up to the caller, since just some of the arguments arrive URL coded.
std::string ArgText(const char* name, bool urlDecoded) {
    HProperty* arg = GetCGIArgs().Find(name, nullptr);
    if (arg == nullptr || arg->value.IsEmpty()) return std::string();
    HString text(arg->value.GetText());
    if (urlDecoded) UrlDecodeString(text);
    return std::string(text.GetText(), static_cast<size_t>(text.GetLength()));
}

// Keeps the argument's own type instead of turning it into text, because DateOf accepts a date
// value as well as a text. A missing argument becomes the empty value, hence no date.
HValue ArgValue(const char* name) {
    HProperty* arg = GetCGIArgs().Find(name, nullptr);
    return arg != nullptr ? HValue(arg->value) : HValue();
}

}  // namespace

// --- Task lists. ----------------------------------------------------------------------

void BuildTaskListQuery(uint32_t did, HDBSearchDraft* draft, const char* uid, const char* utext,
                        const char* status, const char* stext, const HValue& startDate,
                        const HValue& endDate) {
    // A null draft or a database without tasks returns before the clearing below, so the draft
    // keeps what it held.
    HObject* inner = InnerOf(did);
    if (draft == nullptr || FindTaskRoot(inner) == nullptr) return;
    // The conditions written here use groups 1 and 2 alone. Both are emptied and set to AND first,
    // so conditions or an OR setting from an earlier build can't mix with the new ones.
    draft->Conditions(1).Clear();
    draft->Conditions(2).Clear();
    draft->SetOR(1, 0);
    draft->SetOR(2, 0);
    HDBField* workerField = GetTaskWorkerField(inner);
    HDBField* statusField = GetTaskStatusField(inner);
    HDBField* deadlineField = GetTaskDeadlineField(inner);
    // Adds one condition on a task field, named by its object ID in decimal. When the database no
    // longer has the field, the condition is left out and the rest of the query still stands.
    auto add = [&](int32_t group, HDBField* field, const char* expr, const char* text) {
        if (field == nullptr) return;
        HString fid;
        fid.Format("%d", static_cast<int>(field->GetOID()));
        HDBSearchDraftCondition* condition = draft->NewCondition(group);
        condition->SetFID(fid.GetText());
        condition->SetExpr(expr);
        condition->SetText(text);
    };
    // Remembers that a worker or deadline condition was asked for in group 1. The status part
    // needs this to decide whether its OR may use group 1 or has to move to group 2.
    bool narrowed = false;

    // Worker.
    const std::string uidText = uid != nullptr ? uid : "";
    std::string name = utext != nullptr ? utext : "";
    if (!uidText.empty() || !name.empty()) {
        // Stays false when uid is a number without a user, or is neither "no" nor digits. The list
        // is then not narrowed by worker, and utext isn't used in its place.
        bool apply = false;
        // "no" asks for tasks nobody has: the name is cleared, so the condition becomes worker
        // equal to "", whatever utext says.
        if (uidText == "no") {
            name.clear();
            apply = true;
        } else if (uidText.empty()) {
            apply = !name.empty();
        } else if (HIsDigits(uidText.c_str())) {
            const uint32_t id = static_cast<uint32_t>(std::strtoul(uidText.c_str(), nullptr, 10));
            HObject* user = id != 0 ? SystemList("Users")->Lookup(id) : nullptr;
            if (user != nullptr) {
                // The worker field holds names, not IDs, so the user's present name is what is
                // compared; it takes the place of any utext sent along.
                name = user->GetValue("Name").GetText();
                apply = true;
            }
        }
        if (apply) {
            add(1, workerField, "EQ", name.c_str());
            narrowed = true;
        }
    }

    // Deadline.
    const HDate start = DateOf(startDate);
    // Each end of the range is optional. With a start alone the list is open towards later
    // deadlines, with an end alone towards earlier ones.
    if (start.IsValid()) {
        add(1, deadlineField, "AE", DateText(start).GetText());
        narrowed = true;
    }
    const HDate end = DateOf(endDate);
    if (end.IsValid()) {
        add(1, deadlineField, "BE", DateText(end).GetText());
        narrowed = true;
    }

    // Status.
    const std::string statusArg = status != nullptr ? status : "";
    // One "NE" condition per done status, all in the AND group: with "Closed" and "Dropped" done,
    // a record must differ from both to be listed. These fit in group 1 beside the worker and
    // deadline.
    if (statusArg == "a") {
        for (const std::string& done : DoneStatusNames(did)) {
            add(1, statusField, "NE", done.c_str());
        }
    } else if (statusArg == "d") {
        const std::vector<std::string> names = DoneStatusNames(did);
        int32_t group = 1;
        // A record has one status, so two "EQ" conditions joined by AND could match nothing. For
        // worker "Anna" and done statuses "Closed" and "Dropped", group 1 holds the worker and
        // group 2 holds the two statuses joined by OR. A single done status needs no OR and stays
        // in group 1.
        if (names.size() > 1) {
            // Any done status: an OR group of their own when group 1 holds
            // other conditions.
            group = narrowed ? 2 : 1;
            draft->SetOR(group, 1);
        }
        for (const std::string& done : names) add(group, statusField, "EQ", done.c_str());
    } else if (statusArg == "no") {
        // Comparing with the empty text picks the records that have no status set.
        add(1, statusField, "EQ", "");
    } else if (statusArg.empty() && !IsEmptyText(stext)) {
        // A status given by name counts only while the Status argument is empty. A Status value
        // other than the three above adds no condition, even when stext is filled.
        add(1, statusField, "EQ", stext);
    }
}

void BuildTaskListQueryFromRequest(uint32_t did, HDBSearchDraft* draft) {
    // UID and Status carry a number or a short code and are taken as they come; the two free texts
    // are URL decoded, since they may hold names with any character.
    const std::string uid = ArgText("UID", false);
    const std::string utext = ArgText("UText", true);
    const std::string status = ArgText("Status", false);
    const std::string stext = ArgText("SText", true);
    BuildTaskListQuery(did, draft, uid.c_str(), utext.c_str(), status.c_str(), stext.c_str(),
                       ArgValue("SDate"), ArgValue("EDate"));
}

bool IsTaskListQuery() {
    HCGIArgs& args = GetCGIArgs();
    HProperty* didArg = args.Find("DID", nullptr);
    HProperty* qid = args.Find("QID", nullptr);
    if (didArg == nullptr || qid == nullptr) return false;
    // QID must be a non-empty text other than "all", in any case of letters. A QID that arrives as
    // a number is no task list either.
    if (qid->value.GetType() != HValue::TYPE_STRING || qid->value.IsEmpty() ||
        HStrCmpNoCase(qid->value.GetText(), "all") == 0) {
        return false;
    }
    // The database is looked up by the request's DID before its inner object is fetched. An
    // unknown ID passes a null on to FindTaskRoot, which answers null, so the result is false and
    // nothing is thrown.
    HDBDatabase* entry = HDBApplication::FindDatabase(didArg->value.GetDWord());
    HObject* inner = entry != nullptr ? HDBDatabase::GetInner(entry->GetOID(), 1) : nullptr;
    return FindTaskRoot(inner) != nullptr;
}

// --- Counts. ----------------------------------------------------------------------------

HDBTasks& GetDBTasks() {
    // Made on first use and never destroyed, so the cache can still be used while other static
    // objects are torn down at exit.
    static HDBTasks* tasks = new HDBTasks();
    return *tasks;
}

// Answers from m_tasks, keyed by database and then user, and calls Fill only for a pair not asked
// about before. CountUserTasks takes the size of this set, CountUserTasksDue matches it against
// the deadline index.
const std::set<uint32_t>& HDBTasks::GetTasks(uint32_t did, uint32_t userID) {
    auto& users = m_tasks[did];
    auto found = users.find(userID);
    if (found != users.end()) return found->second;
    // The entry is made before Fill runs. Where Fill returns early, for an unknown user or a
    // missing index, the set stays empty and is kept like any other answer.
    std::set<uint32_t>& entry = users[userID];
    Fill(did, userID, entry);
    return entry;
}

// Shares index walks between users: the open records and the records due on a day are the same for
// everyone, so one walk serves many counts. The reference returned holds until the next call,
// which may clear the list, make it grow or overwrite m_unkept.
const std::vector<uint32_t>& HDBTasks::Scanned(
    Scan key, const std::function<void(std::vector<uint32_t>&)>& walk) {
    // Any change in the object database since the scans were made drops all of them. No attempt is
    // made to tell which index the change touched.
    if (m_scanChanges != odb_changes::GetCount()) {
        m_scans.clear();
        m_scanChanges = odb_changes::GetCount();
    }
    for (const Scan& scan : m_scans) {
        // The date and the today flag are compared for due scans alone; an open scan doesn't set
        // them. For due scans both matter, because the same date gives a longer list when it is
        // today.
        if (scan.did == key.did && scan.index == key.index && scan.kind == key.kind &&
            (key.kind != kDueScan || (scan.date == key.date && scan.today == key.today))) {
            return scan.oids;
        }
    }
    const uint64_t before = odb_changes::GetCount();
    walk(key.oids);
    // Sorted because the callers search the list by bisection. Repeated object IDs are kept, and
    // CountDue counts each of them.
    std::sort(key.oids.begin(), key.oids.end());
    // A walk only reads; should anything change meanwhile, or the index
    // have no object ID to tell it by, its result serves this call only.
    if (odb_changes::GetCount() != before || key.index == 0) {
        // Parked in a member, since the caller gets a reference and key ends with this call.
        m_unkept = std::move(key.oids);
        return m_unkept;
    }
    // At the limit the whole list is emptied instead of dropping its oldest scan. The cost is a
    // few repeated walks, and no order of use has to be kept.
    if (m_scans.size() >= kMaxScans) m_scans.clear();
    m_scans.push_back(std::move(key));
    return m_scans.back().oids;
}

void HDBTasks::Fill(uint32_t did, uint32_t userID, std::set<uint32_t>& out) {
    HObject* user = userID != 0 ? SystemList("Users")->Lookup(userID) : nullptr;
    // Unknown users and databases leave out as it came, which for GetTasks means an empty set.
    if (user == nullptr || HDBApplication::FindDatabase(did) == nullptr) return;
    const std::string name = TextOf(user->GetValue("Name"));
    HObject* workerIndex = GetTaskFieldIndex(did, "WorkerField");
    if (workerIndex == nullptr) return;

    // The user's records: the entries keyed by his name. Index keys compare
    // with ASCII case folded; the task is his only under his exact name.
    std::vector<uint32_t> mine;
    const HValue nameKey(name.c_str());
    WalkIndex(workerIndex, nameKey, 1, [&](HDBIndexItem& item) {
        // The walk ends at the first key that differs in the index's own order. A key differing
        // just in case is passed over, not taken as the end: for "Anna" an entry "ANNA" is
        // skipped, and an "Anna" further on is still found.
        if (CompareIndexValues(item.key, nameKey) != 0) return false;
        if (IsText(item.key, name.c_str())) mine.push_back(item.oid);
        return true;
    });

    HObject* statusIndex = GetTaskFieldIndex(did, "StatusField");
    HObject* statuses = FindTaskStatuses(did);
    // Without a status index or statuses no task can be told to be unfinished, so the result is
    // empty. A user without records leaves here too, which saves the walk over the whole status
    // index.
    if (statusIndex == nullptr || statuses == nullptr || mine.empty()) return;
    HMap* statusMap = AsMap(statuses);
    Scan key;
    key.did = did;
    key.index = statusIndex->GetOID();
    // The key holds no user, so the open records found for one user are reused for the next as
    // long as nothing changes.
    key.kind = kOpenScan;
    // The records with an entry whose status is not a done status: the
    // whole status index, asking whether a status is done once per run of
    // equal keys (they stand together in the index).
    const std::vector<uint32_t>& open = Scanned(key, [&](std::vector<uint32_t>& oids) {
        std::string runKey;
        bool runDone = false;
        // Needed for the first entry: runKey starts as "", which equals an empty first key, and
        // without the flag no run would be opened for it.
        bool inRun = false;
        WalkIndex(statusIndex, HValue::Empty, 1, [&](HDBIndexItem& item) {
            const char* itemKey =
                item.key.GetType() == HValue::TYPE_STRING ? item.key.GetText() : "";
            if (!inRun || std::strcmp(itemKey, runKey.c_str()) != 0) {
                runKey = itemKey;
                // An empty key names no status and is not looked up. Such a record, like one whose
                // status is missing from the map, counts as not done and is therefore open.
                HObject* status = *itemKey != '\0' ? statusMap->Lookup(item.key) : nullptr;
                runDone = status != nullptr && status->GetValue("Active").GetInt() == 0;
                inRun = true;
            }
            // For the keys "Open", "Open", "Closed" the status map is asked twice, not three
            // times; the second "Open" takes its answer from runDone.
            if (!runDone) oids.push_back(item.oid);
            return true;
        });
    });
    // With the IDs in ascending order each new one belongs at the end of the set, so the end hint
    // makes the insertion cheap. A record that appears twice is kept once.
    std::sort(mine.begin(), mine.end());
    for (uint32_t oid : mine) {
        if (std::binary_search(open.begin(), open.end(), oid)) out.insert(out.end(), oid);
    }
}

int32_t HDBTasks::CountDue(uint32_t did, const std::set<uint32_t>& tasks, HObject* deadlineIndex,
                           const HDate& date, bool today) {
    Scan key;
    key.did = did;
    key.index = deadlineIndex->GetOID();
    key.kind = kDueScan;
    // Date and flag are both part of the key, so "due on that day" and "due by that day" are kept
    // as separate scans.
    key.date = date;
    key.today = today;
    const HValue from(date);
    const std::vector<uint32_t>& due = Scanned(key, [&](std::vector<uint32_t>& oids) {
        WalkIndex(deadlineIndex, from, 1, [&](HDBIndexItem& item) {
            // Walking from high keys to low, the entries without a deadline come after every date,
            // so the first empty key ends the walk.
            if (item.key.IsEmpty()) return false;
            // For 2024/5/10 with entries 5/12, 5/10, 5/10, 5/3 and an empty one, the walk starts
            // at 5/10. As today it takes three entries, 5/3 being overdue; as another day it stops
            // at 5/3 with two.
            if (!today && item.key.Compare(from) != 0) return false;
            oids.push_back(item.oid);
            return true;
        });
    });
    int32_t count = 0;
    for (uint32_t oid : tasks) {
        // The length of the range is added, so a task counts once for each entry it has in the
        // scan and not at all when it has none.
        const auto range = std::equal_range(due.begin(), due.end(), oid);
        count += static_cast<int32_t>(range.second - range.first);
    }
    return count;
}

int32_t CountUserTasks(uint32_t did, uint32_t userID) {
    // Without a login the count is 0, whichever user is asked about, and the cache isn't touched.
    if (LoginUserID() == 0) return 0;
    return static_cast<int32_t>(GetDBTasks().GetTasks(did, userID).size());
}

int32_t CountUserTasksDue(uint32_t did, uint32_t userID, const HDate& date) {
    if (LoginUserID() == 0 || !date.IsValid()) return 0;
    HDBTasks& cache = GetDBTasks();
    const std::set<uint32_t>& tasks = cache.GetTasks(did, userID);
    // A user without open tasks needs no deadline index, so the walk over it is saved.
    if (tasks.empty()) return 0;
    HObject* index = GetTaskFieldIndex(did, "DeadlineField");
    // The index is also null when the deadline field's CanRead refuses; the count is then 0 and no
    // error is raised.
    if (index == nullptr) return 0;
    // Today: everything due today or overdue, i.e. down to the first entry
    // without a deadline; another day: that day only.
    return cache.CountDue(did, tasks, index, date, RequestDate() == date);
}

// --- The user's task databases. ---------------------------------------------------------

void* HDBTaskDatabases::QueryType(int32_t type) {
    // The cast comes before the pointer turns into void*. The object is a collection and an
    // iterator at once, so the address of its collection part may differ from this, and the caller
    // takes the result for an HCollection.
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

// A new user only marks the list as outdated; the next call that uses Load reads it again. User 0
// stands for whoever is logged in.
void HDBTaskDatabases::SetUserID(uint32_t userID) {
    if (userID != m_userID) m_loaded = false;
    m_userID = userID;
}

void HDBTaskDatabases::Reset() {
    m_loaded = false;
    m_userID = 0;
    m_databases.clear();
    m_cursor = 0;
}

void HDBTaskDatabases::Load() {
    if (m_loaded) return;
    m_databases.clear();
    m_cursor = 0;
    const uint32_t login = LoginUserID();
    // Nobody logged in: an empty list, never the last user's.
    if (login == 0) return;
    // Set before the look-ups, so a missing user or an absent worker map also counts as loaded,
    // with an empty list.
    m_loaded = true;
    const uint32_t userID = m_userID != 0 ? m_userID : login;
    HObject* user = SystemList("Users")->Lookup(userID);
    // Read with GetObject and not through GetTaskWorkers, which would create the map; listing
    // databases must not write anything.
    HMap* workers = AsMap(HDBApplication::GetRoot()->GetObject("TaskWorkers"));
    if (user == nullptr || workers == nullptr) return;
    // Adds the databases of one entry of the worker map. Its keys are user IDs and group IDs
    // alike, so the same code serves the user and his groups.
    auto append = [&](uint32_t id) {
        HTarget* worker = AsTarget(workers->Lookup(HValue(static_cast<int32_t>(id))));
        HCollection* databases =
            worker != nullptr ? AsCollection(worker->GetRelationOfKind("Databases", 3)) : nullptr;
        if (databases == nullptr) return;
        for (HIterator* it = databases->GetIterator(); it != nullptr && it->HasNext();) {
            HObject* database = it->GetNext();
            if (database == nullptr) continue;
            const uint32_t oid = database->GetOID();
            bool listed = false;
            // A database given both to the user and to one of his groups, or to two of his groups,
            // is listed once, at the place where it came first.
            for (uint32_t each : m_databases) listed = listed || each == oid;
            if (!listed) m_databases.push_back(oid);
        }
    };
    append(userID);
    HTarget* target = AsTarget(user);
    HCollection* groups =
        target != nullptr ? AsCollection(target->GetRelationOfKind("Groups", 3)) : nullptr;
    // The group IDs are gathered before append is called, so the walk over the groups is finished
    // when append starts walks over databases.
    std::vector<uint32_t> groupIDs;
    if (groups != nullptr) {
        for (HIterator* it = groups->GetIterator(); it != nullptr && it->HasNext();) {
            if (HObject* group = it->GetNext()) groupIDs.push_back(group->GetOID());
        }
    }
    for (uint32_t id : groupIDs) append(id);
}

int32_t HDBTaskDatabases::IsEmpty() {
    Load();
    return m_databases.empty() ? 1 : 0;
}

int32_t HDBTaskDatabases::GetCount() { return static_cast<int32_t>(m_databases.size()); }

// Answers for databases on the user's list alone; any other ID gives null even when such a
// database exists.
HObject* HDBTaskDatabases::Lookup(uint32_t oid) {
    Load();
    for (uint32_t each : m_databases) {
        if (each == oid) return HDBApplication::FindDatabase(oid);
    }
    return nullptr;
}

// The list is its own iterator with one cursor, so a second walk started inside a first one would
// set the first back to the beginning. Walks must follow one another.
HIterator* HDBTaskDatabases::GetIterator() {
    Load();
    m_cursor = 0;
    return this;
}

int32_t HDBTaskDatabases::HasNext() { return m_cursor < m_databases.size() ? 1 : 0; }

// Asking past the end throws, so callers test HasNext first. The list holds IDs, and one that
// FindDatabase no longer finds comes back as null.
HObject* HDBTaskDatabases::GetNext() {
    if (m_cursor >= m_databases.size()) throw HInvalidArgumentException(__FILE__, __LINE__);
    return HDBApplication::FindDatabase(m_databases[m_cursor++]);
}

HDBTaskDatabases* GetTaskDatabasesOfUser(uint32_t userID) {
    // One object serves all callers: asking for another user changes the list that an earlier
    // caller still holds. A result should be used up before the next call.
    static HDBTaskDatabases* list = new HDBTaskDatabases();
    list->SetUserID(userID);
    return list;
}

// --- Registration. -----------------------------------------------------------------------

void RegisterDBTaskServices() {
    HDBRecordEditorServices& editor = GetDBRecordEditorServices();
    // The wrapper turns the answer 1 or 0 into the bool the editor expects; addTaskHandling below
    // does the same.
    editor.updateTaskOfAddedRecord = [](uint32_t did, int32_t number, uint32_t comment) {
        return UpdateTaskOfAddedRecord(did, number, comment) != 0;
    };
    editor.getRecordTaskValues = GetRecordTaskValues;
    editor.addTaskHandling = [](uint32_t did, int32_t number, int32_t handling, uint32_t comment,
                                const HValue* worker, const HValue* status) {
        return AddTaskHandling(did, number, handling, comment, worker, status) != 0;
    };
    editor.getRecordTaskWorker = GetRecordTaskWorker;
    editor.removeTaskActivity = RemoveTaskActivity;
    GetDBCommentEditorServices().addTaskActivity = [](uint32_t did, int32_t number,
                                                      const char* type, uint32_t comment) {
        // The four user and status texts are null because AddTaskActivity stores them for the type
        // "Task" alone, where a null becomes "".
        AddTaskActivity(did, number, type, comment, nullptr, nullptr, nullptr, nullptr);
    };
    // The record-deletion and database-clearing hooks stay empty: the task
    // data needs nothing from them.
    GetDBRecordServices().taskListDraft = [](uint32_t did) -> HObject* {
        // One draft is reused for all requests. Clear empties it completely, where the builder
        // resets just its two groups, so for a database without tasks an empty draft is returned.
        // The pointer's contents last until the next call.
        static HDBSearchDraft* draft = new HDBSearchDraft();
        draft->Clear();
        BuildTaskListQueryFromRequest(did, draft);
        return draft;
    };
}

namespace {

// Start-up registration: every program that links the modules keeps its
// task data through this code.
const bool kTaskServicesRegistered = (RegisterDBTaskServices(), true);

}  // namespace
