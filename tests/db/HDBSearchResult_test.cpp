// The search result collection over records of a temporary database: its
// order against an independent Python collation of the index keys, equal
// keys by object ID, the page names, removals and deleted records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBSearchResult.h"
#include "server/HServerException.h"

using namespace db_test;

namespace {

// The index key order written out in Python (as the index tests do), the
// rows listed by key, then object ID.
constexpr const char* kOracle = R"PY(
import sqlite3, sys
def lead(c): return 0x81 <= c <= 0x9f or 0xe0 <= c <= 0xfc
def fold(c):
    if 0x61 <= c <= 0x7a: return c - 0x61
    if 0x41 <= c <= 0x5a: return c - 0x41
    return 26 + c
def keytext(a, b):
    n = min(len(a), len(b)); i = 0
    while i < n:
        x, y = a[i], b[i]
        if lead(x):
            if x == y:
                if i + 1 >= n: break
                if a[i + 1] != b[i + 1]: return -1 if a[i + 1] < b[i + 1] else 1
                i += 2; continue
            return (-1 if x < y else 1) if lead(y) else 1
        if lead(y): return -1
        if fold(x) != fold(y): return fold(x) - fold(y)
        i += 1
    return len(a) - len(b)
def idx(s, t):
    a, b = s.encode('latin-1'), t.encode('latin-1')
    if a and b: return -keytext(a, b)
    return len(b) - len(a) if not (a and b) and (a or b) else 0
db = sqlite3.connect(':memory:')
db.create_collation('idx', idx)
db.execute('create table t(key text, oid integer)')
for line in open(sys.argv[1], encoding='latin-1'):
    key, oid = line.rstrip('\n').rsplit('\t', 1)
    db.execute('insert into t values (?, ?)', (key, int(oid)))
print(' '.join(str(r[0]) for r in db.execute('select oid from t order by key collate idx, oid')))
)PY";

// The fixture adds one string field for each test and gives the tests short ways to build a
// collection on it and to read results back as object IDs. IDs are compared because they stay
// plain numbers, whatever happens to the record objects.
class SearchResultTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        fid_ = AddField("String", false);
    }
    // descendingOff is 1 for ascending and 0 for descending order. The collection goes on the
    // common object list, so a test that makes many of them destroys them itself.
    HDBSearchResultCollection* Collection(const HValue& order, int32_t descendingOff) {
        return HDBSearchResultCollection::Create(Inner(), order, descendingOff);
    }
    // A field order is named by the field's number as text, so field 12 would be "12".
    static HValue FieldOrder(uint32_t fid) { return HValue(std::to_string(fid).c_str()); }
    // The object IDs of the current page.
    static std::vector<uint32_t> Page(HDBSearchResultCollection* c) {
        // The iterator covers only the page chosen by Head, HID and Rows; with no Rows set that is
        // the whole list. A result whose record was deleted makes GetNext throw, so this helper is
        // for collections whose records still exist.
        std::vector<uint32_t> out;
        for (HIterator* it = c->GetIterator(); it->HasNext();) out.push_back(it->GetNext()->GetOID());
        return out;
    }
    uint32_t OID(uint32_t number) { return RecordNumber(number)->GetOID(); }

    uint32_t fid_ = 0;
};

