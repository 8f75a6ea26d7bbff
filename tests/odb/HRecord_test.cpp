/*
 * Checks item records and value vectors against an in-memory database, from single edits down to
 * the exact bytes they store. Objects are made and committed through Stored, edited, and then
 * compared in memory, after Reloaded, or with the raw bytes in the store. Seeded random runs set
 * the classes against simpler references: a std::vector searched by walking, items written field
 * by field, and the plain encoder beside the direct one. Pointers taken before a reload must be
 * replaced by the ones it returns, and the static encoder settings have to be put back after use
 * because they are shared by whatever runs next.
 */
#include "odb/HRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HValues.h"

namespace {

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name makes the path unique within this suite, so one test does not
        // open another's store.
        m_path = std::string("mem:record:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Stores() belongs to the class and not to db, so records left under this path could
        // outlast a database object. Erasing them first gives Create an empty start.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        root = db.GetRoot();
        ASSERT_EQ(db.Commit(1), 1);
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // The commit gives the object a stored record and a cleared modified flag, which the
    // IsModified checks count on. The cast is unchecked, so className has to name the class that T
    // stands for.
    template <class T>
    T* Stored(const char* className, const char* name) {
        T* object = static_cast<T*>(db.CreateObject(className));
        EXPECT_EQ(root->SetObject(name, object), 1);
        EXPECT_EQ(db.Commit(1), 1);
        return object;
    }
    // Writes pending changes and drops the loaded objects, so what comes back was decoded from
    // stored bytes. The root is fetched again for the same reason, and callers must go on with the
    // returned pointer instead of the one they held.
    template <class T>
    T* Reloaded(const char* name) {
        EXPECT_EQ(db.CommitAndReload(1), 1);
        root = db.GetRoot();
        return static_cast<T*>(db.GetRootChild(name));
    }

    std::string m_path;
    HMemoryDatabase db;
    HTarget* root = nullptr;
};

HValue Text(const char* text) {
    HValue v;
    v.SetChars(text, -1);
    return v;
}

TEST_F(RecordTest, ItemsSetReplaceAndRemove) {
    HRecord* r = Stored<HRecord>("Record", "R");
    EXPECT_EQ(r->QueryType(HTYPE_RECORD), r);
    EXPECT_EQ(r->QueryType(HTYPE_TARGET), r);
    EXPECT_STREQ(r->GetClassName(), "Record");

    // An empty value for a missing item changes nothing.
    EXPECT_EQ(r->SetItem(7, HValue()), 0);
    // Only a commit lies before this, so a set flag could come only from the SetItem that answered
    // 0.
    EXPECT_FALSE(r->IsModified());
    // The empty text is a value.
    EXPECT_EQ(r->SetItem(7, Text("")), 1);
    EXPECT_EQ(r->HasItem(7), 1);
    EXPECT_EQ(r->GetItem(7).GetType(), HValue::TYPE_STRING);
    // Replacing keeps the item's place.
    EXPECT_EQ(r->SetItem(3, HValue(30)), 1);
    EXPECT_EQ(r->SetItem(7, HValue(70)), 1);
    EXPECT_EQ(r->GetItemCount(), 2);
    // Item 7 was set first, then 3, then 7 again. Had the second set removed and appended the
    // item, 3 would now be at the head.
    EXPECT_EQ(r->GetItems().GetAt(r->GetItems().GetHeadPosition())->id, 7u);
    EXPECT_EQ(r->GetItem(7).GetInt(), 70);
    int dummy;
    // The address only serves to build a value of object type. SetItem refuses that type, so no
    // item 9 appears and the pointer is not kept.
    EXPECT_EQ(r->SetItem(9, HValue(reinterpret_cast<HObject*>(&dummy))), 0);
    EXPECT_EQ(r->HasItem(9), 0);
    EXPECT_EQ(r->GetItem(9).GetType(), HValue::TYPE_EMPTY);
    // An empty value removes.
    EXPECT_EQ(r->SetItem(7, HValue()), 1);
    EXPECT_EQ(r->HasItem(7), 0);
    EXPECT_EQ(r->RemoveItem(3), 1);
    EXPECT_EQ(r->RemoveItem(3), 0);
    EXPECT_EQ(r->IsItemsEmpty(), 1);
    // Clears the modified flag while the item list is already empty. RemoveAllItems then sets the
    // flag although it has nothing to remove, unlike SetItem with an empty value for a missing
    // item.
    ASSERT_EQ(db.Commit(1), 1);
    r->RemoveAllItems();
    EXPECT_TRUE(r->IsModified());
}

TEST_F(RecordTest, RecordStoresTargetSectionsThenItems) {
    HRecord* r = Stored<HRecord>("Record", "R");
    r->SetString("Title", "x");
    // The largest 32-bit ID goes in before ID 1, so the test covers both the full unsigned range
    // and an order that differs from sorting by ID.
    r->SetItem(0xFFFFFFFFu, Text("max"));
    r->SetItem(1, HValue(HDate(2024, 2, 29)));
    // Taken before the reload so that the decoded record can be held to the same size at the end.
    int32_t size = r->GetSize();
    // Header 12 + 6, sections 4 + (4 + 5 + 9) + 4 + 4, items 4 + (4 + 11) + (4 + 8).
    EXPECT_EQ(size, 18 + 30 + 31);
    r = Reloaded<HRecord>("R");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->GetValue("Title").GetText(), "x");
    EXPECT_STREQ(r->GetItem(0xFFFFFFFFu).GetText(), "max");
    EXPECT_EQ(r->GetItem(1).GetDate().day, 29);
    // The large ID is still at the head, so items are stored in the order they were added and not
    // by number.
    EXPECT_EQ(r->GetItems().GetAt(r->GetItems().GetHeadPosition())->id, 0xFFFFFFFFu);
    EXPECT_EQ(r->GetSize(), size);
}

