// Lookups and the re-lookup: 2,500 records refreshed in committed steps and
// checked by a Python reading of both database files, the value
// conversions, the dependent Calc field, no notice or log for an empty
// selection, and a user who may read only his own related records.

#include "db/HDBReLookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBCalculator.h"
#include "db/HDBFieldRelation.h"
#include "db/HDBFieldSettings.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBValueConverter.h"
#include "db/HDBValueText.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"

using namespace db_test;

namespace {

HDate Date(int y, int m, int d) {
    HDate date;
    date.year = static_cast<int16_t>(y);
    date.month = static_cast<uint8_t>(m);
    date.day = static_cast<uint8_t>(d);
    return date;
}

class ReLookupTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        RegisterDBFieldRelationServices();
        RegisterDBCalculatorServices();
        // The field settings accept lookups by the value converters' table;
        // the conversions tested here are all among them.
        RegisterDBValueConverterServices();
        ResetDBLibraryLogTimeTexts();
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/file'").c_str()));
        rdid_ = NewDatabase("Clients");
        relatedKey_ = AddFieldTo(rdid_, "String");
        number_ = AddFieldTo(rdid_, "Number");
        RelatedField(number_)->SetInt("Decimal", 2);
        date_ = AddFieldTo(rdid_, "Date");

        key_ = AddField("String", false);
        text_ = AddField("String", false);
        amount_ = AddField("Number", false);
        Field(amount_)->SetInt("Decimal", 2);
        dateText_ = AddField("String", false);
        dateValue_ = AddField("Date", false);
        calc_ = AddField("Calc", false);
        Field(calc_)->SetInt("Decimal", 2);
        HDBCalculator* calc = HDBCalculator::GetOrCreate(Field(calc_));
        calc->SetString("CalcType", "Operation");
        calc->SetDWord("Operand1", amount_);
        calc->SetDWord("Operand2", amount_);
        calc->SetString("Operator", "Plus");
    }
    void TearDown() override {
        RegisterDBFieldRelationServices();
        RecordsFixture::TearDown();
    }
    HDBField* RelatedField(uint32_t fid) {
        return HDBField::FindByID(HDBDatabase::GetInner(rdid_, 0), fid);
    }
    // Records 1..count of the related database: key "K<n>", number
    // n + 0.14159, date 2024-3-(n % 28 + 1); fill adds to each.
    void MakeRelated(uint32_t count, const std::function<void(uint32_t, HObject*)>& fill = {}) {
        MakeRecordsOf(rdid_, 1, count, [&](uint32_t n, HObject* record) {
            HRecord* items = RequireRecord(record);
            items->SetItem(relatedKey_, HValue(("K" + std::to_string(n)).c_str()));
            items->SetItem(number_, HValue(n + 0.14159));
            items->SetItem(date_, HValue(Date(2024, 3, static_cast<int>(n % 28 + 1))));
            if (fill) fill(n, record);
        });
    }
    // The relation with its four lookup fields.
    uint32_t Relate() {
        const uint32_t rlid =
            AddFieldRelation("Clients", did_, key_, rdid_, relatedKey_, 0, 0, 1, 0);
        SetLookupRelation(Field(text_), 1, did_, rlid, number_);
        SetLookupRelation(Field(amount_), 1, did_, rlid, number_);
        SetLookupRelation(Field(dateText_), 1, did_, rlid, date_);
        SetLookupRelation(Field(dateValue_), 1, did_, rlid, date_);
        return rlid;
    }
    const HValue& Item(uint32_t n, uint32_t fid) { return RequireRecord(RecordNumber(n))->GetItem(fid); }
    std::string LogFile() {
        HString path;
        GetDBLibraryLogName().FormatFilePath(did_, system_->GetRequestDateTime().date, path);
        return path.GetText();
    }
    static int LineCount(const std::string& path) {
        std::ifstream in(path);
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }

    uint32_t rdid_ = 0, relatedKey_ = 0, number_ = 0, date_ = 0;
    uint32_t key_ = 0, text_ = 0, amount_ = 0, dateText_ = 0, dateValue_ = 0, calc_ = 0;
};

