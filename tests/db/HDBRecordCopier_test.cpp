// Copy settings and copy runs between two temporary databases: the pair
// rules against a reference table typed from the field-type rules
// (tests/db/copy_oracle.py), a run of 2,500 records in slices committed as a
// page would commit them, the file and time limits (through the copy
// clock, never real time), the checks before a run, and the stored objects
// read back with the object store's own reader (tests/odb/record_reader.py).

#include "db/HDBRecordCopier.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DBEditorSupport.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "db/HDBCopierRecordEditor.h"
#include "db/HDBDefs.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBFileStore.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordSearch.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBTimeCalculator.h"
#include "odb/HObjectCasts.h"
#include "server/HSystem.h"

using namespace db_test;
using test_components::CommandOutput;
using T = HDBFieldDefs;

namespace {

// Each test makes fields in the source database did_ and the destination dest_, pairs them by ID
// in a copier that the source stores, makes source records and then runs the copier. Every run
// reads the copy clock and reports its end through the process-wide copy services, which SetUp
// replaces with functions that read this fixture and TearDown puts back.
class RecordCopierTest : public RecordsFixture {
protected:
    // The base fixture comes first because the sign-in and the second database build on it. The
    // destination exists before any test body runs, so NewCopier can point at it.
    void SetUp() override {
        RecordsFixture::SetUp();
        SignIn(0);
        dest_ = NewDatabase("Dest");
        seams_ = std::make_unique<EditorSeams>(&journal_);
        HDBRecordCopyServices& services = GetDBRecordCopyServices();
        // The clock reads clock_, which stays 0 in these tests, so time never ends a slice unless
        // a test puts in a clock of its own. A slice then ends by its rows or its files.
        services.clock = [this] { return clock_; };
        // A notice is kept as one text, "destination source count", so a test can compare the
        // whole list of notices at once.
        services.notifyRecordsCopied = [this](uint32_t did, uint32_t source, int32_t count) {
            notices_.push_back(std::to_string(did) + " " + std::to_string(source) + " " +
                               std::to_string(count));
        };
    }
    // The service functions hold this fixture's address, so they are replaced by the default
    // services before the fixture goes away. The seams, which write to journal_, are dropped
    // before the base fixture is taken down.
    void TearDown() override {
        GetDBRecordCopyServices() = HDBRecordCopyServices();
        seams_.reset();
        RecordsFixture::TearDown();
    }

    // Adds a field of the given type to the database's field list, making the list if it is not
    // there yet, and answers the field's ID. Tests keep the ID and not the pointer, since pairs
    // and record items are keyed by ID and the field can be found again in a later run.
    uint32_t FieldIn(uint32_t did, int32_t type, const char* name) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewObjectOfClass("DBField", inner);
        EXPECT_EQ(1, Collection(fields)->Add(field));
        field->SetString("Type", T::NameOf(type));
        field->SetString("Name", name);
        return field->GetOID();
    }
    // Finds the field again from its ID in the current run, for tests that set its properties.
    HDBField* FieldOf(uint32_t did, uint32_t fid) {
        return HDBField::FindByID(HDBDatabase::GetInner(did, 0), fid);
    }
    // Stores the copier in the source database's list and points it at dest_. A test that needs
    // another destination builds its copier by hand, as the one that copies into its own source
    // does.
    HDBRecordCopier* NewCopier(const char* name) {
        HDBRecordCopier* copier = NewDBRecordCopier(GetOrCreateDBRecordCopiersByID(did_));
        copier->SetName(name);
        copier->SetDestination(dest_);
        return copier;
    }
    // Looks the copier up by its ID, as a page does at each request. Tests call this after
    // NextRequest instead of using the pointer they had before it.
    HDBRecordCopier* Copier(uint32_t oid) {
        return FindDBRecordCopier(FindDBRecordCopiersByID(did_), oid);
    }
    // Makes the "Records" map when the database has none yet. A test that must see whether a run
    // left anything behind asks for the "Records" object directly, so that the look-up itself adds
    // nothing.
    HDBRecords* RecordsOf(uint32_t did) {
        return dynamic_cast<HDBRecords*>(
            GetOrCreateChild(HDBDatabase::GetInner(did, 0), "Records", HTYPE_MAP, "DBRecords"));
    }
    // Sets the time of the request, which the copies take as their creation and change times. It
    // is apart from clock_, which only measures how long a slice has run.
    void SetNow(int32_t time) {
        system_->SetOption("TimeStamp", ("ts." + std::to_string(time)).c_str());
    }
    // A new run with the signed-in user, as the next request of a page.
    void NextRequest() {
        // The commit writes the work to the database files, where StoredObject and the next slice
        // find it. Object pointers from before this call are not used after it; tests keep IDs and
        // look the objects up again.
        CommitRun();
        SignIn(0);
    }
    static HRecord* Items(HObject* record) { return AsRecord(record); }
    // Wraps a shell argument in single quotes, so spaces and most signs in a path pass unchanged.
    // The text itself must hold no single quote.
    static std::string Quote(const std::string& text) { return "'" + text + "'"; }
    // The record reader's text of one object of a committed database file.
    std::string StoredObject(uint32_t did, uint32_t oid, bool items) {
        // The stored bytes of the object go from the database file to this scratch file, which
        // each call overwrites, and the reader script then prints them as lines. Only committed
        // data is seen, so callers commit first.
        const std::string scratch = root_ + "object.bin";
        CommandOutput(
            "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM "
            "vesk_main WHERE oid=?',(int(sys.argv[2]),)).fetchone()[0])\" " +
            Quote(DatabaseFile(did)) + " " + std::to_string(oid) + " " + Quote(scratch));
        // The script's error output joins the text, so a reader that fails shows its reason in the
        // message of the expectation that misses its line.
        return CommandOutput("python3 " + Quote(SourceDir() + "/tests/odb/record_reader.py") + " " +
                             Quote(scratch) + (items ? " --items" : "") + " 2>&1");
    }
    // Matches a whole line and not a part of one: "property DID int 12" is not found in "property
    // DID int 123". The line ends added around the text let its first and last lines match too.
    static bool Has(const std::string& text, const std::string& line) {
        return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
    }
    // Runs the reference script, whose rules are written apart from the C++ code, and answers what
    // it prints. The arguments reach the shell unquoted.
    std::string Oracle(const std::string& args) {
        return CommandOutput("python3 " + Quote(SourceDir() + "/tests/db/copy_oracle.py") + " " +
                             args);
    }

    uint32_t dest_ = 0;
    int64_t clock_ = 0;
    // Lines written by the editor seams during a run. Tests tell them apart by how they begin:
    // "notify", "log" or "task".
    std::vector<std::string> journal_;
    std::vector<std::string> notices_;
    std::unique_ptr<EditorSeams> seams_;
};

// Gives the error code that the call raises, and 0 when it raises none; the TimeCalc loop below
// relies on that 0 for the pairs it expects to be allowed.
int32_t Code(const std::function<void()>& call) { return ErrorCode(call); }