TEST_F(RecordTest, VectorEditing) {
    HValues* v = Stored<HValues>("Items", "V");
    // QueryType answers an untyped pointer, and an HVector base may sit at another address than
    // the object itself. The cast gives the address that has to match.
    EXPECT_EQ(v->QueryType(HTYPE_VECTOR), static_cast<HVector*>(v));
    EXPECT_STREQ(v->GetClassName(), "Items");
    EXPECT_TRUE(v->IsEmpty());
    int dummy;
    EXPECT_EQ(v->Add(HValue()), 0);
    EXPECT_EQ(v->Add(HValue(reinterpret_cast<HObject*>(&dummy))), 0);
    // Both refused additions, the empty value and the object pointer, leave the vector unmodified.
    EXPECT_FALSE(v->IsModified());
    EXPECT_EQ(v->Add(Text("")), 1);
    EXPECT_EQ(v->Add(Text("1")), 1);
    EXPECT_EQ(v->InsertAt(5, HValue(5)), 1);   // past the end: appends
    EXPECT_EQ(v->InsertAt(-1, HValue(6)), 1);  // negative: appends
    EXPECT_EQ(v->InsertAt(0, HValue(1)), 1);
    // 1, "", "1", 5, 6
    EXPECT_EQ(v->GetCount(), 5);
    // The integer 1 and the text "1" differ for Find: the first is at index 0, the second at index
    // 2. The type takes part in the comparison.
    EXPECT_EQ(v->Find(HValue(1)), 0);
    EXPECT_EQ(v->Find(Text("1")), 2);
    EXPECT_EQ(v->GetAt(3).GetInt(), 5);
    EXPECT_EQ(v->GetAt(5).GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(v->GetAt(-1).GetType(), HValue::TYPE_EMPTY);
    // With five elements the last index is 4. SetAt refuses index 5, whereas InsertAt appends when
    // the index is out of range.
    EXPECT_EQ(v->SetAt(5, HValue(0)), 0);
    EXPECT_EQ(v->SetAt(4, HValue()), 0);
    // Turns the 6 at the end into a second 1, giving 1, "", "1", 5, 1, so that RemoveEqual below
    // has a match at each end.
    EXPECT_EQ(v->SetAt(4, HValue(1)), 1);
    EXPECT_EQ(v->RemoveAt(5), 0);
    EXPECT_EQ(v->RemoveAt(3), 1);
    // 1, "", "1", 1
    v->RemoveEqual(HValue(1));
    // Four elements less the two integers leave "" and "1". The text "1" is not equal to the
    // integer and stays.
    EXPECT_EQ(v->GetCount(), 2);
    EXPECT_TRUE(v->Contains(Text("1")));
    EXPECT_FALSE(v->Contains(HValue(1)));

    std::string walked;
    // The brackets make the empty text visible in the walked string. Going past the last element
    // throws, so HasNext has to be asked before each GetNext.
    HVectorIterator* it = v->GetIterator();
    while (it->HasNext()) walked += std::string("[") + it->GetNext().GetText() + "]";
    EXPECT_EQ(walked, "[][1]");
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);

    v = Reloaded<HValues>("V");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->GetCount(), 2);
    // The empty text comes back as a string and not as an empty value, so its type is stored even
    // when it has no characters.
    EXPECT_EQ(v->GetAt(0).GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(v->GetAt(1).GetText(), "1");
    v->RemoveAll();
    EXPECT_TRUE(v->IsEmpty());
}