TEST_F(SearchResultTest, OrderAgainstIndependentCollation) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    // The pieces cover what the key order treats differently: letters of both cases, characters
    // that are not letters, a high byte that stands alone and pairs with a lead byte. Two pairs
    // share the lead byte 0x82, so only their second byte decides.
    const std::string pieces[] = {"a", "B", "z", "0", "_", "\xb1", "\x82\xa0", "\x82\xa1", "\x88\x9f"};
    // The fixed seed gives the same keys on each run, so a failure can be repeated.
    std::mt19937 random(4711);
    std::string lines;
    MakeRecords(1, 400, [&](uint32_t, HDBRecord* record) {
        std::string s;
        // Zero to two of nine pieces allow at most 1 + 9 + 81 = 91 different keys. Among 400
        // records there must be equal ones, so the order by object ID is exercised too.
        for (int n = random() % 3; n > 0; --n) s += pieces[random() % std::size(pieces)];
        HValue key;
        // An empty string stays an empty value. The length is passed explicitly, so the bytes are
        // taken by count.
        if (!s.empty()) key.SetChars(s.data(), static_cast<int32_t>(s.size()));
        record->SetItem(fid_, key);
        // No piece contains a tab or a line break, so the script can split the line at its last
        // tab. It reads the file as latin-1, which maps each byte to one character and back.
        lines += s + "\t" + std::to_string(record->GetOID()) + "\n";
    });
    const std::string listPath = root_ + "result_keys.txt";
    const std::string script = root_ + "result_oracle.py";
    for (auto [path, text] : {std::pair{listPath, lines}, std::pair{script, std::string(kOracle)}}) {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    std::vector<uint32_t> ascending;
    std::istringstream in(test_components::CommandOutput("python3 '" + script + "' '" + listPath + "'"));
    for (uint32_t oid; in >> oid;) ascending.push_back(oid);
    // If the script fails or prints less, the test stops here and does not compare against a short
    // list.
    ASSERT_EQ(400u, ascending.size());

    std::vector<uint32_t> numbers(400);
    for (uint32_t i = 0; i < 400; ++i) numbers[i] = i + 1;
    // Adding in shuffled order makes sure the order comes from the collection and not from the
    // order of the calls.
    std::shuffle(numbers.begin(), numbers.end(), random);
    HDBSearchResultCollection* up = Collection(FieldOrder(fid_), 1);
    HDBSearchResultCollection* down = Collection(FieldOrder(fid_), 0);
    for (uint32_t n : numbers) {
        ASSERT_EQ(1, up->Add(RecordNumber(n)));
        ASSERT_EQ(1, down->Add(RecordNumber(n)));
    }
    EXPECT_EQ(ascending, Page(up));
    // Descending order is the exact mirror of ascending order, so among equal keys the greater
    // object ID comes first.
    EXPECT_EQ(std::vector<uint32_t>(ascending.rbegin(), ascending.rend()), Page(down));
    for (uint32_t n : {1u, 200u, 400u}) {
        EXPECT_EQ(1, up->Contains(RecordNumber(n)));
        EXPECT_EQ(1, down->ContainsNumber(static_cast<int32_t>(n)));
    }
}

// Adding a whole list at once (as the index search does) gives the list
// that adding the same records one by one gives: every order, both
// directions, inputs in order, reversed and shuffled, with equal keys,
// empty values, a repeated record, an object that is no record, and
// results already present.
TEST_F(SearchResultTest, AddAllListsAsAddingOneByOne) {
    // The values repeat every six records and "b" stands twice, so it is the key of 20 of the 60
    // records. MTime takes four different values, which gives 15 records for each stamp.
    const char* values[] = {"", "b", "A", "b", "0", "\x82\xa0"};
    MakeRecords(1, 60, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(fid_, HValue(values[n % std::size(values)]));
        record->SetTimeStamp("MTime", 1700000000 + static_cast<int32_t>(n % 4));
    });
    std::vector<HObject*> inOrder;
    for (uint32_t n = 1; n <= 60; ++n) inOrder.push_back(RecordNumber(n));
    std::vector<HObject*> reversed(inOrder.rbegin(), inOrder.rend());
    std::vector<HObject*> shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(99));
    // The shuffled input ends with record 7 a second time and then with Inner(), which is no
    // record, so it has 62 entries.
    shuffled.push_back(RecordNumber(7));
    shuffled.push_back(Inner());
    const std::vector<HObject*> inputs[] = {inOrder, reversed, shuffled};
    // These are the orders by record number, by the two time stamps and by the string field.
    const HValue orders[] = {HValue(""), HValue("m"), HValue("c"), FieldOrder(fid_)};
    for (const HValue& order : orders) {
        for (int32_t descendingOff : {0, 1}) {
            for (const std::vector<HObject*>& input : inputs) {
                for (size_t before : {size_t{0}, size_t{5}}) {
                    SCOPED_TRACE(std::string(order.GetText()) + " " + std::to_string(descendingOff) +
                                 " " + std::to_string(input.size()) + " " + std::to_string(before));
                    // "one" is filled by single Add calls and serves as the model; "all" gets the
                    // same start and then the whole list through AddAll.
                    HDBSearchResultCollection* one = Collection(order, descendingOff);
                    HDBSearchResultCollection* all = Collection(order, descendingOff);
                    // Results present before: the later records, one by one.
                    std::vector<HObject*> rest;
                    // With "before" at 5, the last five entries go into both collections first.
                    // "rest" is still the whole input, so those entries arrive again and AddAll
                    // has to deal with results it already holds.
                    for (size_t i = 0; i < input.size(); ++i) {
                        if (i < before) {
                            one->Add(input[input.size() - 1 - i]);
                            all->Add(input[input.size() - 1 - i]);
                        }
                        rest.push_back(input[i]);
                    }
                    int32_t added = 0;
                    // Add answers 1 or 0, so the sum is the number of accepted entries, which
                    // AddAll must return for the same list.
                    for (HObject* record : rest) added += one->Add(record);
                    EXPECT_EQ(added, all->AddAll(rest));
                    EXPECT_EQ(one->GetCount(), all->GetCount());
                    EXPECT_EQ(Page(one), Page(all));
                    // The loops make 4 * 2 * 3 * 2 = 48 rounds with two collections each; without
                    // this they would pile up on the object list.
                    DestroyDBObject(one);
                    DestroyDBObject(all);
                }
            }
        }
    }
}