// First the whole rule table is compared with the reference, then AddFieldPair is checked to keep
// to it, and last a calculated source field is checked to pair by its result type.
TEST_F(RecordCopierTest, PairRulesFollowTheReferenceTable) {
    // Each result type gives a table of 20 lines with 20 digits, a line per source type and a
    // digit per destination type. It is compared as one text, so a failure shows both tables.
    for (int32_t result : {8, 9, 10, 15, 2, -1}) {
        std::string ours;
        for (int32_t source = 0; source < 20; ++source) {
            for (int32_t destination = 0; destination < 20; ++destination) {
                ours += HDBRecordCopier::IsPermittedPair(source, destination, result) ? '1' : '0';
            }
            ours += '\n';
        }
        EXPECT_EQ(Oracle("pairs " + std::to_string(result)), ours) << result;
    }

    const uint32_t number = FieldIn(did_, T::kNumber, "N");
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t date = FieldIn(dest_, T::kDate, "D");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    const uint32_t memo = FieldIn(dest_, T::kText, "M");
    HDBRecordCopier* copier = NewCopier("Copy");
    // A Number may not go to a Date: 13940 is the error for a pair of types that is not permitted.
    EXPECT_EQ(13940, Code([&] { copier->AddFieldPair(number, date); }));
    copier->AddFieldPair(text, string);
    // Each field may be in one pair only, on either side. Here the source S is already taken, and
    // in the next call the destination S is. Both give 13943, although text to memo and number to
    // string are types that may be paired.
    EXPECT_EQ(13943, Code([&] { copier->AddFieldPair(text, memo); }));
    EXPECT_EQ(13943, Code([&] { copier->AddFieldPair(number, string); }));
    // A field ID that its database does not know gives 501, whether it stands for the source or
    // for the destination.
    EXPECT_EQ(501, Code([&] { copier->AddFieldPair(999999, memo); }));
    EXPECT_EQ(501, Code([&] { copier->AddFieldPair(number, 999999); }));
    // The refused calls left nothing behind: only the pair of text and string is held, and it can
    // be looked up from both ends.
    EXPECT_EQ(1, copier->GetFieldPairCount());
    EXPECT_EQ(text, copier->GetSourceFieldOf(string)->GetOID());
    EXPECT_EQ(string, copier->GetDestinationFieldOf(text)->GetOID());
    EXPECT_EQ(nullptr, copier->GetSourceFieldOf(memo));

    // A TimeCalc field whose calculation gives a date pairs as a Date.
    const uint32_t calc = FieldIn(did_, T::kTimeCalc, "TC");
    // A date plus a span of days gives a date, and the ASSERT below checks that the field reports
    // this type. Without it the loop would test the rules of some other result.
    HDBTimeCalculator* timeCalc = HDBTimeCalculator::GetOrCreate(FieldOf(did_, calc));
    timeCalc->SetString("CalcType", "Operation");
    timeCalc->SetString("Operand1", "date");
    timeCalc->SetString("Operand2", "datespan");
    timeCalc->SetString("Operator", "Plus");
    ASSERT_EQ(T::kDate, FieldOf(did_, calc)->GetCalcResultType());
    for (int32_t type = 0; type < 20; ++type) {
        const uint32_t target = FieldIn(dest_, type, "Target");
        // Every type gets a new copier, because calc can be the source of only one pair in a
        // copier. With a shared one, the second permitted type would give 13943 instead of 0.
        HDBRecordCopier* fresh = NewCopier("TimeCalc");
        // The targets a Date may go to: String, Text and Date. The other types must be refused
        // with 13940.
        const bool allowed = type == T::kString || type == T::kText || type == T::kDate;
        EXPECT_EQ(allowed ? 0 : 13940, Code([&] { fresh->AddFieldPair(calc, target); })) << type;
    }
}

TEST_F(RecordCopierTest, SettingsNamesChecksAndStoredForm) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    HDBRecordCopiers* list = GetOrCreateDBRecordCopiersByID(did_);
    HDBRecordCopier* copier = NewCopier("Copy");
    // No pair yet: nothing to copy, but nothing is missing either.
    EXPECT_TRUE(copier->GetValue("EnableCopy").IsEmpty());
    // The two answers are apart: CheckAlive is 1 as soon as nothing the copier names is missing,
    // while EnableCopy stays empty until there is a pair to copy.
    EXPECT_EQ(1, copier->GetValue("CheckAlive").GetInt());
    copier->AddFieldPair(text, string);
    // Value names are found whatever their case: "EnableCopy" above and "ENABLECOPY" here ask for
    // the same value.
    EXPECT_EQ(1, copier->GetValue("ENABLECOPY").GetInt());
    EXPECT_EQ(dest_, copier->GetValue("DID").GetDWord());

    HDBRecordCopier* other = NewCopier("Other");
    // A name of only blanks and tabs counts as no name. The name of another copier in the list is
    // refused too, with an error that ThrownInt reads instead of Code.
    EXPECT_EQ(10204, Code([&] { other->Rename(" \t", list); }));
    EXPECT_EQ(13941, ThrownInt([&] { other->Rename("Copy", list); }));
    other->Rename("Copy 2", list);
    EXPECT_STREQ("Copy 2", other->GetName());
    copier->Rename("Copy", list);  // its own name is no clash

    HDBRecordCopier* twin = NewDBRecordCopier(list);
    // The new copier takes over the destination and the pairs. Its name must differ from the
    // others in the list, so "Copy" becomes "Copy - 1".
    copier->CopyAsNew(twin, list);
    EXPECT_STREQ("Copy - 1", twin->GetName());
    EXPECT_EQ(dest_, twin->GetDestinationID());
    EXPECT_EQ(string, twin->GetDestinationFieldOf(text)->GetOID());
    EXPECT_EQ(copier, FindDBRecordCopier(list, copier->GetOID()));
    // A pair is an object with an ID of its own, so a caller could hand that ID to the copier
    // look-up. The look-up must answer null and not give the pair out as a copier.
    const uint32_t pairID = Collection(copier->GetFieldPairs())->GetHead()->GetOID();
    EXPECT_EQ(nullptr, FindDBRecordCopier(list, pairID)) << "a pair is no copier";
    EXPECT_EQ(list, FindDBRecordCopiers(HDBDatabase::GetInner(did_, 0)));

    const uint32_t copierID = copier->GetOID();
    // The ID of the pair collection itself, asked for through its persist side, because the stored
    // copier refers to its pairs by that ID in its "FIDs" property.
    const uint32_t fidsID =
        static_cast<HPersist*>(copier->GetFieldPairs()->QueryType(HTYPE_PERSIST))->GetOID();
    // The commit has to come before the reads below, as StoredObject looks in the database file
    // and not at the objects in memory.
    NextRequest();
    const std::string stored = StoredObject(did_, copierID, false);
    EXPECT_NE(std::string::npos,
              stored.find(" oid " + std::to_string(copierID) + " class DBRecordCopier\n"))
        << stored;
    EXPECT_TRUE(Has(stored, "property Name string Copy")) << stored;
    EXPECT_TRUE(Has(stored, "property DID int " + std::to_string(dest_))) << stored;
    EXPECT_TRUE(Has(stored, "object FIDs " + std::to_string(fidsID))) << stored;
    // A pair is stored as two plain field IDs, SrcFID and DestFID. The checks before a run read
    // these again, so a pair can outlive the fields it names.
    const std::string pair = StoredObject(did_, pairID, false);
    EXPECT_TRUE(Has(pair, "property SrcFID int " + std::to_string(text))) << pair;
    EXPECT_TRUE(Has(pair, "property DestFID int " + std::to_string(string))) << pair;

    // The rights a run needs, each on its own.
    SetDBAccessRight(dest_, HValue("All"), true, true, false, true);
    EXPECT_FALSE(Copier(copierID)->CanCopy()) << "no create right";
    // Each step gives back the right taken away before it and then takes another, so every refusal
    // has a single cause. With all of them given back, CanCopy must be true again at the end.
    SetDBAccessRight(dest_, HValue("All"), true, true, true, true);
    SetDBFieldAccessRight(dest_, string, HValue("All"), true, false);
    EXPECT_FALSE(Copier(copierID)->CanCopy()) << "the destination field is not writable";
    SetDBFieldAccessRight(dest_, string, HValue("All"), true, true);
    SetDBFieldAccessRight(did_, text, HValue("All"), false, false);
    EXPECT_FALSE(Copier(copierID)->CanCopy()) << "the source field is not readable";
    SetDBFieldAccessRight(did_, text, HValue("All"), true, true);
    EXPECT_TRUE(Copier(copierID)->CanCopy());

    // Clearing empties the list but keeps the list object, which is why it can still be found and
    // asked for its count.
    ClearDBRecordCopiersByID(did_);
    EXPECT_EQ(0, Collection(FindDBRecordCopiersByID(did_))->GetCount());
}