// Long vectors searched for integers keep counts of their integers: a
// seeded run of every change against a plain list answering each search by
// walking (integers held several times, texts, time stamps and reals of the
// same numbers, a walk under way while elements go), reloaded in between.
TEST_F(RecordTest, LongVectorSearchesAgreeWithAWalk) {
    HValues* v = Stored<HValues>("Items", "V");
    std::vector<HValue> model;
    // A fixed seed repeats the same sequence of changes in each run, so a failing step number can
    // be reached again.
    std::mt19937 random(142);
    // Numbers run from 0 to 89 and three of the six cases give integers, so duplicates are
    // frequent once the vector is long. The other kinds reuse the same numbers to show that a
    // text, time stamp or real is told apart as Compare tells it.
    auto value = [&]() {
        const int32_t n = static_cast<int32_t>(random() % 90);
        HValue stamp;
        switch (random() % 6) {
            case 0:
                return Text(std::to_string(n).c_str());
            case 1:
                stamp.SetTimeStamp(n);
                return stamp;
            case 2:
                return HValue(static_cast<double>(n));
            default:
                return HValue(n);
        }
    };
    // The reference answer: the first index whose element compares equal, or -1 when there is
    // none, which is the same convention Find uses.
    auto first = [&](const HValue& x) {
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].Compare(x) == 0) return static_cast<int32_t>(i);
        }
        return -1;
    };
    HVectorIterator* walk = nullptr;
    size_t walked = 0;
    for (int step = 0; step < 6000; ++step) {
        const HValue x = value();
        const int32_t at = model.empty() ? 0 : static_cast<int32_t>(random() % model.size());
        // Three of the nine draws insert, two of them at the front where every later index shifts.
        // One draw removes a single element and another removes all equal ones.
        switch (random() % 9) {
            case 0:
            case 1:
                ASSERT_EQ(v->InsertAt(0, x), 1);
                model.insert(model.begin(), x);
                break;
            case 2:
                ASSERT_EQ(v->Add(x), 1);
                model.push_back(x);
                break;
            case 3:
                // With an empty model the index was set to 0, which names no element. Without this
                // guard SetAt would answer 0 and the assertion would fail. Case 4 needs the same
                // guard.
                if (model.empty()) break;
                ASSERT_EQ(v->SetAt(at, x), 1);
                model[at] = x;
                break;
            case 4:
                if (model.empty()) break;
                ASSERT_EQ(v->RemoveAt(at), 1);
                model.erase(model.begin() + at);
                break;
            case 5: {
                v->RemoveEqual(x);
                std::erase_if(model, [&](const HValue& e) { return e.Compare(x) == 0; });
                // A walk started before goes on with the element after.
                if (walk != nullptr && walk->HasNext()) ++walked, walk->GetNext();
                break;
            }
            case 6:
                walk = v->GetIterator();
                walked = 0;
                break;
            case 7:
                // Needs both the draw 7 and a step such as 507, so reloads stay rare and long
                // stretches of edits run between them.
                if (step % 500 == 7) {
                    v = Reloaded<HValues>("V");
                    ASSERT_NE(v, nullptr);
                    // The iterator came from the vector object that the reload replaced, so it
                    // must not be used again.
                    walk = nullptr;
                }
                break;
            default:
                if (step % 1500 == 8) {
                    v->RemoveAll();
                    model.clear();
                    walk = nullptr;
                }
                break;
        }
        ASSERT_EQ(v->GetCount(), static_cast<int32_t>(model.size()));
        // Searches for the value just drawn, the one most likely to be affected by this step's
        // change. The step number in the message and the fixed seed together locate a mismatch.
        ASSERT_EQ(v->Find(x), first(x)) << "step " << step;
        ASSERT_EQ(v->Contains(x), first(x) >= 0);
    }
    // Keeps the test from passing on a vector that stayed short, where the searches under test
    // would not be exercised.
    ASSERT_GT(model.size(), 64u);
    for (size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ(v->GetAt(static_cast<int32_t>(i)).Compare(model[i]), 0);
    }
}

