#include "VESKTools/HDWordArray.h"

#include <gtest/gtest.h>

#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"

namespace {

TEST(HDWordArray, GrowthRule) {
    HDWordArray a;
    a.SetSize(1000);
    EXPECT_EQ(a.GetCapacity(), 1000);  // a shortfall larger than the step: exactly
    a.SetSize(1008);
    EXPECT_EQ(a.GetCapacity(), 1500);  // then by half the capacity

    HDWordArray b;
    b.SetSize(3);
    EXPECT_EQ(b.GetCapacity(), 8);  // at least 8
    b.SetSize(2000);
    EXPECT_EQ(b.GetCapacity(), 2000);
    b.FreeExtra();
    b.SetSize(3001);
    EXPECT_EQ(b.GetCapacity(), 3001);

    // One at a time: the block moves a number of times that grows with the
    // logarithm of the size, not with the size.
    HDWordArray d;
    int moves = 0;
    const uint32_t* block = nullptr;
    for (int i = 0; i < 20000; ++i) {
        d.Add(static_cast<uint32_t>(i));
        if (d.GetData() != block) ++moves;
        block = d.GetData();
    }
    EXPECT_LE(moves, 30);
    EXPECT_EQ(d[19999], 19999u);
    EXPECT_EQ(d[0], 0u);
}

// The database's list of removed records gains one element per removed
// object: 10^6 removals before one commit took half an hour when every few
// additions copied the whole list. Filled one at a time, the array copies
// each element a bounded number of times (about twice with growth by half).
TEST(HDWordArray, AddingOneAtATimeCopiesEachElementAFewTimes) {
    constexpr int64_t kCount = 1000000;
    HDWordArray a;
    int64_t copied = 0;  // a new capacity may move every element held
    for (int64_t i = 0; i < kCount; ++i) {
        const int64_t size = a.GetSize();
        const int64_t capacity = a.GetCapacity();
        a.Add(static_cast<uint32_t>(i));
        if (a.GetCapacity() != capacity) copied += size;
    }
    ASSERT_EQ(a.GetSize(), kCount);
    EXPECT_EQ(a[kCount - 1], static_cast<uint32_t>(kCount - 1));
    EXPECT_LE(copied, 3 * kCount);
    // The other arrays share the rule.
    HDWordArray d;
    HPtrArray p;
    HStringArray s;
    HValueArray v;
    for (int i = 0; i < 1000; ++i) {
        d.Add(1);
        p.Add(&p);
        s.Add("x");
        v.Add(HValue(i));
    }
    EXPECT_EQ(d.GetCapacity(), 1369);
    for (int32_t capacity : {p.GetCapacity(), s.GetCapacity(), v.GetCapacity()}) {
        EXPECT_EQ(capacity, d.GetCapacity());
    }
}

TEST(HDWordArray, SizeInsertRemoveAndBounds) {
    HDWordArray a;
    for (uint32_t i = 0; i < 8; ++i) a.Add(i);
    a.SetSize(4);
    a.SetSize(6);  // regrown slots are zero, not the old values
    EXPECT_EQ(a[4], 0u);
    EXPECT_EQ(a[5], 0u);

    a.InsertAt(1, 42u, 2);
    EXPECT_EQ(a.GetSize(), 8);
    EXPECT_EQ(a[0], 0u);
    EXPECT_EQ(a[1], 42u);
    EXPECT_EQ(a[2], 42u);
    EXPECT_EQ(a[3], 1u);
    a.InsertAt(10, 9u);  // beyond the end: the gap is zero
    EXPECT_EQ(a.GetSize(), 11);
    EXPECT_EQ(a[8], 0u);
    EXPECT_EQ(a[10], 9u);

    EXPECT_EQ(a.RemoveAt(5, 100), 5);
    EXPECT_EQ(a.RemoveAt(7, 1), 5);
    EXPECT_EQ(a.RemoveAt(0, 0), 5);
    HDWordArray g;
    g.InsertAt(3, 1u, 0);  // no elements, but the gap up to index opens
    EXPECT_EQ(g.GetSize(), 3);
    g.InsertAt(1, 1u, 0);  // inside: nothing
    EXPECT_EQ(g.GetSize(), 3);

    a.InsertAt(0, a);  // itself: nothing
    EXPECT_EQ(a.GetSize(), 5);
    HDWordArray b;
    b.Add(7);
    b.Add(8);
    a.InsertAt(1, b);
    EXPECT_EQ(a[1], 7u);
    EXPECT_EQ(a[2], 8u);
    EXPECT_EQ(a.Find(8), 2);
    EXPECT_EQ(a.Find(12345), -1);

    EXPECT_THROW(a.GetAt(a.GetSize()), HInvalidArgumentException);
    EXPECT_THROW(a.GetAt(-1), HInvalidArgumentException);
    EXPECT_THROW(a.SetSize(-1), HInvalidArgumentException);
    EXPECT_THROW(a.SetAtGrow(-1, 0), HInvalidArgumentException);
    a.SetAtGrow(20, 5);
    EXPECT_EQ(a.GetSize(), 21);
    a.SetSize(0);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetCapacity(), 0);
}