// A run that ends without Finish (a record's load raised during a search)
// leaves the collection with the results it had, in their order, and a
// later run adds as AddAll does.
TEST_F(SearchResultTest, RunEndedWithoutFinishLeavesTheCollection) {
    MakeRecords(1, 12, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(fid_, HValue(n % 3 == 0 ? "a" : "b"));
    });
    HDBSearchResultCollection* run = Collection(FieldOrder(fid_), 0);
    HDBSearchResultCollection* all = Collection(FieldOrder(fid_), 0);
    // Both collections start with records 5 and 9, so they can be compared at the end.
    for (uint32_t n : {5u, 9u}) {
        run->Add(RecordNumber(n));
        all->Add(RecordNumber(n));
    }
    const std::vector<uint32_t> before = Page(run);
    {
        // The block ends the run by its destructor, without Finish. Take has already answered 1
        // for four records, but that is no promise that they will be in the collection.
        HDBSearchResultCollection::Run abandoned(run);
        for (uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(1, abandoned.Take(RecordNumber(n)));
        EXPECT_EQ(0, abandoned.Take(Inner()));
    }
    EXPECT_EQ(2, run->GetCount());
    EXPECT_EQ(before, Page(run));
    std::vector<HObject*> rest;
    // The records go in from 12 down to 6, seven in all. Record 9 is among them and already
    // present.
    for (uint32_t n = 12; n >= 6; --n) rest.push_back(RecordNumber(n));
    {
        HDBSearchResultCollection::Run finished(run);
        for (HObject* record : rest) finished.Take(record);
        // Finish counts what the run took, including record 9, hence 7 and not 6. AddAll returns
        // the same number below.
        EXPECT_EQ(7, finished.Finish());
    }
    EXPECT_EQ(7, all->AddAll(rest));
    EXPECT_EQ(all->GetCount(), run->GetCount());
    // Both the count and the order must agree, so nothing of the abandoned run may have leaked
    // into this one.
    EXPECT_EQ(Page(all), Page(run));
    DestroyDBObject(run);
    DestroyDBObject(all);
}

TEST_F(SearchResultTest, EqualKeysByObjectIDAndOrders) {
    MakeRecords(1, 3, [&](uint32_t, HDBRecord* record) { record->SetItem(fid_, HValue("k")); });
    const std::vector<uint32_t> ids = {OID(1), OID(2), OID(3)};
    // The expected lists below rest on object IDs rising with the record numbers, so this is
    // checked first.
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    HDBSearchResultCollection* down = Collection(FieldOrder(fid_), 0);
    HDBSearchResultCollection* up = Collection(FieldOrder(fid_), 1);
    // The order 2, 1, 3 is neither ascending nor descending, so neither result can come from
    // simply keeping the order of adding.
    for (uint32_t n : {2u, 1u, 3u}) {
        down->Add(RecordNumber(n));
        up->Add(RecordNumber(n));
    }
    // The direction applies to the object ID as well: with equal keys the descending list starts
    // with the greatest ID.
    EXPECT_EQ((std::vector<uint32_t>{ids[2], ids[1], ids[0]}), Page(down));
    EXPECT_EQ(ids, Page(up));

    // Record-number order ("" and an integer field order name the same thing
    // as text); "m" and "c" take the stamps.
    RecordNumber(1)->SetTimeStamp("MTime", 300);
    RecordNumber(2)->SetTimeStamp("MTime", 100);
    RecordNumber(3)->SetTimeStamp("MTime", 200);
    // With the stamps 300, 100 and 200, order "M" gives 1, 3, 2. The row for "c" cannot come from
    // equal stamps, since the object IDs would then give 3, 2, 1. The capital "M" also shows that
    // case does not matter.
    struct Case {
        HValue order;
        std::vector<uint32_t> numbers;  // greatest first
    } cases[] = {{HValue(""), {3, 2, 1}}, {HValue("M"), {1, 3, 2}}, {HValue("c"), {1, 2, 3}}};
    for (const Case& c : cases) {
        HDBSearchResultCollection* list = Collection(c.order, 0);
        for (uint32_t n : {1u, 2u, 3u}) list->Add(RecordNumber(n));
        std::vector<uint32_t> expected;
        for (uint32_t n : c.numbers) expected.push_back(OID(n));
        EXPECT_EQ(expected, Page(list)) << c.order.GetText();
    }
}