// The values of every record follow from its number n, so each copy can be checked alone: the text
// "rec17" tells that it came from record 17, and the other expected values are worked out from 17
// again.
TEST_F(RecordCopierTest, RunInSlicesOverTwoAndAHalfThousandRecords) {
    struct Pair {
        int32_t from, to;
        const char* name;
    };
    // One pair for each conversion under test. The name is given to the field on both sides and is
    // the key of the map f, through which the rest of the test reaches the two IDs.
    const std::vector<Pair> pairs = {
        {T::kString, T::kString, "S"},     {T::kNumber, T::kString, "NS"},
        {T::kDate, T::kText, "DT"},        {T::kString, T::kNumber, "TN"},
        {T::kURL, T::kURL, "U"},           {T::kBoolean, T::kBoolean, "B"},
        {T::kTime, T::kString, "TMS"},     {T::kTimeSpan, T::kTimeSpan, "TS"},
        {T::kDate, T::kDate, "XD"},        {T::kText, T::kText, "RT"},
        {T::kDateTime, T::kDateTime, "DD"}};
    std::map<std::string, std::pair<uint32_t, uint32_t>> f;  // name -> (source, destination)
    for (const Pair& p : pairs)
        f[p.name] = {FieldIn(did_, p.from, p.name), FieldIn(dest_, p.to, p.name)};
    // The source field's decimals shape the text of a number: record 200 holds 201 and must arrive
    // as "201.00", which the "%.2f" below gives too.
    FieldOf(did_, f["NS"].first)->SetInt("Decimal", 2);
    FieldOf(dest_, f["RT"].second)->SetInt("RichEdit", 1);
    // This field has no pair. The copies must get their numbers from the destination's own
    // numbering, starting at NextNumber, and not from the source.
    const uint32_t numbering = FieldIn(dest_, T::kNumbering, "No");
    FieldOf(dest_, numbering)->SetInt("NextNumber", 1);
    // A destination field with neither a pair nor numbering, which must stay empty in every copy.
    const uint32_t unpaired = FieldIn(dest_, T::kString, "Free");
    // The destination's first field keeps an index.
    FieldOf(dest_, f["S"].second)->SetInt("Sort", 1);
    GetOrCreateChild(FieldOf(dest_, f["S"].second), "Index", HTYPE_MAP, "DBIndexMap");

    HDBRecordCopier* copier = NewCopier("All");
    for (const Pair& p : pairs) copier->AddFieldPair(f[p.name].first, f[p.name].second);
    const uint32_t copierID = copier->GetOID();
    // The source records belong to another user than the one signed in, so the checks can tell the
    // owner, which is carried over, from the last changer, which is the user who runs the copy.
    const uint32_t hanako = UserID(1);
    constexpr uint32_t kRecords = 2500;
    MakeRecords(1, kRecords, [&](uint32_t n, HDBRecord* record) {
        record->SetDWord("UID", hanako);
        record->SetString("Creater", "Hanako");
        HRecord* items = Items(record);
        items->SetItem(f["S"].first, HValue(("rec" + std::to_string(n)).c_str()));
        items->SetItem(f["NS"].first, HValue(n * 1.005));
        // The day runs from 1 to 28, so it exists in every month: record 27 gets day 28 and record
        // 28 gets day 1.
        items->SetItem(f["DT"].first, HValue(HDate(2024, 3, static_cast<int32_t>(n % 28 + 1))));
        // Three cases by the remainder of n by 3. For 0, "12abc" must read as 12; for 1, an empty
        // text must leave no item; for 2, "x" has no number in it and must read as 0.
        items->SetItem(f["TN"].first, HValue(n % 3 == 0 ? "12abc" : n % 3 == 1 ? "" : "x"));
        items->SetItem(f["U"].first,
                       HValue(n % 2 == 0 ? "https://e.example/" : "javascript:alert(1)"));
        // Every record has the hidden text "link", also the odd ones whose address the copy must
        // drop. It has to arrive for all of them, apart from the visible value.
        HDBRecord::SetHiddenValue(record, f["U"].first, HValue("link"));
        // Odd records get no item at all, and the copy's field then reads as 0.
        if (n % 2 == 0) items->SetItem(f["B"].first, HValue(1));
        items->SetItem(f["TMS"].first, HValue(HTime(9, 5, 30)));
        items->SetItem(f["TS"].first, HValue(static_cast<int32_t>(n * 60)));
        items->SetItem(f["XD"].first,
                       HValue(n % 2 == 1 ? HDate(HDate::kUnsetYear, 3, 5) : HDate(2023, 2, 28)));
        items->SetItem(f["RT"].first, HValue("bold"));
        HDBRecord::SetHiddenValue(record, f["RT"].first, HValue("<b>bold</b>"));
        // This date does not exist, so the destination must get no item for it.
        items->SetItem(f["DD"].first, HValue(HDateTime(2024, 2, 30, 10, 0, 0)));
    });
    // Commits the fields, the copier and the records, so the first slice starts like a page
    // request that finds them in the database.
    NextRequest();

    int32_t count = 0;
    int32_t number = 0;
    uint32_t position = 0;
    std::vector<int32_t> times;
    // Each turn is one page request. CopyAll answers whether records remain, and number and
    // position carry the next start from one slice to the next, so they must not be reset inside
    // the loop.
    for (bool more = true; more;) {
        // Stops the test if CopyAll never says that it is done.
        ASSERT_LT(times.size(), 10u);
        // Adds 0, 7 and 14 seconds to the request time in the three slices, so that a copy's
        // creation time can be matched to a slice.
        times.push_back(system_->GetRequestTime() + static_cast<int32_t>(times.size()) * 7);
        SetNow(times.back());
        HDBRecordCopier* run = Copier(copierID);
        // The counter is set at every slice because the copier is looked up anew. It adds up over
        // the slices: 1000, 2000 and then 2500.
        run->SetCounter(&count);
        more = run->CopyAll(number, position);
        NextRequest();
    }
    EXPECT_EQ(3u, times.size()) << "1000 rows a slice";
    EXPECT_EQ(static_cast<int32_t>(kRecords), count);
    // One notice for the whole run, with the total over all slices, and not one for each slice.
    EXPECT_EQ(
        std::vector<std::string>{std::to_string(dest_) + " " + std::to_string(did_) + " 2500"},
        notices_);
    // A line that begins with "notify" or "log" would mean that single copies are announced or
    // logged. The run must do neither; the notice above stands for all of them.
    for (const std::string& line : journal_) {
        EXPECT_TRUE(line.rfind("notify", 0) != 0 && line.rfind("log", 0) != 0) << line;
    }

    // Every copy, read in the destination.
    HDBRecords* records = RecordsOf(dest_);
    ASSERT_EQ(static_cast<int32_t>(kRecords), records->GetValue("Count").GetInt());
    // Together with the count above, 2500 different texts prove that each source record was copied
    // once: a double would leave the set too small.
    std::set<std::string> seen;
    std::set<std::string> numbers;
    std::map<uint32_t, uint32_t> oidOf;  // source number -> destination object ID
    // Every slice's copies reach the one "WhatsNew" map, made by the first.
    HObject* whatsNewMap = HDBDatabase::GetInner(dest_, 0)->GetObject("WhatsNew");
    // The map is keyed by change time and holds object IDs, so every copy is looked for below
    // under its own MTime.
    HMap* whatsNew = whatsNewMap != nullptr ? AsMap(whatsNewMap) : nullptr;
    ASSERT_NE(nullptr, whatsNew);
    EXPECT_EQ(static_cast<int32_t>(kRecords), Count(whatsNewMap));
    records->SetCanIterate(1);
    for (HIterator* it = records->GetIterator(); it->HasNext();) {
        HObject* record = it->GetNext();
        HRecord* items = Items(record);
        const std::string s = items->GetItem(f["S"].second).GetText();
        // The number is cut out after "rec", so the text must begin with it. An ASSERT is used
        // because the rest of the loop body depends on n.
        ASSERT_EQ(0u, s.rfind("rec", 0));
        const uint32_t n = static_cast<uint32_t>(std::stoul(s.substr(3)));
        seen.insert(s);
        oidOf[n] = record->GetOID();
        numbers.insert(items->GetItem(numbering).GetText());
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.2f", n * 1.005);
        EXPECT_STREQ(expected, items->GetItem(f["NS"].second).GetText()) << n;
        EXPECT_EQ("2024/3/" + std::to_string(n % 28 + 1),
                  std::string(items->GetItem(f["DT"].second).GetText()));
        // The item's type is checked as well as its value: "12abc" must arrive as a real 12 and
        // not as text, and an empty source text must not turn into a 0.
        const HValue& tn = items->GetItem(f["TN"].second);
        if (n % 3 == 0) {
            EXPECT_EQ(HValue::TYPE_REAL, tn.GetType());
            EXPECT_EQ(12.0, tn.GetReal());
        } else if (n % 3 == 1) {
            EXPECT_EQ(HValue::TYPE_EMPTY, tn.GetType()) << "an empty text leaves no item";
        } else {
            EXPECT_EQ(0.0, tn.GetReal()) << "a text without a number reads as 0";
        }
        // Odd records hold a script address, which must not arrive as a URL; their hidden text
        // still does.
        EXPECT_EQ(n % 2 == 0, !items->GetItem(f["U"].second).IsEmpty()) << n;
        EXPECT_STREQ("link", HDBRecord::GetHiddenValue(record, f["U"].second).GetText());
        EXPECT_EQ(n % 2 == 0 ? 1 : 0, items->GetItem(f["B"].second).GetInt());
        // The source time is 9:05:30. As text it loses the seconds, and the hour gets no leading
        // zero.
        EXPECT_STREQ("9:05", items->GetItem(f["TMS"].second).GetText());
        EXPECT_EQ(static_cast<int32_t>(n * 60), items->GetItem(f["TS"].second).GetInt());
        EXPECT_EQ(n % 2 == 1, items->GetItem(f["XD"].second).IsEmpty()) << n;
        EXPECT_STREQ("<b>bold</b>", HDBRecord::GetHiddenValue(record, f["RT"].second).GetText());
        EXPECT_TRUE(items->GetItem(f["DD"].second).IsEmpty()) << "30 February is no date";
        EXPECT_TRUE(items->GetItem(unpaired).IsEmpty());
        EXPECT_EQ(hanako, record->GetValue("UID").GetDWord());
        // CTime is the time of the slice that made the copy, so it must be one of the three. MTime
        // must equal it, as the copy has not been changed since.
        const int32_t created = record->GetValue("CTime").GetInt();
        EXPECT_TRUE(created == times[0] || created == times[1] || created == times[2]) << created;
        // The owner stays Hanako while the last changer is the signed-in user.
        EXPECT_EQ(UserID(0), record->GetValue("MID").GetDWord());
        EXPECT_EQ(created, record->GetValue("MTime").GetInt());
        EXPECT_EQ(1, whatsNew->Contains(record->GetValue("MTime"), record->GetOID())) << n;
    }
    // As many different texts and different numbers as records: nothing was left out or doubled,
    // and the numbering did not start again with a new slice.
    EXPECT_EQ(kRecords, seen.size());
    EXPECT_EQ(kRecords, numbers.size()) << "the numbering field numbers every copy";
    EXPECT_EQ(static_cast<int32_t>(kRecords),
              Count(FieldOf(dest_, f["S"].second)->GetObject("Index")));

    // Two copies as the object store holds them.
    CommitRun();
    // One odd and one even record, so that both cases of the XD date are read from the file: 2 has
    // 2023-2-28 and 1 has no year.
    for (uint32_t n : {1u, 2u}) {
        const std::string stored = StoredObject(dest_, oidOf[n], true);
        EXPECT_TRUE(Has(stored, "property Creater string Hanako")) << stored;
        EXPECT_TRUE(Has(stored, "property UID int " + std::to_string(hanako))) << stored;
        EXPECT_TRUE(Has(
            stored, "item " + std::to_string(f["S"].second) + " string rec" + std::to_string(n)))
            << stored;
        EXPECT_TRUE(Has(
            stored, "item " + std::to_string(f["TS"].second) + " int " + std::to_string(n * 60)))
            << stored;
        // For record 2 the stored date must be there. For record 1 the wider search below, which
        // ends after the field ID, shows that no item of any type was stored under it.
        const std::string date = "item " + std::to_string(f["XD"].second) + " date 2023-2-28";
        EXPECT_EQ(n == 2, Has(stored, date)) << stored;
        EXPECT_EQ(n == 2,
                  stored.find("item " + std::to_string(f["XD"].second) + " ") != std::string::npos)
            << "an unset year leaves no item\n"
            << stored;
    }
}