TEST_F(ReLookupTest, StepsOverAllRecordsAgreeWithTheReference) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    MakeRelated(2000);
    // Keys past 2000 have no related record: their stale values go.
    MakeRecords(1, 2500, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(("K" + std::to_string(n)).c_str()));
        record->SetItem(text_, HValue("stale"));
        record->SetItem(amount_, HValue(99.0));
    });
    const uint32_t rlid = Relate();
    EXPECT_EQ(1, RelatedField(relatedKey_)->IsIndexed()) << "the relation indexed the key";
    CommitRun();

    std::vector<int32_t> heads;
    int32_t count = 0;
    int32_t head = 0;
    do {
        ReloadProbe probe;
        probe.Arm(Inner());
        head = ReLookupStep(did_, rlid, head, 0, "", 0, &count);
        heads.push_back(head);
        EXPECT_TRUE(probe.Reloaded()) << "the step before " << head << " was not committed";
    } while (head != 0 && heads.size() < 10);
    ASSERT_EQ(3u, heads.size());
    EXPECT_EQ(2500, count);

    EXPECT_STREQ("3.14", Item(3, text_).GetText());
    EXPECT_DOUBLE_EQ(3.14, Item(3, amount_).GetReal());
    EXPECT_STREQ("2024/3/4", Item(3, dateText_).GetText());
    EXPECT_DOUBLE_EQ(6.28, Item(3, calc_).GetReal()) << "the dependent Calc field follows";
    EXPECT_TRUE(Item(2400, text_).IsEmpty());
    EXPECT_TRUE(Item(2400, amount_).IsEmpty());
    EXPECT_FALSE(RecordNumber(2400)->GetValue("MTime").IsEmpty());
    system_->Commit();
    system_->Close();

    const std::string out = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/db/relookup_oracle.py' '" + DatabaseFile(did_) +
        "' '" + DatabaseFile(rdid_) + "' " + std::to_string(key_) + " " + std::to_string(text_) +
        " " + std::to_string(amount_) + " " + std::to_string(dateText_) + " " +
        std::to_string(dateValue_) + " " + std::to_string(calc_) + " " +
        std::to_string(relatedKey_) + " " + std::to_string(number_) + " " +
        std::to_string(date_));
    EXPECT_EQ(0u, out.rfind("checked 2500 found 2000 mismatches 0\n", 0)) << out;
}

TEST_F(ReLookupTest, NoticeAndLogOnlyWhenRecordsWereTouched) {
    MakeRelated(3);
    MakeRecords(1, 5, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(("K" + std::to_string(n)).c_str()));
    });
    const uint32_t rlid = Relate();
    GetOrCreateDBLibraryLogConfByID(did_)->SetInt("ReLookup", 1);
    Inner()->RemoveValue("MTime");
    CommitRun();

    // A search that finds nothing touches nothing, and says nothing.
    RunReLookup(did_, rlid, 1, "nothing-like-this", 0);
    EXPECT_TRUE(Inner()->GetValue("MTime").IsEmpty());
    struct stat info{};
    EXPECT_NE(0, stat(LogFile().c_str(), &info)) << "no log line for zero records";
    // A draft name the file store did not make selects nothing.
    RunReLookup(did_, rlid, 2, "../../etc/passwd", 0);
    RunReLookup(did_, rlid, 3, "", 4242);
    EXPECT_NE(0, stat(LogFile().c_str(), &info));

    RunReLookup(did_, rlid, 0, "", 0);
    EXPECT_FALSE(Inner()->GetValue("MTime").IsEmpty());
    EXPECT_EQ(1, LineCount(LogFile()));
    EXPECT_STREQ("2.14", Item(2, text_).GetText());
    EXPECT_TRUE(Item(5, text_).IsEmpty());

    EXPECT_THROW(RunReLookup(did_, 4242, 0, "", 0), HServerException);
}

