// Random operations on a stored list against a plain vector of object IDs
// that answers every operation by walking, as the list's rules say: the same
// results, the same order and the same stored bytes, for lists short enough
// to be walked and long enough to keep their index, with and without IDs
// held twice (which only a stored list can bring), and for lists read back
// from their stored form that have not made their entries yet.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "odb/HContainerList.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HTarget.h"

namespace {

// The list's rules on a vector: a look-up finds the first entry from the
// head, or from the tail where the rule says so.
struct Model {
    std::vector<uint32_t> ids;

    int First(uint32_t oid) const {
        auto it = std::find(ids.begin(), ids.end(), oid);
        return it == ids.end() ? -1 : static_cast<int>(it - ids.begin());
    }
    int Last(uint32_t oid) const {
        auto it = std::find(ids.rbegin(), ids.rend(), oid);
        return it == ids.rend() ? -1 : static_cast<int>(ids.rend() - it) - 1;
    }
    void MoveTo(int from, int to) {
        uint32_t oid = ids[from];
        ids.erase(ids.begin() + from);
        ids.insert(ids.begin() + to, oid);
    }
    int32_t MoveUp(uint32_t oid) {
        int i = Last(oid);
        if (i <= 0) return 0;
        std::swap(ids[i - 1], ids[i]);
        return 1;
    }
    int32_t MoveDown(uint32_t oid) {
        int i = First(oid);
        if (i < 0 || i + 1 == static_cast<int>(ids.size())) return 0;
        std::swap(ids[i], ids[i + 1]);
        return 1;
    }
    int32_t MoveToHead(uint32_t oid) {
        int i = Last(oid);
        if (i <= 0) return 0;
        MoveTo(i, 0);
        return 1;
    }
    int32_t MoveToTail(uint32_t oid) {
        int i = First(oid);
        if (i < 0 || i + 1 == static_cast<int>(ids.size())) return 0;
        MoveTo(i, static_cast<int>(ids.size()) - 1);
        return 1;
    }
    int32_t SetOrder(const std::vector<uint32_t>& order) {
        if (order.empty()) return 0;
        for (uint32_t oid : order) {
            int i = First(oid);
            if (i < 0 || i + 1 == static_cast<int>(ids.size())) continue;
            MoveTo(i, static_cast<int>(ids.size()) - 1);
        }
        return 1;
    }
};

class ContainerListModelTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        m_path = "mem:listmodel:" + std::to_string(GetParam());
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        HTarget* root = db.GetRoot();
        // Objects linked and unlinked (kept by the root, never deleted).
        for (int i = 0; i < 40; ++i) {
            HObject* kept = db.CreateObject("Object");
            ASSERT_EQ(root->SetObject(("K" + std::to_string(i)).c_str(), kept), 1);
            m_kept.push_back(kept->GetOID());
        }
        list = static_cast<HContainerList*>(db.CreateObject("List"));
        ASSERT_EQ(root->SetObject("L", list), 1);
        m_listOID = list->GetOID();
    }
    void TearDown() override { HMemoryDatabase::Stores().erase(m_path); }

    // The entries by walking them (which makes the entries of a list read
    // back from its stored form).
    std::vector<uint32_t> Order() {
        std::vector<uint32_t> ids;
        for (HPosition pos = list->GetItems().GetHeadPosition(); pos != nullptr;) {
            ids.push_back(list->GetItems().GetNext(pos)->oid);
        }
        return ids;
    }
    // The IDs and count as the list answers them without making entries.
    std::vector<uint32_t> EntryIDs() {
        std::vector<uint32_t> ids;
        list->GetEntryIDs(ids);
        EXPECT_EQ(list->GetCount(), static_cast<int32_t>(ids.size()));
        // The view answers the same IDs, whether or not entries are made.
        std::vector<uint32_t> scratch;
        const std::span<const uint32_t> view = list->ViewEntryIDs(scratch);
        EXPECT_TRUE(std::equal(view.begin(), view.end(), ids.begin(), ids.end()));
        return ids;
    }
    // The stored list after the header: count, then the IDs.
    std::vector<uint8_t> StoredMembers() {
        const std::vector<uint8_t>& record = db.Store().records[m_listOID];
        int32_t count = 0;
        std::memcpy(&count, record.data() + 16, 4);
        return std::vector<uint8_t>(record.begin() + 16, record.begin() + 20 + 4 * count);
    }
    static std::vector<uint8_t> Bytes(const std::vector<uint32_t>& ids) {
        std::vector<uint8_t> bytes;
        auto put = [&](uint32_t v) {
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
        };
        put(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) put(id);
        return bytes;
    }
    // Commits, then writes over stored members so that some IDs are held
    // twice, and reads the list again.
    void StoreDuplicates(std::mt19937& random, Model& model) {
        ASSERT_EQ(db.Commit(1), 1);
        if (model.ids.size() >= 2) {
            std::vector<uint8_t>& record = db.Store().records[m_listOID];
            for (int n = 0; n < 3; ++n) {
                size_t from = random() % model.ids.size();
                size_t to = random() % model.ids.size();
                model.ids[to] = model.ids[from];
                std::memcpy(record.data() + 20 + 4 * to, &model.ids[to], 4);
            }
        }
        db.Reopen();
        list = static_cast<HContainerList*>(db.Load(m_listOID));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(EntryIDs(), model.ids);
        if (random() % 2 == 0) {
            // Written back before anything made its entries: the same bytes.
            list->SetModified();
            ASSERT_EQ(db.Commit(1), 1);
            ASSERT_EQ(StoredMembers(), Bytes(model.ids));
        }
    }

    std::string m_path;
    HMemoryDatabase db;
    HContainerList* list = nullptr;
    uint32_t m_listOID = 0;
    std::vector<uint32_t> m_kept;
    // IDs the list made itself with Add, which removal deletes; and those
    // deleted (an entry may still hold one: it then loads as null).
    std::vector<uint32_t> m_owned;
    std::vector<uint32_t> m_gone;
};