TEST_F(RecordCopierTest, SourceItemsInAnyOrderReachTheirPairs) {
    // Source records whose items come in random orders, with gaps, more
    // items than pairs and more than the record indexes by ID; each copy
    // must hold, per pair, what a look-up of the source field gives,
    // converted (a reference written from the conversion rules).
    std::mt19937 random(58);
    // The seed is fixed, so a failure comes back with the same fields and records on the next run
    // with the same library.
    constexpr int32_t kFields = 24;
    std::vector<uint32_t> sources;
    std::vector<int32_t> types;
    // Field 0 is always a String because it carries the key by which a copy finds its expected
    // values. The others are String, Number or Date, and Number fields show one decimal.
    for (int32_t i = 0; i < kFields; ++i) {
        types.push_back(i == 0
                            ? T::kString
                            : std::vector<int32_t>{T::kString, T::kNumber, T::kDate}[random() % 3]);
        sources.push_back(FieldIn(did_, types.back(), "F"));
        if (types.back() == T::kNumber) FieldOf(did_, sources.back())->SetInt("Decimal", 1);
    }
    // Pairs for field 0 (the key) and a random half of the others, into
    // text fields made in a shuffled order.
    std::vector<int32_t> paired = {0};
    for (int32_t i = 1; i < kFields; ++i) {
        if (random() % 2 == 0) paired.push_back(i);
    }
    // The destination fields are made in another order than the pairs are added, so neither the
    // place of a field nor that of a pair can stand in for the look-up by ID.
    std::vector<int32_t> made = paired;
    std::shuffle(made.begin(), made.end(), random);
    std::map<int32_t, uint32_t> target;
    for (int32_t i : made) target[i] = FieldIn(dest_, random() % 2 ? T::kString : T::kText, "D");
    HDBRecordCopier* copier = NewCopier("Shuffled");
    for (int32_t i : paired) copier->AddFieldPair(sources[i], target[i]);
    const uint32_t copierID = copier->GetOID();

    constexpr uint32_t kRecords = 150;
    // What a look-up by source field would give, already converted to text. A field with no entry
    // here must have no item in the copy.
    std::map<std::string, std::map<int32_t, std::string>> expected;  // key -> field -> text
    MakeRecords(1, kRecords, [&](uint32_t n, HDBRecord* record) {
        std::vector<int32_t> order(kFields);
        for (int32_t i = 0; i < kFields; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        const std::string key = "key" + std::to_string(n);
        std::map<int32_t, std::string>& texts = expected[key];
        for (int32_t i : order) {
            // About a quarter of the items are left out, but never the key.
            if (i != 0 && random() % 4 == 0) continue;
            char text[64];
            HValue value;
            if (i == 0) {
                value = HValue(key.c_str());
                std::snprintf(text, sizeof text, "%s", key.c_str());
            } else if (types[i] == T::kString) {
                // About one word in five is empty. The item is still set in the source, but the
                // copy must leave it out, so it gets no entry in texts further down.
                const std::string word = random() % 5 == 0 ? "" : "w" + std::to_string(random());
                value = HValue(word.c_str());
                std::snprintf(text, sizeof text, "%s", word.c_str());
            } else if (types[i] == T::kNumber) {
                // A draw from 0 to 200000 less 100000, divided by 8, gives -12500 to 12500 in
                // exact eighths. A draw of 100001 gives 0.125, which one decimal shows as "0.1".
                const double number = static_cast<int32_t>(random() % 200001 - 100000) / 8.0;
                value = HValue(number);
                std::snprintf(text, sizeof text, "%.1f", number);
            } else {
                const int32_t year = 2000 + static_cast<int32_t>(random() % 30);
                const int32_t month = 1 + static_cast<int32_t>(random() % 12);
                const int32_t day = 1 + static_cast<int32_t>(random() % 28);
                value = HValue(HDate(year, month, day));
                std::snprintf(text, sizeof text, "%d/%d/%d", year, month, day);
            }
            Items(record)->SetItem(sources[i], value);
            if (*text != '\0') texts[i] = text;
        }
        // An item replaced after others keeps its place; one removed and
        // set again moves to the end.
        const int32_t moved = 1 + static_cast<int32_t>(random() % (kFields - 1));
        if (types[moved] == T::kString && texts.count(moved) != 0) {
            Items(record)->RemoveItem(sources[moved]);
            Items(record)->SetItem(sources[moved], HValue("moved"));
            texts[moved] = "moved";
        }
    });
    NextRequest();

    int32_t count = 0;
    int32_t number = 0;
    uint32_t position = 0;
    HDBRecordCopier* run = Copier(copierID);
    run->SetCounter(&count);
    // 150 records fit in one slice of 1000, so the first call already says that nothing remains.
    EXPECT_FALSE(run->CopyAll(number, position));
    NextRequest();
    ASSERT_EQ(static_cast<int32_t>(kRecords), count);

    HDBRecords* records = RecordsOf(dest_);
    records->SetCanIterate(1);
    std::set<std::string> seen;
    for (HIterator* it = records->GetIterator(); it->HasNext();) {
        HRecord* items = Items(it->GetNext());
        const std::string key = items->GetItem(target[0]).GetText();
        ASSERT_EQ(1u, expected.count(key)) << key;
        seen.insert(key);
        const std::map<int32_t, std::string>& texts = expected[key];
        for (int32_t i : paired) {
            // All targets are String or Text fields, so numbers and dates must arrive as strings
            // as well.
            const HValue& item = items->GetItem(target[i]);
            const auto found = texts.find(i);
            if (found == texts.end()) {
                EXPECT_TRUE(item.IsEmpty()) << key << " field " << i;
            } else {
                EXPECT_EQ(HValue::TYPE_STRING, item.GetType()) << key << " field " << i;
                EXPECT_EQ(found->second, item.GetText()) << key << " field " << i;
            }
        }
        // Counts the pairs whose source had a value and compares that with the number of items in
        // the copy. An item of an unpaired source field that slipped in would pass the checks per
        // pair but not this one.
        const auto present = std::count_if(paired.begin(), paired.end(),
                                           [&](int32_t i) { return texts.count(i) != 0; });
        EXPECT_EQ(present, items->GetItemCount()) << key << ": no item beside the pairs'";
    }
    EXPECT_EQ(kRecords, seen.size());
}

// In a pair of two Number fields a stored text is an error, 13715. This differs from a String
// source, where a text without a number is copied to a Number field as 0.
TEST_F(RecordCopierTest, TextInANumberDestinationStopsTheRun) {
    const uint32_t number = FieldIn(did_, T::kNumber, "N");
    const uint32_t target = FieldIn(dest_, T::kNumber, "N");
    HDBRecordCopier* copier = NewCopier("Numbers");
    copier->AddFieldPair(number, target);
    // Stored data of another kind: a text in a Number field.
    MakeRecords(1, 2, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(number, n == 1 ? HValue(2.5) : HValue("abc"));
    });
    int32_t at = 0;
    uint32_t position = 0;
    EXPECT_EQ(13715, Code([&] { copier->CopyAll(at, position); }));
}

