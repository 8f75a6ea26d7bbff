// The in-memory byte iterator: its range, its ends (0 where there is no
// byte) and the empty ranges.

#include "VESKTools/HStringInputIterator.h"

#include <gtest/gtest.h>

namespace {

TEST(StringInputIterator, WalksItsRangeAndAnswersZeroAtTheEnds) {
    HStringInputIterator it;
    it.SetText("ab\0c", 4);
    EXPECT_TRUE(it.IsValid());
    EXPECT_TRUE(it.AtBegin());
    EXPECT_EQ(4, it.GetLength());
    EXPECT_EQ(0, it.PeekPrev());
    EXPECT_EQ('b', it.PeekNext());
    EXPECT_EQ('b', it.Next().Get());
    it.Next();
    EXPECT_TRUE(it.IsValid());  // a NUL inside the range is a byte
    EXPECT_EQ(0, it.Get());
    EXPECT_EQ('c', it.PeekNext());
    it.Next();
    EXPECT_EQ(0, it.PeekNext());  // on the last byte
    it.Next().Next();              // never past the end
    EXPECT_TRUE(it.AtEnd());
    EXPECT_FALSE(it.IsValid());
    EXPECT_EQ(4, it.GetPosition());
    EXPECT_EQ(0, it.Get());
    EXPECT_EQ('c', it.PeekPrev());
    for (int i = 0; i < 6; ++i) it.Prev();  // never before the start
    EXPECT_TRUE(it.AtBegin());
    EXPECT_EQ('a', it.Get());

    it.SetText("xyz");
    EXPECT_EQ(3, it.GetLength());
}

TEST(StringInputIterator, NullOrEmptyTextIsAnEmptyRange) {
    const char* const texts[] = {nullptr, "", "abc"};
    const int lengths[] = {-1, -1, 0};
    for (int i = 0; i < 3; ++i) {
        HStringInputIterator it(texts[i], lengths[i]);
        EXPECT_FALSE(it.IsValid());
        EXPECT_EQ(0, it.GetLength());
        EXPECT_EQ(0, it.Get());
        it.Next().Prev();
        EXPECT_FALSE(it.IsValid());
    }
}

}  // namespace