TEST_F(ReLookupTest, ConversionsByType) {
    MakeRelated(1, [&](uint32_t, HObject*) {});
    HObject* inner = HDBDatabase::GetInner(rdid_, 0);
    HValue one;
    one.SetDWord(1);
    HObject* related = Map(inner->GetObject("Records"))->Lookup(one);
    ASSERT_NE(nullptr, related);
    const uint32_t text = AddFieldTo(rdid_, "Text");
    const uint32_t url = AddFieldTo(rdid_, "URL");
    const uint32_t span = AddFieldTo(rdid_, "TimeSpan");
    RelatedField(text)->SetInt("RichEdit", 1);
    RelatedField(url)->SetInt("Alias", 1);
    RelatedField(span)->SetInt("UnitHour", 1);
    RequireRecord(related)->SetItem(text, HValue("plain"));
    HDBRecord::SetHiddenValue(related, text, HValue("<b>plain</b>"));
    RequireRecord(related)->SetItem(url, HValue("https://example.com/"));
    HDBRecord::SetHiddenValue(related, url, HValue("Example"));
    RequireRecord(related)->SetItem(span, HValue(7200));

    MakeRecords(1, 1, nullptr);
    HObject* record = RecordNumber(1);
    const uint32_t ownText = AddField("Text", false);
    const uint32_t ownURL = AddField("URL", false);
    const uint32_t ownString = AddField("String", false);
    Field(ownText)->SetInt("RichEdit", 1);

    CopyLookupValue(record, Field(ownText), related, RelatedField(text));
    EXPECT_STREQ("plain", Item(1, ownText).GetText());
    EXPECT_STREQ("<b>plain</b>", HDBRecord::GetHiddenValue(record, ownText).GetText());
    CopyLookupValue(record, Field(ownURL), related, RelatedField(url));
    EXPECT_STREQ("Example", HDBRecord::GetHiddenValue(record, ownURL).GetText());
    CopyLookupValue(record, Field(ownString), related, RelatedField(span));
    EXPECT_FALSE(Item(1, ownString).IsEmpty());
    EXPECT_EQ(HValue::TYPE_STRING, Item(1, ownString).GetType());
    CopyLookupValue(record, Field(ownString), related, RelatedField(number_));
    EXPECT_STREQ("1.14", Item(1, ownString).GetText());

    // An empty source clears the value and the hidden HTML.
    RequireRecord(related)->RemoveItem(text);
    CopyLookupValue(record, Field(ownText), related, RelatedField(text));
    EXPECT_TRUE(Item(1, ownText).IsEmpty());
    EXPECT_TRUE(HDBRecord::GetHiddenValue(record, ownText).IsEmpty());

    // A record that is its own related record: a value copied onto itself
    // stays as it was.
    CopyLookupValue(related, RelatedField(relatedKey_), related, RelatedField(relatedKey_));
    EXPECT_STREQ("K1", RequireRecord(related)->GetItem(relatedKey_).GetText());
    CopyLookupValue(related, RelatedField(url), related, RelatedField(url));
    EXPECT_STREQ("https://example.com/", RequireRecord(related)->GetItem(url).GetText());
    EXPECT_STREQ("Example", HDBRecord::GetHiddenValue(related, url).GetText());
}