TEST_F(RecordTest, EmptyVectorStoresItsCount) {
    HValues* v = Stored<HValues>("Items", "V");
    // A fixed header part of 12, the five letters of "Items" and a four-byte count make 21 bytes,
    // so an empty vector still stores its count.
    EXPECT_EQ(v->GetSize(), 12 + 5 + 4);
    const std::vector<uint8_t>& record = db.Store().records[v->GetOID()];
    ASSERT_GE(record.size(), 21u);
    // The count starts at 12 + 5 = 17 and ends before 21. The record may be longer than that,
    // hence the lower bound checked above.
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 17, record.begin() + 21),
              (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(RecordTest, CorruptItemCountIsRefused) {
    HRecord* r = Stored<HRecord>("Record", "R");
    r->SetItem(1, HValue(1));
    uint32_t oid = r->GetOID();
    ASSERT_EQ(db.Commit(1), 1);
    // A reference into the store and not a copy, so the byte changed below is what the next load
    // reads.
    std::vector<uint8_t>& record = db.Store().records[oid];
    // Data: three empty sections (12 bytes) after the 18-byte header.
    size_t count = 18 + 12;
    // The item count was 1. Read low byte first, it becomes 0x7F000001, or 2130706433 items, far
    // more than the record can hold.
    record[count + 3] = 0x7F;
    // Without reopening, Load could answer with the object already in memory and never decode the
    // altered bytes.
    db.Reopen();
    EXPECT_THROW(db.Load(oid), HToolsException);
}

// Records of items of every value type, IDs set again and again: stored
// byte for byte as the items written field by field, read back to the same
// values, and a record cut short anywhere is refused (code 3) when reads
// are strict.
TEST_F(RecordTest, ItemsStoreFieldByFieldAndCutRecordsAreRefused) {
    std::mt19937 random(142);
    for (int round = 0; round < 4; ++round) {
        HRecord* r = Stored<HRecord>("Record", ("R" + std::to_string(round)).c_str());
        // Forty sets spread over twelve IDs must repeat some of them, so replacing and removing
        // happen as well as adding, and at most twelve items remain.
        for (int i = 0; i < 40; ++i) {
            const uint32_t id = random() % 12;
            switch (random() % 8) {
                case 0:
                    r->SetItem(id, HValue());
                    break;
                case 1:
                    r->SetItem(id, HValue(static_cast<int32_t>(random())));
                    break;
                case 2:
                    r->SetItem(id, HValue(static_cast<double>(random()) / 7));
                    break;
                case 3:
                    r->SetItem(id, Text(std::string(random() % 30, 'a' + i % 26).c_str()));
                    break;
                case 4: {
                    HValue stamp;
                    stamp.SetTimeStamp(static_cast<int32_t>(random()));
                    r->SetItem(id, stamp);
                    break;
                }
                case 5:
                    // Days stop at 28, so each date exists in its month. For i = 39 this gives
                    // 2039, month 4, day 12.
                    r->SetItem(id, HValue(HDate(2000 + i, 1 + i % 12, 1 + i % 28)));
                    break;
                case 6:
                    // Since i stays below 40, minutes reach at most 39 and seconds fall no lower
                    // than 20, so the fields stay in range.
                    r->SetItem(id, HValue(HTime(i % 24, i, 59 - i, i)));
                    break;
                default:
                    r->SetItem(id, HValue(HDateTime(1990, 3, 4, i % 24, 5, 6, 7)));
                    break;
            }
        }
        ASSERT_EQ(db.Commit(1), 1);
        HDatabaseBuffer expected;
        // Ample room: twelve items with 29-character texts need 12 * (4 + 4 + 4 + 29) + 4 = 496
        // bytes.
        expected.Allocate(4096);
        expected.WriteI32(r->GetItemCount());
        for (HPosition pos = r->GetItems().GetHeadPosition(); pos != nullptr;) {
            const HValueItem* item = r->GetItems().GetNext(pos);
            const HValue& v = item->value;
            // Each item is its ID, its type and then a payload whose length depends on the type. A
            // change to the stored layout has to be made here too.
            expected.WriteU32(item->id);
            expected.WriteI32(v.GetType());
            if (v.GetType() == HValue::TYPE_INT || v.GetType() == HValue::TYPE_TIMESTAMP) {
                expected.WriteI32(v.GetInt());
            } else if (v.GetType() == HValue::TYPE_REAL) {
                expected.WriteDouble(v.GetReal());
            } else if (v.GetType() == HValue::TYPE_STRING) {
                expected.WriteString(v.GetString());
            } else if (v.GetType() == HValue::TYPE_TIME) {
                expected.WriteBytes(&v.GetTime(), 4);
            } else {
                // A date is the first four bytes of the same value from which a date with time
                // takes all eight.
                expected.WriteBytes(&v.GetDateTime(), v.GetType() == HValue::TYPE_DATE ? 4 : 8);
            }
        }
        // After the 18-byte header and three empty sections.
        const std::vector<uint8_t>& record = db.Store().records[r->GetOID()];
        const size_t start = 18 + 12;
        const size_t end = start + expected.GetUsed();
        ASSERT_GE(record.size(), end);
        EXPECT_EQ(
            std::vector<uint8_t>(record.begin() + start, record.begin() + end),
            std::vector<uint8_t>(expected.GetData(), expected.GetData() + expected.GetUsed()));
        // A stored record may run on past its data, but only with zero bytes.
        EXPECT_TRUE(
            std::all_of(record.begin() + end, record.end(), [](uint8_t b) { return b == 0; }));

        HRecord copy(&db);
        HDatabaseBuffer whole;
        // Starts after the header and stops before any trailing zeros, because Read takes only the
        // data part.
        whole.Attach(record.data() + 18, static_cast<int32_t>(end - 18));
        copy.Read(whole);
        ASSERT_EQ(copy.GetItemCount(), r->GetItemCount());
        // Only a ends the loop while b moves along with it, so the equal counts asserted above are
        // what keep b from running out.
        for (HPosition a = r->GetItems().GetHeadPosition(), b = copy.GetItems().GetHeadPosition();
             a != nullptr;) {
            const HValueItem* x = r->GetItems().GetNext(a);
            const HValueItem* y = copy.GetItems().GetNext(b);
            EXPECT_EQ(x->id, y->id);
            EXPECT_EQ(x->value.GetType(), y->value.GetType());
            EXPECT_EQ(x->value.Compare(y->value), 0) << x->id;
        }
        // Runs from no data at all up to one byte short. Each cut gets a new record, so nothing
        // read by one attempt carries over to the next.
        for (size_t cut = 18; cut < end; ++cut) {
            HRecord part(&db);
            HDatabaseBuffer buffer;
            buffer.Attach(record.data() + 18, static_cast<int32_t>(cut - 18));
            try {
                part.Read(buffer);
                ADD_FAILURE() << "cut at " << cut << " of " << end << " read";
            } catch (const HToolsException& e) {
                EXPECT_EQ(e.GetCode(), 3) << cut;
            }
        }
    }
}

}  // namespace