// A slice ends at ten files or after ten seconds, whichever comes first. The test checks where it
// stops, that number and position name the next record to copy, and that a second call goes on
// from there.
TEST_F(RecordCopierTest, FileLimitAndTimeBudgetStopAndResume) {
    const uint32_t file = FieldIn(did_, T::kFile, "F");
    const uint32_t target = FieldIn(dest_, T::kFile, "F");
    HDBRecordCopier* copier = NewCopier("Files");
    copier->AddFieldPair(file, target);
    const uint32_t copierID = copier->GetOID();
    MakeRecords(1, 12, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(file, HValue(("f" + std::to_string(n) + ".txt").c_str()));
    });
    std::map<uint32_t, uint32_t> oids;
    for (uint32_t n = 1; n <= 12; ++n) {
        HString path;
        // Gives the place where the file store expects this record's file. The file is written
        // there by hand, as the records themselves only hold its name.
        ASSERT_TRUE(GetRecordFilePath(path, did_, static_cast<int32_t>(n), file, false));
        std::system(("mkdir -p \"$(dirname '" + std::string(path.GetText()) + "')\"").c_str());
        // Every file is 1024 bytes of one letter chosen by n, "b" for record 1 and "m" for record
        // 12, so a file that reached the wrong copy shows by its content.
        std::ofstream(path.GetText(), std::ios::binary) << std::string(1024, 'a' + n % 26);
        oids[n] = RecordNumber(n)->GetOID();
    }
    NextRequest();

    // The listing runs from the newest record: 12 down to 1.
    int32_t number = 0;
    uint32_t position = 0;
    // Records 12 down to 3 are copied, ten files of 1024 bytes, so 10240 bytes in all. Records 2
    // and 1 are left for the next call. No counter is set here; a run does without one.
    EXPECT_TRUE(Copier(copierID)->CopyAll(number, position));
    EXPECT_EQ(10, Copier(copierID)->GetCopiedFileCount()) << "the tenth file is still copied";
    EXPECT_EQ(10240, Copier(copierID)->GetCopiedFileBytes());
    EXPECT_EQ(2, number) << "the run stops before the eleventh record";
    EXPECT_EQ(oids[2], position);
    EXPECT_EQ(10, RecordsOf(dest_)->GetValue("Count").GetInt());
    NextRequest();
    // The second slice starts at record 2 and copies the last two, and false says that the run is
    // done.
    EXPECT_FALSE(Copier(copierID)->CopyAll(number, position));
    EXPECT_EQ(12, RecordsOf(dest_)->GetValue("Count").GetInt());
    NextRequest();
    // The queued copies reached the destination at commit, byte for byte.
    HDBRecords* records = RecordsOf(dest_);
    records->SetCanIterate(1);
    int32_t files = 0;
    for (HIterator* it = records->GetIterator(); it->HasNext();) {
        HObject* record = it->GetNext();
        const std::string name = Items(record)->GetItem(target).GetText();
        // Takes the source number from the name: from "f12.txt" it reads 12 and stops at the
        // point.
        const uint32_t n = static_cast<uint32_t>(std::stoul(name.substr(1)));
        HString path;
        // The path is built from the copy's own record number in the destination, which differs
        // from the source number, while the expected letter comes from the source number in the
        // name.
        ASSERT_TRUE(
            GetRecordFilePath(path, dest_, record->GetValue("RNumber").GetInt(), target, false));
        std::ifstream in(path.GetText(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(std::string(1024, 'a' + n % 26), data) << name;
        ++files;
    }
    EXPECT_EQ(12, files);

    // Ten seconds after the first copy the slice ends, whatever the files.
    const uint32_t plain = FieldIn(did_, T::kString, "S");
    // The records were made before this field and hold no value in it, yet they are copied and
    // counted: a record without a value for a pair still gives a copy.
    const uint32_t text = FieldIn(dest_, T::kString, "S");
    HDBRecordCopier* timed = NewCopier("Timed");
    timed->AddFieldPair(plain, text);
    const uint32_t timedID = timed->GetOID();
    NextRequest();
    int64_t tick = 0;
    // Each reading moves the clock by 4 seconds, so the run sees 0, 4000, 8000 and 12000. Records
    // 12, 11 and 10 are copied, and 9 is the next start.
    GetDBRecordCopyServices().clock = [&] { return (tick++) * 4000; };
    number = 0;
    position = 0;
    EXPECT_TRUE(Copier(timedID)->CopyAll(number, position));
    EXPECT_EQ(9, number) << "copied at 0, 4 and 8 seconds; 12 is past the budget";
    // The 12 copies of the file runs and the three made here.
    EXPECT_EQ(15, RecordsOf(dest_)->GetValue("Count").GetInt());
}

// The run tests the stored settings again each time, since pairs, fields and databases can change
// after a pair was added. The copier is broken in one way after another, and each way has its own
// error.
TEST_F(RecordCopierTest, ChecksBeforeARun) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    const uint32_t calc = FieldIn(dest_, T::kCalc, "C");
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(text, HValue(("r" + std::to_string(n)).c_str()));
    });
    HDBRecordCopier* copier = NewCopier("Checks");
    int32_t number = 0;
    uint32_t position = 0;
    EXPECT_EQ(13876, Code([&] { copier->CopyAll(number, position); })) << "no pair";
    copier->AddFieldPair(text, string);

    // A stored pair of types that may not be paired.
    HObject* bad = NewObjectOfClass("Object", copier->GetFieldPairs());
    // Added straight to the collection, because AddFieldPair would refuse these types. This is how
    // settings that no longer fit the rules look to a run.
    ASSERT_EQ(1, Collection(copier->GetFieldPairs())->Add(bad));
    bad->SetDWord("SrcFID", text);
    bad->SetDWord("DestFID", calc);
    EXPECT_EQ(13940, Code([&] { copier->CopyAll(number, position); }));
    try {
        // The editor refuses the pair on its own as well, with another exception type, even when
        // it is made without going through CopyAll.
        HDBCopierRecordEditor editor(dest_, copier);
        ADD_FAILURE() << "a Calc field takes no copy";
    } catch (const HToolsException& e) {
        EXPECT_EQ(2, e.GetCode());
    }
    // Takes the bad pair out again, so that the errors below have only their own cause.
    Collection(copier->GetFieldPairs())->RemoveMember(bad);

    // An ID with no database behind it gives 13944. Setting dest_ back makes the copier whole
    // again.
    copier->SetDWord("DID", 987654);
    EXPECT_EQ(13944, Code([&] { copier->CopyAll(number, position); }));
    EXPECT_FALSE(copier->CheckAlive());
    EXPECT_FALSE(copier->CanCopy());
    copier->SetDWord("DID", dest_);
    EXPECT_TRUE(copier->CheckAlive());

    const uint32_t gone = FieldIn(dest_, T::kString, "Gone");
    const uint32_t source = FieldIn(did_, T::kString, "Gone");
    // Deleting a field does not take its pair out of the copier. The pair stays and names a field
    // that is gone, which CheckAlive and the run must notice.
    copier->AddFieldPair(source, gone);
    DeleteField(dest_, gone);
    EXPECT_FALSE(copier->CheckAlive());
    EXPECT_EQ(13946, Code([&] { copier->CopyAll(number, position); }));
    // Both fields of the pair are gone now, and the error is the one for the source, 13945, so the
    // source side is looked at before the destination.
    DeleteField(did_, source);
    EXPECT_EQ(13945, Code([&] { copier->CopyAll(number, position); }));

    // A draft file reference must be a file-store name of its own slot.
    for (const auto& [slot, name] :
         std::vector<std::pair<int32_t, const char*>>{{1, "../../../etc/passwd"},
                                                      {0, "1-2-3-u4"},
                                                      {1, ""},
                                                      {2, "1-2-3-u4"},
                                                      {1, "1-2-3-u4/../x"}}) {
        // The copier still has the pair whose fields are gone, which would give 13945. That 101
        // comes instead shows that the reference is tested before the pairs are.
        DBTempFile reference;
        reference.slot = slot;
        reference.name = name;
        EXPECT_EQ(101, Code([&] { copier->CopyByDraftFile(reference, number, position); })) << name;
    }
}