// A step reads each number source's places and rounding once for all its
// records: the values it stores agree with the rounding and text of each
// value on its own (RoundDBNumber, "%.*f" with the source's "Decimal"), for
// Number and Calc sources, with and without the calculation's "RoundDown".
TEST_F(ReLookupTest, StepNumbersAgreeWithEachValueRoundedAlone) {
    struct Source {
        const char* type;
        int32_t places;
        bool roundDown;
    };
    const std::vector<Source> sources = {{"Number", 0, false},
                                         {"Number", 3, false},
                                         {"Calc", 1, false},
                                         {"Calc", 2, true},
                                         {"Calc", 0, true}};
    std::vector<uint32_t> sourceIDs;
    for (const Source& source : sources) {
        const uint32_t fid = AddFieldTo(rdid_, source.type);
        RelatedField(fid)->SetInt("Decimal", source.places);
        if (source.roundDown) HDBCalculator::GetOrCreate(RelatedField(fid))->SetInt("RoundDown", 1);
        sourceIDs.push_back(fid);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<double> spread(-5000.0, 5000.0);
    constexpr uint32_t kCount = 1200;
    std::vector<std::vector<double>> values(kCount + 1, std::vector<double>(sources.size()));
    MakeRelated(kCount, [&](uint32_t n, HObject* record) {
        for (size_t i = 0; i < sources.size(); ++i) {
            // Halves and ties of the places as well as arbitrary values.
            values[n][i] =
                n % 3 == 0 ? static_cast<double>(random() % 20000) / 8 - 1250 : spread(random);
            RequireRecord(record)->SetItem(sourceIDs[i], HValue(values[n][i]));
        }
    });
    MakeRecords(1, kCount, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(("K" + std::to_string(n)).c_str()));
    });
    std::vector<uint32_t> numbers;
    std::vector<uint32_t> texts;
    for (size_t i = 0; i < sources.size(); ++i) {
        numbers.push_back(AddField("Number", false));
        texts.push_back(AddField("String", false));
    }
    const uint32_t rlid = AddFieldRelation("Clients", did_, key_, rdid_, relatedKey_, 0, 0, 1, 0);
    for (size_t i = 0; i < sources.size(); ++i) {
        SetLookupRelation(Field(numbers[i]), 1, did_, rlid, sourceIDs[i]);
        SetLookupRelation(Field(texts[i]), 1, did_, rlid, sourceIDs[i]);
    }
    CommitRun();

    RunReLookup(did_, rlid, 0, "", 0);
    for (uint32_t n = 1; n <= kCount; ++n) {
        for (size_t i = 0; i < sources.size(); ++i) {
            HDBField* source = RelatedField(sourceIDs[i]);
            HString text;
            text.Format("%.*f", static_cast<int>(sources[i].places), values[n][i]);
            ASSERT_EQ(RoundDBNumber(values[n][i], source), Item(n, numbers[i]).GetReal())
                << n << ' ' << i;
            ASSERT_STREQ(text.GetText(), Item(n, texts[i]).GetText()) << n << ' ' << i;
        }
    }
}

// A lookup field that keeps an index: the re-lookup moves each record's
// entry from the value it had to the value it gets (or to no value when
// the key has no related record), leaving no entry under the old value.
TEST_F(ReLookupTest, IndexedLookupFieldEntriesFollowTheNewValues) {
    MakeRelated(40);
    const uint32_t sorted = AddField("String", true);
    const auto stale = [](uint32_t n) { return "stale " + std::to_string(n % 7); };
    MakeRecords(1, 60, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(("K" + std::to_string(n)).c_str()));
        record->SetItem(sorted, HValue(stale(n).c_str()));
    });
    RebuildFieldIndex(did_, Field(sorted));
    const uint32_t rlid = Relate();
    SetLookupRelation(Field(sorted), 1, did_, rlid, number_);
    CommitRun();

    RunReLookup(did_, rlid, 0, "", 0);
    HMap* index = Map(Field(sorted)->GetObject("Index"));
    ASSERT_NE(nullptr, index);
    EXPECT_EQ(60, Field(sorted)->GetObject("Index")->GetValue("Count").GetInt());
    for (uint32_t n = 1; n <= 60; ++n) {
        const uint32_t oid = RecordNumber(n)->GetOID();
        const HValue value(Item(n, sorted));
        EXPECT_EQ(n <= 40, !value.IsEmpty()) << n;
        EXPECT_NE(0, index->Contains(value, oid)) << n;
        EXPECT_EQ(0, index->Contains(HValue(stale(n).c_str()), oid)) << n;
    }
}