namespace {

// Record bytes written into a buffer of capacity bytes, with the used count
// and the answers of the encoders' direct writes on or off.
std::string Encoded(HRecord& record, int32_t capacity, bool direct) {
    HDatabaseBuffer::SetDirectWrites(direct);
    HDatabaseBuffer buffer;
    buffer.Allocate(capacity);
    record.Write(buffer);
    HDatabaseBuffer::SetDirectWrites(true);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()),
                       static_cast<size_t>(buffer.GetUsed()));
}

}  // namespace

// Seeded records holding every value kind (texts short, long, empty and
// with NUL bytes) as properties and items, with children and relations:
// the direct writes give the plain writes' bytes in a buffer that holds the
// record, in every shorter one (where writes fall short) and under a string
// limit, and the size pass counts exactly what is written.
TEST_F(RecordTest, DirectEncodingWritesThePlainBytes) {
    std::mt19937 rng(7);
    const auto randomValue = [&rng](int kind) {
        HValue v;
        switch (kind) {
            case 0:
                v.SetInt(static_cast<int32_t>(rng()));
                break;
            case 1:
                // Going through a signed integer first gives negative reals as well.
                v.SetReal(static_cast<double>(static_cast<int32_t>(rng())) / 7);
                break;
            case 2:
                v.SetTimeStamp(static_cast<int32_t>(rng()));
                break;
            case 3:
                v.SetDate(HDate(1990 + rng() % 40, 1 + rng() % 12, 1 + rng() % 28));
                break;
            case 4:
                v.SetTime(HTime(rng() % 24, rng() % 60, rng() % 60, rng() % 100));
                break;
            case 5:
                v.SetDateTime(HDateTime(HDate(2020, 2, 29), HTime(23, 59, 58, 1)));
                break;
            default: {
                // Lengths cluster around 4, 8 and 16, with two longer ones. The pair 8 and 9 falls
                // on either side of the string limit set further down.
                static const size_t kLengths[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 40, 300};
                std::string text(kLengths[rng() % std::size(kLengths)], 'a');
                for (char& c : text) c = static_cast<char>(rng() % 4 == 0 ? 0 : 'a' + rng() % 26);
                // The size is passed because about a quarter of the characters are NUL and must
                // count as part of the text.
                v.SetChars(text.data(), static_cast<int32_t>(text.size()));
            }
        }
        return v;
    };
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const std::string name = "R" + std::to_string(i);
        HRecord* r = Stored<HRecord>("Record", name.c_str());
        // Record 0 has no properties and record 1 no items, so empty sections are encoded too.
        const int properties = i == 0 ? 0 : static_cast<int>(rng() % 40);
        for (int p = 0; p < properties; ++p) {
            r->SetValue(("p" + std::to_string(rng() % 1000)).c_str(), randomValue(p % 7));
        }
        const int items = i == 1 ? 0 : static_cast<int>(rng() % 30);
        for (int n = 0; n < items; ++n) r->SetItem(1 + rng() % 500, randomValue(n % 7));
        if (i % 3 == 2) {
            for (int c = 0; c < 3; ++c) {
                HRecord* child = static_cast<HRecord*>(db.CreateObject("Record"));
                ASSERT_EQ(r->SetObject(("kid" + std::to_string(c)).c_str(), child), 1);
                // A relation needs a target that has an object ID, so the other record is stored
                // before it is linked.
                HRecord* other =
                    Stored<HRecord>("Record", (name + "o" + std::to_string(c)).c_str());
                ASSERT_EQ(r->SetRelation(("link" + std::to_string(c)).c_str(), other, "back", 0),
                          1);
            }
        }
        // Write puts out only the data, so the header share, which the base class counts, is
        // subtracted from the full size.
        const int32_t size = r->GetSize() - r->HPersist::GetSize();
        const std::string whole = Encoded(*r, size, false);
        ASSERT_EQ(static_cast<int32_t>(whole.size()), size);
        EXPECT_EQ(Encoded(*r, size, true), whole);
        // The step keeps the work bounded. Below 200 bytes it is 1 and tries each capacity; for
        // 1000 bytes it is 6 and tries 0, 6 and so on up to 996.
        for (int32_t capacity = 0; capacity < size; capacity += 1 + size / 200) {
            EXPECT_EQ(Encoded(*r, capacity, true), Encoded(*r, capacity, false)) << capacity;
        }
        // The limit is static, so the old value is saved here and put back after the comparison.
        // Otherwise the next record's size check would run under a limit of 8.
        const int32_t limit = HDatabaseBuffer::GetStringLimit();
        HDatabaseBuffer::SetStringLimit(8);
        EXPECT_EQ(Encoded(*r, size, true), Encoded(*r, size, false));
        HDatabaseBuffer::SetStringLimit(limit);
    }
}