// The record editor hands each field the editor made for it, whichever
// order the fields are asked for in: the field list's order (as every copied
// record asks), backwards, repeated, and a field listed after the editor was
// made (the null editor, made once).
TEST_F(RecordCopierTest, EachFieldGetsItsOwnEditorInAnyOrder) {
    std::vector<uint32_t> fields;
    HDBRecordCopier* copier = NewCopier("Order");
    // The Text field at index 2 is left without a pair, and so is the Calc field added after the
    // loop at index 5. The other four get copy editors.
    for (int32_t type : {T::kString, T::kNumber, T::kText, T::kDate, T::kBoolean}) {
        const uint32_t source = FieldIn(did_, type, "F");
        fields.push_back(FieldIn(dest_, type, "F"));
        if (type != T::kText) copier->AddFieldPair(source, fields.back());
    }
    fields.push_back(FieldIn(dest_, T::kCalc, "C"));
    HDBCopierRecordEditor editor(dest_, copier);
    // Made after the editor, so the editor cannot have prepared anything for it and must still
    // answer with an editor for this very field.
    const uint32_t late = FieldIn(dest_, T::kString, "Late");

    // The six fields in order, then backwards, then the mixed list with repeats and the late
    // field, then in order once more: 24 asks in all.
    std::vector<uint32_t> asks = fields;
    asks.insert(asks.end(), fields.rbegin(), fields.rend());
    for (uint32_t fid : {fields[2], fields[2], fields[0], late, fields[1], late}) {
        asks.push_back(fid);
    }
    asks.insert(asks.end(), fields.begin(), fields.end());
    std::map<uint32_t, HDBRecordValueEditor*> first;
    for (uint32_t fid : asks) {
        HDBRecordValueEditor* answer = editor.CreateValueEditor(FieldOf(dest_, fid));
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(fid, answer->GetField()->GetOID());
        // emplace keeps the entry of the first ask, so each later answer for the same field is
        // compared with the first one and must be the same editor object.
        EXPECT_EQ(first.emplace(fid, answer).first->second, answer) << fid;
    }
    // Paired fields get copy editors, the others do not.
    for (size_t i = 0; i < fields.size(); ++i) {
        // Indexes 2 and 5 are the fields without a pair, Text and Calc.
        const bool paired = i != 2 && i != fields.size() - 1;
        EXPECT_EQ(paired, dynamic_cast<HDBCopierRecordValueEditor*>(first[fields[i]]) != nullptr)
            << i;
    }
    EXPECT_EQ(nullptr, dynamic_cast<HDBCopierRecordValueEditor*>(first[late]));
}