TEST_F(SearchResultTest, PagesAndTheirNeighbours) {
    MakeRecords(1, 5, nullptr);
    HDBSearchResultCollection* c = Collection(HValue(""), 1);  // numbers 1..5 ascending
    for (uint32_t n = 1; n <= 5; ++n) c->Add(RecordNumber(n));
    c->SetInt("Rows", 2);
    EXPECT_EQ((std::vector<uint32_t>{OID(1), OID(2)}), Page(c));
    // Next is the key of the first result after the page, here record number 3, and NID is that
    // result's object ID. Together they are the Head and HID of the next page.
    EXPECT_EQ(3, c->GetValue("Next").GetInt());
    EXPECT_EQ(OID(3), c->GetValue("NID").GetDWord());
    EXPECT_TRUE(c->GetValue("Prev").IsEmpty());
    EXPECT_TRUE(c->GetValue("PID").IsEmpty());
    EXPECT_EQ(5, c->GetValue("HitCount").GetInt());
    // Last and LID stay empty although more pages follow, and Rows cannot be read back after it
    // was set.
    EXPECT_TRUE(c->GetValue("Last").IsEmpty());
    EXPECT_TRUE(c->GetValue("LID").IsEmpty());
    EXPECT_TRUE(c->GetValue("Rows").IsEmpty());

    // Head is the key to start at and HID the object ID that goes with it. For Head 3 with two
    // rows the page is 3 and 4, Prev is 1 (two results back) and Next is 5. A Head that matches no
    // key, such as 99 or 0, falls back to the first page.
    struct Case {
        const char* what;
        HValue head;
        HValue hid;
        std::vector<uint32_t> page;
        int32_t prev, next;  // 0: empty
    } cases[] = {
        {"fifth", HValue(5), HValue(static_cast<int32_t>(OID(5))), {5}, 3, 0},
        {"head only", HValue(3), HValue(), {3, 4}, 1, 5},
        {"beyond every key", HValue(99), HValue(), {1, 2}, 0, 3},
        {"between keys", HValue(0), HValue(), {1, 2}, 0, 3},
    };
    for (const Case& k : cases) {
        c->SetValue("Head", k.head);
        // An empty HID replaces the one set by the case before, so the later cases are found by
        // Head alone.
        c->SetValue("HID", k.hid);
        std::vector<uint32_t> expected;
        for (uint32_t n : k.page) expected.push_back(OID(n));
        EXPECT_EQ(expected, Page(c)) << k.what;
        // An empty value reads as 0, which is why the table can use 0 for "no such page". The PID
        // check below tells a really empty value from a number.
        EXPECT_EQ(k.prev, c->GetValue("Prev").GetInt()) << k.what;
        EXPECT_EQ(k.next, c->GetValue("Next").GetInt()) << k.what;
        EXPECT_EQ(k.prev == 0, c->GetValue("PID").IsEmpty()) << k.what;
    }
    // The same Rows keeps the page; Rows 0 lists everything.
    c->SetValue("Head", HValue(5));
    // Prev is still 3, as for the page starting at 5: setting Rows to the value it has does not
    // send the list back to its start.
    c->SetInt("Rows", 2);
    EXPECT_EQ(3, c->GetValue("Prev").GetInt());
    c->SetInt("Rows", 0);
    c->RemoveValue("Head");
    c->RemoveValue("HID");
    EXPECT_EQ(5u, Page(c).size());
    EXPECT_TRUE(c->GetValue("Next").IsEmpty());
}