TEST(HDWordArray, AddNumbers) {
    HDWordArray a;
    EXPECT_EQ(a.AddNumbers("1,,0x10,abc,-2,010,5x", ','), 4);
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[0], 1u);
    EXPECT_EQ(a[1], 16u);
    EXPECT_EQ(a[2], 0xFFFFFFFEu);
    EXPECT_EQ(a[3], 8u);  // octal
    EXPECT_EQ(a.AddNumbers(nullptr, ','), 0);
    EXPECT_EQ(a.AddNumbers("", ','), 0);
    // 0x82 0x2C is one double-byte character: its trail byte ',' does not split.
    HStringArray t;
    EXPECT_EQ(t.AddTokens("a\x82,b,c", ','), 2);
    EXPECT_STREQ(t[0].GetText(), "a\x82,b");
    EXPECT_EQ(FindDWord(a.GetData(), a.GetSize(), 16), 1);
}

TEST(HStringArray, TokensSharingAndRelease) {
    HStringArray a;
    EXPECT_EQ(a.AddTokens(",a,,b,", ','), 2);
    EXPECT_STREQ(a[0].GetText(), "a");
    EXPECT_STREQ(a[1].GetText(), "b");

    HString s("payload");
    a.InsertAt(1, s, 3);
    EXPECT_EQ(s.GetRefCount(), 4);  // the inserted copies share the text
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a.RemoveAt(1, 2), 3);
    EXPECT_EQ(s.GetRefCount(), 2);
    a.Add(a[0]);  // an element of the array itself, across a regrowth
    EXPECT_STREQ(a[a.GetSize() - 1].GetText(), "a");
    a.SetAtGrow(10, "text", 2);
    EXPECT_STREQ(a[10].GetText(), "te");
    EXPECT_STREQ(a[9].GetText(), "");
    a.FreeExtra();
    EXPECT_EQ(a.GetCapacity(), a.GetSize());
    EXPECT_STREQ(a[1].GetText(), "payload");
    a.SetSize(0);
    EXPECT_EQ(s.GetRefCount(), 1);
}

TEST(HValueArray, AddValuesParsesTextForms) {
    HValueArray a;
    EXPECT_EQ(a.AddValues("12|da.2024.2.29|word||ts.100", '|'), 4);
    EXPECT_EQ(a[0].GetType(), HValue::TYPE_INT);
    EXPECT_EQ(a[1].GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(a[2].GetType(), HValue::TYPE_STRING);
    EXPECT_EQ(a[3].GetType(), HValue::TYPE_TIMESTAMP);
    a.InsertAt(0, HValue("first"), 2);
    a.RemoveAt(0);
    EXPECT_STREQ(a[0].GetText(), "first");
    EXPECT_EQ(a.GetSize(), 5);
}

// Each piece is parsed on its own: the string piece is "x", not the rest of
// the text. "007" is no integer text, so it stays the string "007" (whose
// number is 7).
TEST(HValueArray, AddValuesParsesEachPieceAlone) {
    HValueArray a;
    ASSERT_EQ(a.AddValues("1,da.2024.1.2,x,,007", ','), 4);
    EXPECT_EQ(a[0].GetType(), HValue::TYPE_INT);
    EXPECT_EQ(a[0].GetInt(), 1);
    ASSERT_EQ(a[1].GetType(), HValue::TYPE_DATE);
    EXPECT_EQ(a[1].GetDate().Compare(HDate(2024, 1, 2)), 0);
    EXPECT_EQ(a[2].GetType(), HValue::TYPE_STRING);
    EXPECT_STREQ(a[2].GetText(), "x");
    EXPECT_EQ(a[3].GetInt(), 7);
    EXPECT_STREQ(a[3].GetText(), "007");
}

class EmptyVector : public HVector, public HVectorIterator {
public:
    HVectorIterator* GetIterator() override { return this; }
    bool HasNext() override { return false; }
    const HValue& GetNext() override { return HValue::Empty; }
};

TEST(HVector, DefaultsDescribeAnEmptyVector) {
    EmptyVector v;
    HVector& vec = v;
    EXPECT_EQ(vec.GetCount(), 0);
    EXPECT_TRUE(vec.IsEmpty());
    EXPECT_EQ(vec.Add(HValue(1)), 0);
    EXPECT_EQ(vec.Find(HValue(1)), -1);
    EXPECT_FALSE(vec.Contains(HValue(1)));
    EXPECT_EQ(&vec.GetAt(5), &HValue::Empty);
    EXPECT_EQ(&vec.ElementAt(-1), &HValue::Empty);
}

class BareVector : public HVector {};

TEST(HVector, AClassOverridingNothingIsEmptyAndHasNoIterator) {
    BareVector v;
    EXPECT_EQ(v.GetCount(), 0);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.Find(HValue(1)), -1);
    EXPECT_EQ(&v.GetAt(0), &HValue::Empty);
    EXPECT_EQ(v.GetIterator(), nullptr);
}

class OneVector : public EmptyVector {
public:
    const HValue& GetAt(int32_t) override { return m_value; }
    HValue m_value{3};
};

TEST(HVector, ElementAtUsesTheOverriddenGetAt) {
    OneVector v;
    EXPECT_EQ(v.ElementAt(0).GetInt(), 3);
}

}  // namespace