TEST_F(RecordCopierTest, MatchingTextAndDraftChooseTheRecords) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    // Records 7, 17 and 27 get an "x" at the end, so the text "7x" is found in exactly these
    // three.
    MakeRecords(1, 30, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(
            text, HValue(("r" + std::to_string(n) + (n % 10 == 7 ? "x" : "")).c_str()));
    });
    HDBRecordCopier* copier = NewCopier("Some");
    copier->AddFieldPair(text, string);
    const uint32_t copierID = copier->GetOID();
    int32_t number = 0;
    uint32_t position = 0;
    int32_t count = 0;
    copier->SetCounter(&count);
    EXPECT_FALSE(copier->CopyMatchingText("7x", number, position));
    EXPECT_EQ(3, count);
    EXPECT_EQ(3, RecordsOf(dest_)->GetValue("Count").GetInt());
    NextRequest();

    HDBSearchDraft draft;
    // The condition asks for a field S equal to "r12". Only record 12 holds that, so the run adds
    // one copy to the three already there.
    HDBSearchDraftCondition* condition = draft.NewCondition(1);
    condition->SetFID(std::to_string(text).c_str());
    condition->SetText("r12");
    condition->SetExpr("EQ");
    // The directory has to exist before the draft is written into it.
    std::system(("mkdir -p " + Quote(GetFileDirectory())).c_str());
    HString name;
    // Writing the draft gives back the name it was stored under, and the reference made from that
    // name is what the copier takes.
    draft.WriteFile(nullptr, &name);
    DBTempFile reference;
    InitDBTempFileName(reference, name.GetText());
    // A new run starts from 0 and 0. What the run before left in these two must not be taken for a
    // place to go on from.
    number = 0;
    position = 0;
    EXPECT_FALSE(Copier(copierID)->CopyByDraftFile(reference, number, position));
    EXPECT_EQ(4, RecordsOf(dest_)->GetValue("Count").GetInt());
}

}  // namespace

namespace {

// A setting may name its own database as the destination: the run takes
// each page and the next page's start before it adds anything, so the
// copies it makes are never copied again.
TEST_F(RecordCopierTest, CopyIntoTheSourceDatabaseEnds) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t other = FieldIn(did_, T::kText, "T");
    // Five records more than one page of 1000, so that a second slice is needed after the first
    // has already added copies to the same database.
    MakeRecords(1, 1005, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(text, HValue(("r" + std::to_string(n)).c_str()));
    });
    // The copies must be numbered after the records that are there, starting with 1006.
    Inner()->SetInt("LastNumber", 1005);
    // Built by hand, because NewCopier would point it at dest_.
    HDBRecordCopier* copier = NewDBRecordCopier(GetOrCreateDBRecordCopiersByID(did_));
    copier->SetDestination(did_);
    copier->AddFieldPair(text, other);
    const uint32_t copierID = copier->GetOID();
    NextRequest();
    int32_t count = 0;
    int32_t number = 0;
    uint32_t position = 0;
    int32_t slices = 0;
    // The bound of 5 ends the loop if the run keeps finding its own copies.
    for (bool more = true; more && slices < 5; ++slices) {
        Copier(copierID)->SetCounter(&count);
        more = Copier(copierID)->CopyAll(number, position);
        NextRequest();
    }
    EXPECT_EQ(2, slices) << "two pages of the records that were there";
    EXPECT_EQ(1005, count);
    EXPECT_EQ(2010, Count(Records()));
    // Record 1005 is copied first and becomes 1006; record 1 is copied last and becomes 1006 +
    // 1004 = 2010.
    EXPECT_STREQ("r1005", Items(RecordNumber(1006))->GetItem(other).GetText()) << "newest first";
    EXPECT_STREQ("r1", Items(RecordNumber(2010))->GetItem(other).GetText());
}