TEST_P(ContainerListModelTest, AnswersAsAWalkOverTheEntries) {
    std::mt19937 random(static_cast<uint32_t>(GetParam()));
    Model model;
    auto pick = [&](const std::vector<uint32_t>& from) { return from[random() % from.size()]; };
    // An ID of the list, a kept object, or one never listed.
    auto anyID = [&]() -> uint32_t {
        switch (random() % 3) {
            case 0:
                return model.ids.empty() ? 999999 : pick(model.ids);
            case 1:
                return pick(m_kept);
            default:
                return 999999;
        }
    };
    for (int step = 0; step < 1500; ++step) {
        const int op = static_cast<int>(random() % 15);
        std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
        switch (op) {
            case 0:
            case 1: {  // Link a kept object
                uint32_t oid = pick(m_kept);
                int32_t expect = model.First(oid) < 0 ? 1 : 0;
                if (expect) model.ids.push_back(oid);
                ASSERT_EQ(list->Link(db.Load(oid)), expect) << what;
                break;
            }
            case 2: {  // Unlink
                uint32_t oid = pick(m_kept);
                int i = model.First(oid);
                if (i >= 0) model.ids.erase(model.ids.begin() + i);
                ASSERT_EQ(list->Unlink(db.Load(oid)), i >= 0 ? 1 : 0) << what;
                break;
            }
            case 3:
            case 4: {  // Add, AddHead or InsertBefore a new object
                HObject* fresh = db.CreateObject("Object");
                int where = static_cast<int>(random() % (model.ids.size() + 2)) - 1;
                if (where < 0) {
                    ASSERT_EQ(list->AddHead(fresh), 1) << what;
                    model.ids.insert(model.ids.begin(), fresh->GetOID());
                } else if (where == static_cast<int>(model.ids.size())) {
                    ASSERT_EQ(list->Add(fresh), 1) << what;
                    model.ids.push_back(fresh->GetOID());
                } else {
                    HPosition before = list->GetItems().GetList().FindIndex(where);
                    ASSERT_EQ(list->InsertBefore(before, fresh), 1) << what;
                    model.ids.insert(model.ids.begin() + where, fresh->GetOID());
                }
                m_owned.push_back(fresh->GetOID());
                break;
            }
            case 5: {  // RemoveByOID or RemoveTail of a member the list made
                if (model.ids.empty()) break;
                uint32_t oid = pick(model.ids);
                if (std::find(m_owned.begin(), m_owned.end(), oid) == m_owned.end()) break;
                if (random() % 2 == 0 || model.ids.back() != oid) {
                    model.ids.erase(model.ids.begin() + model.First(oid));
                    ASSERT_EQ(list->RemoveByOID(oid), 1) << what;
                } else {
                    model.ids.pop_back();
                    ASSERT_EQ(list->RemoveTail(), 1) << what;
                }
                // Deleted with the entry: any other entry holding it stays.
                m_owned.erase(std::find(m_owned.begin(), m_owned.end(), oid));
                m_gone.push_back(oid);
                break;
            }
            case 6: {
                uint32_t oid = anyID();
                ASSERT_EQ(list->MoveUp(oid), model.MoveUp(oid)) << what;
                break;
            }
            case 7: {
                uint32_t oid = anyID();
                ASSERT_EQ(list->MoveDown(oid), model.MoveDown(oid)) << what;
                break;
            }
            case 8: {
                uint32_t oid = anyID();
                ASSERT_EQ(list->MoveToHead(oid), model.MoveToHead(oid)) << what;
                break;
            }
            case 9: {
                uint32_t oid = anyID();
                ASSERT_EQ(list->MoveToTail(oid), model.MoveToTail(oid)) << what;
                break;
            }
            case 10: {
                std::vector<uint32_t> order;
                HDWordArray oids;
                for (int n = static_cast<int>(random() % 6); n > 0; --n) {
                    order.push_back(anyID());
                    oids.Add(order.back());
                }
                ASSERT_EQ(list->SetOrder(oids), model.SetOrder(order)) << what;
                break;
            }
            case 11:
            case 12: {  // Look-ups
                uint32_t oid = anyID();
                const bool listed = model.First(oid) >= 0;
                ASSERT_EQ(list->ContainsOID(oid), listed ? 1 : 0) << what;
                const bool gone = std::find(m_gone.begin(), m_gone.end(), oid) != m_gone.end();
                HObject* found = list->Lookup(oid);
                ASSERT_EQ(found == nullptr ? 0u : found->GetOID(), listed && !gone ? oid : 0u)
                    << what;
                break;
            }
            case 13:  // Now and then, from the stored form (with IDs held twice)
                if (random() % 8 == 0) StoreDuplicates(random, model);
                break;
            default:  // Now and then, all out (kept objects unlinked first:
                      // removal would delete them)
                if (random() % 25 == 0) {
                    for (uint32_t oid : m_kept) {
                        for (int i = model.First(oid); i >= 0; i = model.First(oid)) {
                            model.ids.erase(model.ids.begin() + i);
                            ASSERT_EQ(list->Unlink(db.Load(oid)), 1) << what;
                        }
                    }
                    list->RemoveAll();
                    for (uint32_t oid : model.ids) {
                        auto owned = std::find(m_owned.begin(), m_owned.end(), oid);
                        if (owned != m_owned.end()) m_owned.erase(owned);
                        m_gone.push_back(oid);
                    }
                    model.ids.clear();
                }
                break;
        }
        // Read first by ID only, so that the next step may still find the
        // list as read back from its stored form.
        ASSERT_EQ(EntryIDs(), model.ids) << what;
        if (random() % 2 == 0) {
            ASSERT_EQ(Order(), model.ids) << what;
        }
    }
    ASSERT_EQ(db.Commit(1), 1);
    EXPECT_EQ(StoredMembers(), Bytes(model.ids));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ContainerListModelTest, ::testing::Range(1, 9));

}  // namespace