TEST_F(SearchResultTest, RemovalsLookUpsAndDeletedRecords) {
    MakeRecords(1, 4, nullptr);
    HDBSearchResultCollection* c = Collection(HValue(""), 1);
    EXPECT_EQ(nullptr, c->GetHead());
    // Objects that are no record, and null, are refused with 0 and leave no trace, as the count of
    // 4 below shows.
    EXPECT_EQ(0, c->Add(Inner()));  // no record
    EXPECT_EQ(0, c->Add(nullptr));
    for (uint32_t n = 1; n <= 4; ++n) c->Add(RecordNumber(n));
    EXPECT_EQ(4, c->GetCount());
    EXPECT_EQ(RecordNumber(1), c->LookupNumber(1));
    EXPECT_EQ(nullptr, c->LookupNumber(77));
    EXPECT_EQ(1, c->RemoveByNumber(2));
    // Removing a number that is no longer there answers 0 and raises nothing.
    EXPECT_EQ(0, c->RemoveByNumber(2));
    EXPECT_EQ(0, c->ContainsNumber(2));
    // Record 2 is already gone, so once record 1 is removed the head is record 3. RemoveTail then
    // takes record 4, which is added again for the next part.
    EXPECT_EQ(1, c->RemoveHead());
    EXPECT_EQ(RecordNumber(3), c->GetHead());
    EXPECT_EQ(RecordNumber(4), c->GetTail());
    EXPECT_EQ(1, c->RemoveTail());
    EXPECT_EQ(1, c->GetCount());
    c->Add(RecordNumber(4));

    // Record 4 deleted from the file: its result stays, but the record is gone.
    HValue key;
    // The records are keyed by record number, stored as a DWORD.
    key.SetDWord(4);
    ASSERT_EQ(1, Records()->RemoveKey(key));
    ASSERT_EQ(nullptr, RecordNumber(4));
    // The tail is null and not record 3, so the result of record 4 still holds its place. Callers
    // must expect null from a collection that is not empty.
    EXPECT_EQ(nullptr, c->GetTail());
    EXPECT_EQ(nullptr, c->LookupNumber(4));
    HIterator* it = c->GetIterator();
    EXPECT_EQ(RecordNumber(3), it->GetNext());
    // The iterator throws where GetTail answers null. A try block is used, not EXPECT_THROW,
    // because the code of the exception is checked as well.
    try {
        it->GetNext();
        ADD_FAILURE() << "no exception";
    } catch (HServerException& e) {
        EXPECT_EQ(501, e.GetCode());
    }
    c->RemoveAll();
    EXPECT_EQ(1, c->IsEmpty());
    EXPECT_EQ(0, c->GetValue("HitCount").GetInt());
}

TEST_F(SearchResultTest, AClosedFileIsNeverUsed) {
    MakeRecords(1, 2, nullptr);
    HDBSearchResultCollection* c = Collection(HValue(""), 1);
    c->Add(RecordNumber(1));
    c->Add(RecordNumber(2));
    // The two results stay in the collection while the file is closed, but nothing may reach their
    // records: the head is null and a look-up by number finds nothing.
    CloseDatabaseByID(did_);
    EXPECT_EQ(nullptr, c->GetHead());
    EXPECT_EQ(0, c->ContainsNumber(1));
    // Opened again, the same records answer.
    ASSERT_NE(nullptr, Inner());
    // The collection was neither rebuilt nor refilled; its old results find their records once the
    // file is open.
    ASSERT_NE(nullptr, c->GetHead());
    EXPECT_EQ(1, c->GetHead()->GetValue("RNumber").GetInt());
}

TEST_F(SearchResultTest, CreatedObjectsBelongToTheObjectList) {
    // The count is taken before the records are made, so the checks below measure only what this
    // test adds.
    const int32_t before = HDBObjectCreator::List().GetCount();
    MakeRecords(1, 2, nullptr);
    HDBSearchResultCollection* c = Collection(HValue(""), 0);
    c->Add(RecordNumber(1));
    c->Add(RecordNumber(2));
    // The three new entries are the collection itself and two that outlive it, one for each
    // record.
    EXPECT_EQ(before + 3, HDBObjectCreator::List().GetCount());
    DestroyDBObject(c);
    // The results stay listed: the collection never deletes them.
    EXPECT_EQ(before + 2, HDBObjectCreator::List().GetCount());
    // The look-up by number must return the very object RecordNumber gives, not a second one for
    // the same record. An unknown number or a null file gives null.
    EXPECT_EQ(RecordNumber(2), FindDBRecordInInner(Inner(), 2));
    EXPECT_EQ(nullptr, FindDBRecordInInner(Inner(), 3));
    EXPECT_EQ(nullptr, FindDBRecordInInner(nullptr, 3));
}

}  // namespace
