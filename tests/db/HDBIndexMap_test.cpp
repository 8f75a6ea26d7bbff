// Field indexes: the key order of index values in both directions, equal
// keys, node splits, key changes, removal that leaves the records, and the
// refusals of Add.

#include "db/HDBIndexMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBTestSupport.h"

using namespace db_test;

namespace {

class IndexMapTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        did_ = NewDatabase("Index");
    }
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    HDBIndexMap* Index(const char* name = "Index", const char* className = "DBIndexMap") {
        return dynamic_cast<HDBIndexMap*>(GetOrCreateChild(Inner(), name, HTYPE_MAP, className));
    }
    // A stored record named by its position in the test.
    HObject* Record(const std::string& name) {
        HObject* record = NewObjectOfClass("Object", Inner());
        static_cast<HPersist*>(record->QueryType(HTYPE_PERSIST))->Attach();
        record->SetString("Name", name.c_str());
        return record;
    }
    static std::vector<std::string> Listing(HDBIndexMap* index) {
        std::vector<std::string> names;
        index->SetValue("CanIterate", HValue(1));
        for (HIterator* it = index->GetIterator(); it->HasNext();) {
            names.emplace_back(it->GetNext()->GetValue("Name").GetText());
        }
        return names;
    }
    uint32_t did_ = 0;
};

TEST(IndexOrderTest, CompareIndexValues) {
    const HValue a("a"), upper("C"), one("1"), empty(""), none;
    EXPECT_LT(CompareIndexValues(upper, a), 0);  // texts descend
    // Single bytes compare with letters folded (the key-text order of the
    // value texts): "1" before "a", so "1" after "a" in the stored order.
    EXPECT_GT(CompareIndexValues(one, a), 0);
    EXPECT_LT(CompareIndexValues(a, empty), 0);
    EXPECT_GT(CompareIndexValues(none, a), 0);
    EXPECT_EQ(0, CompareIndexValues(empty, none));
    EXPECT_LT(CompareIndexValues(none, HValue(5)), 0);
    EXPECT_LT(CompareIndexValues(empty, HValue(5)), 0);
    EXPECT_LT(CompareIndexValues(HValue(2), HValue(10)), 0);
}

TEST_F(IndexMapTest, StringAndIntegerOrders) {
    HDBIndexMap* texts = Index("TextIndex");
    const char* keys[] = {"b", "1", "C", "a", ""};
    for (const char* key : keys) ASSERT_EQ(1, texts->Add(HValue(key), Record(key)));
    ASSERT_EQ(1, texts->Add(HValue(), Record("none")));
    EXPECT_EQ((std::vector<std::string>{"none", "", "1", "a", "b", "C"}), Listing(texts));
    EXPECT_EQ(6, texts->GetValue("count").GetInt());

    HDBIndexMap* numbers = Index("NumberIndex");
    for (int key : {2, 9, 10}) {
        ASSERT_EQ(1, numbers->Add(HValue(key), Record(std::to_string(key))));
    }
    ASSERT_EQ(1, numbers->Add(HValue(), Record("none")));
    EXPECT_EQ((std::vector<std::string>{"10", "9", "2", "none"}), Listing(numbers));
    numbers->SetValue("Reverse", HValue(0));
    EXPECT_EQ((std::vector<std::string>{"none", "2", "9", "10"}), Listing(numbers));
}

TEST_F(IndexMapTest, EqualKeysSplitsAndChanges) {
    HDBIndexMap* index = Index();
    HObject* first = Record("first");
    HObject* second = Record("second");
    HObject* third = Record("third");
    for (HObject* record : {first, second, third}) ASSERT_EQ(1, index->Add(HValue(7), record));
    HDBIndexItem* found = index->FindFirst(HValue(7));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(third->GetOID(), found->oid);
    EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), Listing(index));

    // A missing entry is not moved; an equal key is no change.
    EXPECT_EQ(0, index->ChangeKey(HValue(8), first->GetOID(), HValue(9)));
    EXPECT_EQ(1, index->ChangeKey(HValue(7), 999999, HValue(7)));
    EXPECT_EQ(3, index->GetCount());
    EXPECT_EQ(1, index->ChangeKey(HValue(7), first->GetOID(), HValue(1)));
    EXPECT_EQ(3, index->GetCount());
    EXPECT_EQ(1, index->Contains(HValue(1), first->GetOID()));
    EXPECT_EQ(0, index->Contains(HValue(7), first->GetOID()));
    EXPECT_EQ(first, index->LookupItem(HValue(1), first->GetOID()));

    // An unattached record and a record without a stored map are refused.
    HObject* loose = NewObjectOfClass("Object", Inner());
    EXPECT_EQ(0, index->Add(HValue(3), loose));
    EXPECT_EQ(3, index->GetCount());
}

TEST_F(IndexMapTest, SplitAndRemoveAllKeepRecords) {
    HDBIndexMap* index = Index();
    std::vector<uint32_t> oids;
    for (int i = 0; i < 101; ++i) {
        HObject* record = Record("r" + std::to_string(i));
        oids.push_back(record->GetOID());
        ASSERT_EQ(1, index->Add(HValue(i), record));
    }
    CommitRun();
    index = Index();
    ASSERT_TRUE(index->LoadRoot());
    auto* root = index->GetRoot();
    EXPECT_EQ(1, root->GetLevel());
    std::vector<int32_t> sizes;
    for (HPosition p = root->GetItems().GetHeadPosition(); p != nullptr;) {
        auto* child = root->GetChild(root->GetItems().GetNext(p));
        ASSERT_NE(nullptr, child);
        EXPECT_EQ(0, child->GetLevel());
        sizes.push_back(child->GetItems().GetCount());
    }
    EXPECT_EQ((std::vector<int32_t>{50, 51}), sizes);
    EXPECT_EQ(101, index->GetCount());

    index->RemoveAll();
    EXPECT_EQ(0, index->GetCount());
    CommitRun();
    HObject* inner = Inner();
    auto* persist = static_cast<HPersist*>(inner->QueryType(HTYPE_PERSIST));
    for (uint32_t oid : oids) EXPECT_NE(nullptr, persist->GetDatabase()->Load(oid)) << oid;
}

}  // namespace