// A step finds the related record a single lookup finds (PrepareReLookup,
// which searches the key field's index from its root): here each key has
// three related records, some keys none, and the records look keys up in
// index order, against it and at random.
TEST_F(ReLookupTest, StepsFindTheRecordsOfSingleLookups) {
    MakeRelated(900, [&](uint32_t n, HObject* record) {
        RequireRecord(record)->SetItem(relatedKey_, HValue(("K" + std::to_string(n % 300)).c_str()));
    });
    std::vector<std::string> keys;
    for (uint32_t k = 0; k < 450; ++k) keys.push_back("K" + std::to_string(k));
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> order(keys);
    order.insert(order.end(), keys.rbegin(), keys.rend());
    std::mt19937 random(11);
    for (int i = 0; i < 300; ++i) order.push_back(keys[random() % keys.size()]);
    MakeRecords(1, static_cast<uint32_t>(order.size()), [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(order[n - 1].c_str()));
    });
    const uint32_t rlid = Relate();
    CommitRun();

    RunReLookup(did_, rlid, 0, "", 0);
    HDBFieldRelation* relation = FindFieldRelation(Inner(), rlid);
    ASSERT_NE(nullptr, relation);
    int found = 0;
    for (uint32_t n = 1; n <= order.size(); ++n) {
        HObject* related = PrepareReLookup(Inner(), relation, RecordNumber(n));
        if (related == nullptr) {
            EXPECT_TRUE(Item(n, amount_).IsEmpty()) << n << ' ' << order[n - 1];
            continue;
        }
        ++found;
        const double expected = RequireRecord(related)->GetItem(number_).GetReal();
        EXPECT_NEAR(expected, Item(n, amount_).GetReal(), 0.006) << n << ' ' << order[n - 1];
    }
    EXPECT_GT(found, 600);
}

// Without read rights on the whole related database, a user finds only the
// related records he created, through his creator part.
TEST_F(ReLookupTest, CreatorOnlyReaderFindsOnlyHisOwnRecords) {
    MakeRelated(6, [&](uint32_t n, HObject* record) {
        const size_t user = n % 2 == 0 ? 1 : 0;  // even: Hanako's
        record->SetDWord("UID", UserID(user));
        record->SetString("Creater", user == 0 ? "Taro" : "Hanako");
        record->SetTimeStamp("CTime", system_->GetRequestTime() - static_cast<int32_t>(n));
    });
    HObject* related = HDBDatabase::GetInner(rdid_, 0);
    GetOrCreateChild(related, "CreateTimeIndex", HTYPE_MAP, "DBIndexMap");
    GetOrCreateChild(related, "WhatsNew", HTYPE_MAP, "DBIndexMap");
    MakeRecords(1, 6, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(key_, HValue(("K" + std::to_string(n)).c_str()));
    });
    const uint32_t rlid = Relate();
    SetDBAccessRight(rdid_, HValue("All"), false, false, false, false);
    SetDBAccessRight(rdid_, HValue("Creator"), true, false, false, false);
    // Only Hanako administers the related database.
    GetOrCreateDBAccessChild(HDBApplication::GetDatabaseOrThrow(rdid_), "EditAccess")
        ->SetItem(UserID(1), HValue(15));
    ASSERT_TRUE(AreCreatorRightsOn(HDBDatabase::GetInner(rdid_, 0)));
    CommitRun();
    SignIn(0);

    RunReLookup(did_, rlid, 0, "", 0);
    EXPECT_TRUE(HasCreatorFieldIndex(rdid_, relatedKey_, true));
    for (uint32_t n = 1; n <= 6; ++n) {
        if (n % 2 == 1) {
            EXPECT_DOUBLE_EQ(n + 0.14, Item(n, amount_).GetReal()) << n;
        } else {
            EXPECT_TRUE(Item(n, amount_).IsEmpty()) << n << " is Hanako's";
        }
    }
    HDBFieldRelation* relation = FindFieldRelation(Inner(), rlid);
    EXPECT_NE(nullptr, PrepareReLookup(Inner(), relation, RecordNumber(1)));
    EXPECT_EQ(nullptr, PrepareReLookup(Inner(), relation, RecordNumber(2)));
}

