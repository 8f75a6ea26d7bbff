// Random item operations on a "Record" against a plain vector of (ID, value)
// pairs that answers every operation by walking, as the record's rules say:
// the same results, the same item order and the same stored bytes, for
// records short enough to be walked and long enough to keep their index,
// with and without IDs held twice (which only a stored record can bring),
// with IDs that share their low bits, and read back into a record object
// emptied for reuse that still holds other items.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HRecord.h"

namespace {

using Items = std::vector<std::pair<uint32_t, int32_t>>;

int First(const Items& items, uint32_t id) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].first == id) return static_cast<int>(i);
    }
    return -1;
}

// The stored item section: count, then per item its ID and value.
std::vector<uint8_t> ItemBytes(const Items& items) {
    int32_t size = 4;
    for (const auto& [id, number] : items) size += HValueItem{id, HValue(number)}.GetSize();
    HDatabaseBuffer buffer;
    buffer.Allocate(size);
    buffer.WriteI32(static_cast<int32_t>(items.size()));
    for (const auto& [id, number] : items) HValueItem{id, HValue(number)}.Write(buffer);
    return std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + size);
}

class RecordModelTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        m_path = "mem:recordmodel:" + std::to_string(GetParam());
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        record = static_cast<HRecord*>(db.CreateObject("Record"));
        ASSERT_EQ(db.GetRoot()->SetObject("R", record), 1);
        m_oid = record->GetOID();
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    Items Order() {
        Items items;
        for (HPosition pos = record->GetItems().GetHeadPosition(); pos != nullptr;) {
            HValueItem* item = record->GetItems().GetNext(pos);
            items.emplace_back(item->id, item->value.GetInt());
        }
        return items;
    }
    // The item section at the end of the stored record.
    std::vector<uint8_t> StoredItems(size_t count) {
        const std::vector<uint8_t>& stored = db.Store().records[m_oid];
        const size_t end = static_cast<size_t>(record->GetSize());
        const size_t length = ItemBytes(Items(count, {0, 0})).size();
        return std::vector<uint8_t>(stored.begin() + (end - length), stored.begin() + end);
    }
    // Commits, then writes over stored item IDs so that some are held
    // twice, and reads the record again.
    void StoreDuplicates(std::mt19937& random, Items& model) {
        ASSERT_EQ(db.Commit(1), 1);
        if (model.size() >= 2) {
            std::vector<uint8_t>& stored = db.Store().records[m_oid];
            const size_t end = static_cast<size_t>(record->GetSize());
            const size_t each = (ItemBytes(model).size() - 4) / model.size();
            const size_t first = end - each * model.size();
            for (int n = 0; n < 3; ++n) {
                size_t from = random() % model.size();
                size_t to = random() % model.size();
                model[to].first = model[from].first;
                std::memcpy(stored.data() + first + each * to, &model[to].first, 4);
            }
        }
        db.Reopen();
        record = static_cast<HRecord*>(db.Load(m_oid));
        ASSERT_NE(record, nullptr);
    }

    std::string m_path;
    HMemoryDatabase db;
    HRecord* record = nullptr;
    uint32_t m_oid = 0;
};

// The record's answers for every ID the test uses against the model's.
void ExpectAnswers(HRecord& record, const Items& model, const std::vector<uint32_t>& ids,
                   const std::string& what) {
    for (uint32_t id : ids) {
        const int i = First(model, id);
        ASSERT_EQ(record.HasItem(id), i >= 0 ? 1 : 0) << what << " id " << id;
        const HValue& value = record.GetItem(id);
        ASSERT_EQ(value.GetType(), i >= 0 ? HValue::TYPE_INT : HValue::TYPE_EMPTY) << what;
        if (i >= 0) {
            ASSERT_EQ(value.GetInt(), model[i].second) << what << " id " << id;
        }
    }
}

TEST_P(RecordModelTest, AnswersAsAWalkOverTheItems) {
    std::mt19937 random(static_cast<uint32_t>(GetParam()));
    Items model;
    // IDs from a range that lets records grow past a few dozen items; odd
    // seeds take them 64 apart as well, so that many share their low bits.
    const uint32_t range = 8 + 8 * static_cast<uint32_t>(GetParam());
    const uint32_t spread = GetParam() % 2 == 1 ? 64 : 1;
    std::vector<uint32_t> ids;
    for (uint32_t n = 0; n < range; ++n) ids.push_back(n * spread + n % 3);
    // A record object of the class as a detached load reuses it.
    HRecord spare(&db);
    for (int step = 0; step < 2000; ++step) {
        const uint32_t id = ids[random() % range];
        const int op = static_cast<int>(random() % 10);
        std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
        const int i = First(model, id);
        switch (op) {
        case 0:
        case 1:
        case 2: {  // Set or replace
            const int32_t number = static_cast<int32_t>(random() % 1000);
            if (i >= 0) {
                model[i].second = number;
            } else {
                model.emplace_back(id, number);
            }
            ASSERT_EQ(record->SetItem(id, HValue(number)), 1) << what;
            break;
        }
        case 3:  // The empty value removes
            if (i >= 0) model.erase(model.begin() + i);
            ASSERT_EQ(record->SetItem(id, HValue()), i >= 0 ? 1 : 0) << what;
            break;
        case 4:
            if (i >= 0) model.erase(model.begin() + i);
            ASSERT_EQ(record->RemoveItem(id), i >= 0 ? 1 : 0) << what;
            break;
        case 5:
        case 6: {
            ASSERT_EQ(record->HasItem(id), i >= 0 ? 1 : 0) << what;
            const HValue& value = record->GetItem(id);
            if (i >= 0) {
                ASSERT_EQ(value.GetInt(), model[i].second) << what;
            } else {
                ASSERT_EQ(value.GetType(), HValue::TYPE_EMPTY) << what;
            }
            break;
        }
        case 7:
            if (random() % 6 == 0) StoreDuplicates(random, model);
            break;
        case 8:
            if (random() % 40 == 0) {
                record->RemoveAllItems();
                model.clear();
            }
            break;
        case 9:
            if (random() % 8 == 0) {
                // The record's bytes read into the spare, which is emptied
                // for reuse while it holds the items of an earlier read.
                HDatabaseBuffer out;
                out.Allocate(record->GetSize());
                record->Write(out);
                ASSERT_EQ(spare.ClearForReuse(), 1);
                HDatabaseBuffer in;
                in.Attach(out.GetData(), record->GetSize());
                spare.Read(in);
                ASSERT_EQ(spare.GetItemCount(), static_cast<int32_t>(model.size())) << what;
                ExpectAnswers(spare, model, ids, what);
                break;
            }
            [[fallthrough]];
        default: {  // Reload from the stored form as it is
            if (random() % 10 != 0) break;
            ASSERT_EQ(db.Commit(1), 1);
            db.Reopen();
            record = static_cast<HRecord*>(db.Load(m_oid));
            ASSERT_NE(record, nullptr);
            break;
        }
        }
        ASSERT_EQ(Order(), model) << what;
        ASSERT_EQ(record->GetItemCount(), static_cast<int32_t>(model.size())) << what;
        if (step % 50 == 0) ExpectAnswers(*record, model, ids, what);
    }
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(StoredItems(model.size()), ItemBytes(model));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RecordModelTest, ::testing::Range(1, 9));

}  // namespace
