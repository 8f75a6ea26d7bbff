// The converter's walk over databases, templates and the data root: the
// budget, resuming, the create-time index repair and what a failure leaves.

#include "ConverterTestSupport.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBRecord.h"
#include "system/HDBApplicationFiles.h"
#include "system/HQorinException.h"

namespace db_test {
namespace {

// Each test creates databases or templates that hold an old version string, scripts the clock,
// runs the conversion and then reads back versions, flags and index counts. The conversion answers
// zero when the walk has reached its end, or the ID of the entry it stopped before, which a later
// call takes as its resume ID. The clock script must be in place before the call, since elapsed
// time is measured from the fixed start of 1000 against a budget of 30. The data root and the
// record services are shared state that the fixture prepares anew for each test.
constexpr int32_t kStart = 1000;
constexpr int32_t kBudget = 30;

class ConverterWalkTest : public ConverterFixture {
protected:
    void SetUp() override {
        ConverterFixture::SetUp();
        RegisterIndexUpkeepServices();
        DBRoot()->SetInt("ConnectTamvik", 1);
        // The root starts at the old version, so a later "9.0" shows that the walk got as far as
        // converting the root.
        DBRoot()->SetString("Version", "8.0");
    }
    void TearDown() override {
        // The services are global, so default ones are put back to keep this registration from
        // reaching later tests.
        GetDBRecordServices() = HDBRecordServices();
        ConverterFixture::TearDown();
    }
    uint32_t Database(const char* name, const char* version) {
        const uint32_t did = NewDatabase(name);
        SetVersion(Inner(did), version);
        CloseDatabaseByID(did);
        return did;
    }
    // count records with creation times, and an empty "CreateTimeIndex".
    void AddRecords(uint32_t did, uint32_t count) {
        // Records go straight into the map and the index stays empty, so entries found there later
        // come from the repair.
        HObject* inner = Inner(did);
        HMap* map = AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"));
        for (uint32_t n = 1; n <= count; ++n) {
            HObject* record = NewObjectOfClass("DBRecord", inner);
            HValue key;
            key.SetDWord(n);
            ASSERT_EQ(1, map->Add(key, record));
            record->SetDWord("RNumber", n);
            // Each record gets its own time: a count of 5 gives kRunTime - 1 down to kRunTime - 5.
            record->SetTimeStamp("CTime", settings_test::kRunTime - static_cast<int32_t>(n));
        }
        GetOrCreateChild(inner, "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    }
    int32_t IndexCount(uint32_t did) {
        HObject* index = Inner(did)->GetObject("CreateTimeIndex");
        // -1 tells a missing index from an empty one, which gives 0.
        return index != nullptr ? index->GetValue("Count").GetInt() : -1;
    }
    // A clock that answers the given times in turn, then the last one.
    void Clock(std::vector<int32_t> times) {
        // The counter is shared through a pointer because the lambda's own captures are const and
        // copies of it must advance together.
        auto calls = std::make_shared<size_t>(0);
        SetDBConverterClock([times, calls] {
            // With times 1030 and 1031 the calls answer 1030, 1031, 1031 and so on. The list must
            // hold at least one time, as size() - 1 wraps around on an empty one.
            const size_t at = std::min(*calls, times.size() - 1);
            ++*calls;
            return times[at];
        });
    }
    uint32_t Convert(uint32_t resumeID) {
        return HDBJuvet80ToTamvik90::Instance()->Convert(resumeID, kStart, kBudget);
    }
};

TEST_F(ConverterWalkTest, TheBudgetStopsBeforeAnEntryAndTheWalkResumesThere) {
    const uint32_t first = Database("First", "8.0");
    const uint32_t second = Database("Second", "8.0");

    Clock({kStart + kBudget + 1});
    // 1031 - 1000 is 31, over the budget of 30, so the walk stops before changing anything.
    EXPECT_EQ(first, Convert(0));
    EXPECT_EQ("8.0", Version(first));
    EXPECT_EQ("8.0", Version(second));
    EXPECT_TRUE(DBRoot()->GetValue("RepairedAllCreateTimeIndex").IsEmpty());

    // Elapsed equal to the budget is not over it.
    Clock({kStart + kBudget, kStart + kBudget + 1});
    // The first reading gives 30 and First is converted; the second gives 31 and Second's ID comes
    // back.
    EXPECT_EQ(second, Convert(0));
    EXPECT_EQ("9.0", Version(first));
    EXPECT_EQ("8.0", Version(second));

    Clock({kStart});
    // The resume ID is inclusive: the entry it names is itself converted. Only this finished walk
    // marks the root.
    EXPECT_EQ(0u, Convert(second));
    EXPECT_EQ("9.0", Version(second));
    EXPECT_EQ(1, DBRoot()->GetValue("RepairedAllCreateTimeIndex").GetInt());
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
}

TEST_F(ConverterWalkTest, AnUnknownResumeIDSkipsEveryEntryAndConvertsTheRoot) {
    const uint32_t did = Database("Kept", "8.0");
    Clock({kStart});
    // No entry matches this ID, yet the answer is zero, so zero alone does not prove that every
    // database was converted.
    EXPECT_EQ(0u, Convert(987654));
    EXPECT_EQ("8.0", Version(did));
    EXPECT_EQ(1, DBRoot()->GetValue("RepairedAllCreateTimeIndex").GetInt());
    EXPECT_STREQ("9.0", DBRoot()->GetValue("Version").GetText());
}

TEST_F(ConverterWalkTest, TheCreateTimeIndexIsRepairedOnce) {
    const uint32_t repaired = Database("Repaired", "8.0");
    AddRecords(repaired, 5);
    // The flag is set while the index is still empty, so a count of 0 afterwards shows that the
    // repair was skipped; a repair would give 5.
    Inner(repaired)->SetInt("RepairedCreateTimeIndex", 1);
    CloseDatabaseByID(repaired);
    const uint32_t stale = Database("Stale", "8.0");
    AddRecords(stale, 5);
    CloseDatabaseByID(stale);
    const uint32_t without = Database("Without", "8.0");

    Clock({kStart});
    EXPECT_EQ(0u, Convert(0));
    EXPECT_EQ(0, IndexCount(repaired));
    EXPECT_EQ(5, IndexCount(stale));
    EXPECT_EQ(1, Inner(stale)->GetValue("RepairedCreateTimeIndex").GetInt());
    // A database without an index gets the flag but no new index.
    EXPECT_EQ(nullptr, Inner(without)->GetObject("CreateTimeIndex"));
    EXPECT_EQ(1, Inner(without)->GetValue("RepairedCreateTimeIndex").GetInt());
}

TEST_F(ConverterWalkTest, AFailureLeavesEarlierDatabasesConvertedAndLaterOnesUntouched) {
    // A braced list is evaluated left to right, so the databases are created in this order. The
    // third is newer than the target version and makes the walk fail after two conversions.
    const uint32_t ids[] = {Database("A", "8.0"), Database("B", "8.0"), Database("Newer", "9.5"),
                            Database("D", "8.0")};
    // The setup is committed before hashing, so that the later comparison covers what the walk
    // does to the fourth file.
    CommitRun();
    const std::string untouched = Sha256(DatabaseFile(ids[3]));
    Clock({kStart});
    // Zero stays in place if nothing is thrown, so the check below fails in that case too.
    int32_t code = 0;
    try {
        Convert(0);
    } catch (const HQorinException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(13766, code);
    // What the files hold, without the run's own commit.
    Restart();
    EXPECT_EQ("9.0", Version(ids[0]));
    EXPECT_EQ("9.0", Version(ids[1]));
    EXPECT_EQ("9.5", Version(ids[2]));
    EXPECT_EQ("8.0", Version(ids[3]));
    // Reading the versions went through the databases, so they are closed before their files are
    // hashed and checked.
    for (uint32_t did : ids) CloseDatabaseByID(did);
    EXPECT_EQ(untouched, Sha256(DatabaseFile(ids[3])));
    for (uint32_t did : ids) EXPECT_EQ("ok\n", Integrity(did));
}

TEST_F(ConverterWalkTest, TemplatesAreConvertedAndOnesWithoutAFileAreReleased) {
    HObject* templates = GetOrCreateChild(DBRoot(), "Templates", HTYPE_COLLECTION, "DBTemplates");
    // Only the second template gets a file, and the one without comes first, so the walk has to
    // get past it to reach the other.
    HObject* missing = NewIn(templates, "DBTemplate");
    HObject* stored = NewIn(templates, "DBTemplate");
    const uint32_t missingID = missing->GetOID();
    const uint32_t storedID = stored->GetOID();
    ASSERT_EQ(1, CreateEmptyDatabaseFile(storedID));
    HObject* inner = system_->OpenDBApplication(storedID, -1);
    ASSERT_NE(nullptr, inner);
    inner->SetString("Version", "8.0");
    HObject* index = GetOrCreateChild(inner, "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    HObject* record = NewObjectOfClass("DBRecord", inner);
    ASSERT_EQ(1, AsMap(GetOrCreateChild(inner, "Records", HTYPE_MAP, "DBRecords"))
                     ->Add(HValue(1), record));
    record->SetTimeStamp("CTime", settings_test::kRunTime);
    // The index starts with one entry, so the count of 0 at the end shows that the walk emptied
    // it.
    ASSERT_EQ(1, AsMap(index)->Add(HValue(settings_test::kRunTime), record));
    auto* persist = static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST));
    // The template is committed through its own database here, before it is closed.
    ASSERT_EQ(1, persist->GetDatabase()->Commit(0));
    system_->CloseDBTemplateFile(storedID);

    // A budget used up at the first template answers its ID.
    Clock({kStart + kBudget + 1});
    EXPECT_EQ(missingID, Convert(missingID));

    Clock({kStart});
    // The template without a file does not fail the walk, which goes on to the stored one and
    // finishes.
    EXPECT_EQ(0u, Convert(missingID));
    inner = system_->OpenDBApplication(storedID, -1);
    ASSERT_NE(nullptr, inner);
    EXPECT_STREQ("9.0", inner->GetValue("Version").GetText());
    EXPECT_EQ(1, inner->GetValue("RepairedCreateTimeIndex").GetInt());
    EXPECT_EQ(0, inner->GetObject("CreateTimeIndex")->GetValue("Count").GetInt());
    EXPECT_EQ(1, inner->GetValue("Tamvik").GetInt());
}

}  // namespace
}  // namespace db_test