// The steps read the page's records one by one; the store's sequential
// windows read them in runs. Two databases built alike are refreshed step by
// step, one with every load of its steps in windows, against one related
// database that changes between the steps, while records go from both:
// the counts, heads, failures and every stored row of the two files agree.
class ReLookupReadPathTest : public ReLookupTest {
protected:
    // Fields and relation of database did, in the same order for both, so
    // that the two files number their objects alike.
    uint32_t Prepare(uint32_t did, const std::vector<std::string>& keys) {
        const uint32_t key = AddFieldTo(did, "String");
        const uint32_t text = AddFieldTo(did, "String");
        const uint32_t amount = AddFieldTo(did, "Number");
        const uint32_t day = AddFieldTo(did, "Date");
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HDBField::FindByID(inner, amount)->SetInt("Decimal", 2);
        const int32_t now = system_->GetRequestTime();
        MakeRecordsOf(did, 1, static_cast<uint32_t>(keys.size()), [&](uint32_t n, HObject* record) {
            record->SetTimeStamp("CTime", now - static_cast<int32_t>(n));
            if (!keys[n - 1].empty()) {
                RequireRecord(record)->SetItem(key, HValue(keys[n - 1].c_str()));
            }
            if (n % 7 == 0) RequireRecord(record)->SetItem(text, HValue("stale"));
        });
        const uint32_t rlid = AddFieldRelation("Clients", did, key, rdid_, relatedKey_, 0, 0, 1, 0);
        inner = HDBDatabase::GetInner(did, 0);
        SetLookupRelation(HDBField::FindByID(inner, text), 1, did, rlid, number_);
        SetLookupRelation(HDBField::FindByID(inner, amount), 1, did, rlid, number_);
        SetLookupRelation(HDBField::FindByID(inner, day), 1, did, rlid, date_);
        return rlid;
    }
    // One step; `windows` reads every load of the step in runs. A failure
    // is told by its class and message.
    std::string Step(uint32_t did, uint32_t rlid, int32_t* head, int32_t* count, bool windows) {
        std::optional<HSequentialLoads> loads;
        if (windows) loads.emplace(StoreOf(HDBDatabase::GetInner(did, 0)));
        try {
            *head = ReLookupStep(did, rlid, *head, 0, "", 0, count);
            return "";
        } catch (const HException& e) {
            *head = 0;
            char message[256] = {};
            e.GetErrorMessage(message, sizeof message);
            return std::string(e.GetClassName()) + " " + message;
        }
    }
    // Between steps: related records change their number or their key (so
    // that a key loses its record), and the same records go from both
    // databases.
    void ChangeBetweenSteps(std::mt19937& random, uint32_t relatedCount, uint32_t recordCount,
                            const std::vector<uint32_t>& dids) {
        HObject* related = HDBDatabase::GetInner(rdid_, 0);
        HDBField* key = HDBField::FindByID(related, relatedKey_);
        for (int i = 0; i < 20; ++i) {
            HValue number;
            number.SetDWord(random() % relatedCount + 1);
            HObject* record = Map(related->GetObject("Records"))->Lookup(number);
            if (record == nullptr) continue;
            if (random() % 2 == 0) {
                RequireRecord(record)->SetItem(number_,
                                               HValue(static_cast<double>(random() % 1000) / 8));
                continue;
            }
            const HValue old(RequireRecord(record)->GetItem(relatedKey_));
            RequireRecord(record)->SetItem(relatedKey_,
                                           HValue(("gone" + std::to_string(i)).c_str()));
            UpdateFieldIndex(related, key, record, old, 0);
        }
        for (int i = 0; i < 30; ++i) {
            HValue number;
            number.SetDWord(random() % recordCount + 1);
            for (uint32_t did : dids) {
                HMap* records = Map(HDBDatabase::GetInner(did, 0)->GetObject("Records"));
                if (HObject* record = records->Lookup(number)) {
                    records->RemoveEntry(number, record->GetOID());
                }
            }
        }
        system_->Commit();
    }
    // Every stored row of the file: object ID and a digest of its bytes.
    std::string Rows(uint32_t did) {
        return test_components::CommandOutput(
            "python3 -c \"import sqlite3,sys,hashlib; d=sqlite3.connect(sys.argv[1]); "
            "[print(o, hashlib.sha256(b or b'').hexdigest()) for o,b in d.execute("
            "'SELECT oid, object_data FROM vesk_main ORDER BY oid')]\" '" +
            DatabaseFile(did) + "'");
    }
    // Overwrites the stored bytes of the record numbered n of database did
    // with a damaged record (a capacity that is not its length).
    void Damage(uint32_t did, uint32_t n) {
        HValue number;
        number.SetDWord(n);
        HObject* record = Map(HDBDatabase::GetInner(did, 0)->GetObject("Records"))->Lookup(number);
        ASSERT_NE(nullptr, record);
        damaged_.push_back({did, record->GetOID()});
    }
    void WriteDamage() {
        for (auto [did, oid] : damaged_) {
            test_components::CommandOutput(
                "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                "d.execute('UPDATE vesk_main SET object_data=? WHERE oid=?',"
                "(b'\\\\x07\\\\x00\\\\x00\\\\x00garbage', int(sys.argv[2]))); d.commit()\" '" +
                DatabaseFile(did) + "' " + std::to_string(oid));
        }
    }

    // A related database of its own for each case.
    void NewRelated() {
        rdid_ = NewDatabase("Clients");
        relatedKey_ = AddFieldTo(rdid_, "String");
        number_ = AddFieldTo(rdid_, "Number");
        RelatedField(number_)->SetInt("Decimal", 2);
        date_ = AddFieldTo(rdid_, "Date");
    }

    std::vector<std::pair<uint32_t, uint32_t>> damaged_;
};

TEST_F(ReLookupReadPathTest, StepsAgreeWithTheRecordsReadInWindows) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    for (unsigned seed : {3u, 17u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        NewRelated();
        const uint32_t relatedCount = 400;
        MakeRelated(relatedCount, [&](uint32_t n, HObject* record) {
            // Some keys twice, the first of them found.
            RequireRecord(record)->SetItem(relatedKey_,
                                           HValue(("K" + std::to_string(n % 350)).c_str()));
        });
        // Keys of a related record, keys of none, no key, and runs of
        // equal keys.
        std::vector<std::string> keys;
        while (keys.size() < 2300) {
            const uint32_t pick = random() % 10;
            const std::string key =
                pick == 0 ? "" : "K" + std::to_string(random() % (pick == 1 ? 900 : 350));
            const size_t run = random() % 4 == 0 ? random() % 6 + 1 : 1;
            for (size_t i = 0; i < run; ++i) keys.push_back(key);
        }
        const uint32_t plain = NewDatabase("Plain");
        const uint32_t windowed = NewDatabase("Windowed");
        const uint32_t rlid = Prepare(plain, keys);
        ASSERT_EQ(rlid, Prepare(windowed, keys));
        if (seed == 17u) {
            for (uint32_t n : {5u, 1200u}) {
                Damage(plain, n);
                Damage(windowed, n);
            }
        }
        CommitRun();
        system_->Close();
        WriteDamage();
        damaged_.clear();
        Restart();

        int32_t plainHead = 0, windowedHead = 0, plainCount = 0, windowedCount = 0;
        int steps = 0;
        do {
            const std::string plainFailure = Step(plain, rlid, &plainHead, &plainCount, false);
            const std::string windowedFailure =
                Step(windowed, rlid, &windowedHead, &windowedCount, true);
            EXPECT_EQ(plainFailure, windowedFailure) << "step " << steps;
            ASSERT_EQ(plainHead, windowedHead) << "step " << steps;
            ASSERT_EQ(plainCount, windowedCount) << "step " << steps;
            ChangeBetweenSteps(random, relatedCount, static_cast<uint32_t>(keys.size()),
                               {plain, windowed});
        } while (plainHead != 0 && ++steps < 10);
        if (seed == 3u) {
            EXPECT_EQ(2, steps) << "three steps";
        }
        system_->Commit();
        system_->Close();
        const std::string plainRows = Rows(plain);
        EXPECT_GT(plainRows.size(), 2000u * 70);
        EXPECT_EQ(plainRows, Rows(windowed));
        Restart();
    }
}

}  // namespace