// The run loads each source record as it copies it: a record the request
// already holds (changed or not) is copied as held, one it does not hold is
// read from the file, and a row whose record is gone is passed over, as
// the row walk passed it over. The copies follow the row walk's order.
TEST_F(RecordCopierTest, SourceRecordsHeldOrNotAreCopiedAsTheRowWalkGivesThem) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t number = FieldIn(did_, T::kNumber, "N");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    const uint32_t real = FieldIn(dest_, T::kNumber, "N");
    constexpr uint32_t kRecords = 60;
    MakeRecords(1, kRecords, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(text, HValue(("r" + std::to_string(n)).c_str()));
        // Every third record has no number, so its copy must have none either.
        if (n % 3 != 0) Items(record)->SetItem(number, HValue(n * 0.5));
    });
    HDBRecordCopier* copier = NewCopier("Held");
    copier->AddFieldPair(text, string);
    copier->AddFieldPair(number, real);
    const uint32_t copierID = copier->GetOID();
    NextRequest();

    // Two rows whose stored records are gone.
    std::map<uint32_t, uint32_t> oidOf;
    // Reading the IDs loads all the records, so a new request follows before the file is changed
    // from outside.
    for (uint32_t n = 1; n <= kRecords; ++n) oidOf[n] = RecordNumber(n)->GetOID();
    NextRequest();
    // Takes away the stored objects of records 7 and 41 but leaves their rows in the record list,
    // so the run meets rows that lead to nothing.
    for (uint32_t gone : {7u, 41u}) {
        CommandOutput("python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                      "d.execute('DELETE FROM vesk_main WHERE oid=?',(int(sys.argv[2]),)); "
                      "d.commit()\" " +
                      Quote(DatabaseFile(did_)) + " " + std::to_string(oidOf[gone]));
    }

    // The reference: the page's records as the row walk loads them.
    std::vector<uint32_t> walked;
    {
        int32_t head = 0;
        uint32_t id = 0;
        HObject* rows = SearchDBRecords(did_, nullptr, false, head, id, nullptr, nullptr, 1,
                                        false, false);
        ASSERT_NE(nullptr, rows);
        // The reference walk uses the same page size as the copier, so both see the same rows in
        // the same order.
        rows->SetValue("Rows", HValue(HDBRecordCopier::kPageRows));
        for (HIterator* it = Collection(rows)->GetIterator(); it->HasNext();) {
            walked.push_back(static_cast<uint32_t>(it->GetNext()->GetValue("RNumber").GetInt()));
        }
    }
    // 60 rows less the two whose records are gone.
    ASSERT_EQ(kRecords - 2, walked.size());
    // Drops what the walk has loaded, so that in the run below only the records read after this
    // point are held.
    Restart();

    // Held and changed, held as stored, and not held.
    std::map<uint32_t, std::string> expected;
    // Only records with a number have an entry; for the others the copy's field must be empty.
    std::map<uint32_t, double> numbers;
    for (uint32_t n = 1; n <= kRecords; ++n) {
        expected[n] = "r" + std::to_string(n);
        if (n % 3 != 0) numbers[n] = n * 0.5;
    }
    // Records 3 and 30 had no number and get one here, while 59 had 29.5 and has it replaced. None
    // of this is committed before the run, so the copies can only get it from the held objects.
    for (uint32_t n : {3u, 30u, 59u}) {
        HDBRecord* record = RecordNumber(n);
        ASSERT_NE(nullptr, record);
        Items(record)->SetItem(text, HValue(("changed" + std::to_string(n)).c_str()));
        Items(record)->SetItem(number, HValue(-1.5));
        expected[n] = "changed" + std::to_string(n);
        numbers[n] = -1.5;
    }
    // Held as well, but unchanged, for the case between the two.
    ASSERT_NE(nullptr, RecordNumber(10));
    int32_t count = 0;
    int32_t at = 0;
    uint32_t position = 0;
    HDBRecordCopier* run = Copier(copierID);
    run->SetCounter(&count);
    EXPECT_FALSE(run->CopyAll(at, position));
    EXPECT_EQ(static_cast<int32_t>(walked.size()), count);
    EXPECT_STREQ("changed30", Items(RecordNumber(30))->GetItem(text).GetText())
        << "the held record keeps its change";
    NextRequest();

    ASSERT_EQ(static_cast<int32_t>(walked.size()), RecordsOf(dest_)->GetValue("Count").GetInt());
    // Copy i + 1 must come from the record at place i of the walk. The missing rows use up no
    // number: copy 19 is record 42 and copy 20 is record 40.
    for (size_t i = 0; i < walked.size(); ++i) {
        HValue key;
        key.SetDWord(static_cast<uint32_t>(i + 1));
        HRecord* copy = Items(RecordsOf(dest_)->Lookup(key));
        ASSERT_NE(nullptr, copy) << i;
        const uint32_t n = walked[i];
        EXPECT_EQ(expected[n], copy->GetItem(string).GetText()) << "copy " << i + 1;
        if (numbers.count(n) != 0) {
            EXPECT_EQ(numbers[n], copy->GetItem(real).GetReal()) << "copy " << i + 1;
        } else {
            EXPECT_TRUE(copy->GetItem(real).IsEmpty()) << "copy " << i + 1;
        }
    }
    // The change made in the source before the run was committed with it, and the copying did not
    // put the old text back.
    EXPECT_STREQ("changed3", Items(RecordNumber(3))->GetItem(text).GetText());
}

// A source record whose stored bytes are damaged stops the run with the
// error its load raises; the request then ends without a commit, so the
// destination keeps nothing of the run.
TEST_F(RecordCopierTest, ADamagedSourceRecordStopsTheRunWithItsLoadError) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t string = FieldIn(dest_, T::kString, "S");
    MakeRecords(1, 20, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(text, HValue(("r" + std::to_string(n)).c_str()));
    });
    HDBRecordCopier* copier = NewCopier("Damaged");
    copier->AddFieldPair(text, string);
    const uint32_t copierID = copier->GetOID();
    NextRequest();
    // The ID is read in a request of its own, so that record 12 is not held when its bytes are
    // replaced and has to be loaded from the file.
    const uint32_t damaged = RecordNumber(12)->GetOID();
    NextRequest();
    CommandOutput("python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                  "d.execute('UPDATE vesk_main SET object_data=? WHERE oid=?',"
                  "(bytes([200,0,0,0,1,2]),int(sys.argv[2]))); d.commit()\" " +
                  Quote(DatabaseFile(did_)) + " " + std::to_string(damaged));
    // Gives the class and message of the error as one text, or an empty text when nothing is
    // raised, so that two errors can be compared whole.
    auto failure = [](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const HException& e) {
            char text[256] = "";
            e.GetErrorMessage(text, sizeof text);
            return std::string(e.GetClassName()) + ": " + text;
        }
        return "";
    };
    // Loading the damaged record directly gives the reference text. The ASSERT below makes sure
    // there is an error at all; otherwise two empty texts would count as equal.
    const std::string loadError = failure([&] { RecordNumber(12); });
    ASSERT_NE("", loadError);
    Restart();

    int32_t at = 0;
    uint32_t position = 0;
    EXPECT_EQ(loadError, failure([&] { Copier(copierID)->CopyAll(at, position); }));
    Restart();
    // Asks for the object without making it. The destination may have no record map at all or an
    // empty one; both mean that nothing of the run was kept.
    HObject* records = HDBDatabase::GetInner(dest_, 0)->GetObject("Records");
    EXPECT_TRUE(records == nullptr || Count(records) == 0);
}

TEST_F(RecordCopierTest, TaskBookkeepingOnlyIntoATaskDatabase) {
    const uint32_t text = FieldIn(did_, T::kString, "S");
    const uint32_t target = FieldIn(dest_, T::kString, "D");
    MakeRecords(1, 3, [&](uint32_t n, HDBRecord* record) {
        Items(record)->SetItem(text, HValue(("r" + std::to_string(n)).c_str()));
    });
    HDBRecordCopier* copier = NewCopier("Tasks");
    copier->AddFieldPair(text, target);
    const uint32_t copierID = copier->GetOID();
    // Picks the task lines out of the journal, which also holds lines of other kinds.
    auto taskLines = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : journal_) {
            if (line.rfind("task", 0) == 0) lines.push_back(line);
        }
        return lines;
    };
    // Commits before and after the copy, so that each call is a run of its own that starts at the
    // newest record.
    auto copyAll = [&] {
        NextRequest();
        int32_t number = 0;
        uint32_t position = 0;
        EXPECT_FALSE(Copier(copierID)->CopyAll(number, position));
        NextRequest();
    };
    copyAll();
    EXPECT_EQ(std::vector<std::string>{}, taskLines()) << "the destination keeps no task data";

    // With this child the destination counts as a task database. Nothing else changes between the
    // two runs.
    GetOrCreateChild(HDBDatabase::GetInner(dest_, 0), "TaskRoot", HTYPE_TARGET, "Object");
    copyAll();
    // The second run makes records 4 to 6, after the 1 to 3 of the first. The journal is not
    // emptied in between, so the exact list also shows that the first run wrote no task line.
    EXPECT_EQ((std::vector<std::string>{"task added 4 0", "task added 5 0", "task added 6 0"}),
              taskLines());
}

}  // namespace
