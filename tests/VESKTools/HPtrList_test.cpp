/*
 * Exercises the pointer, string and value lists through their position handles, where a null
 * position marks the end of a walk. Two helpers serve the string list tests: one flattens a list
 * so its order can be compared with a vector, the other walks the links both ways against the
 * count and the tail. Sorting is checked against small hand-written rows and then against the
 * standard library's stable sort on generated keys.
 */
#include "VESKTools/HPtrList.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>

#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

namespace {

std::vector<std::string> Items(const HStringList& list) {
    std::vector<std::string> out;
    for (HPosition p = list.GetHeadPosition(); p;) out.push_back(list.GetNext(p).GetText());
    return out;
}

// The last position seen before the forward walk runs out must be the tail. The backward walk
// counts again, since a broken previous link would not show in the forward walk.
void ExpectLinksConsistent(const HStringList& list) {
    int32_t n = 0;
    HPosition last = nullptr;
    for (HPosition p = list.GetHeadPosition(); p;) {
        last = p;
        list.GetNext(p);
        ++n;
    }
    EXPECT_EQ(n, list.GetCount());
    EXPECT_EQ(last, list.GetTailPosition());
    n = 0;
    for (HPosition p = list.GetTailPosition(); p;) {
        list.GetPrev(p);
        ++n;
    }
    EXPECT_EQ(n, list.GetCount());
}

TEST(HPtrList, PositionsInsertRemoveAndFind) {
    int a = 1, b = 2, c = 3;
    HPtrList list;
    HPosition pb = list.AddTail(&b);
    list.AddHead(&a);
    HPosition pc = list.InsertAfter(pb, &c);
    EXPECT_EQ(list.GetTailPosition(), pc);
    EXPECT_EQ(list.InsertBefore(nullptr, &a), nullptr);
    EXPECT_EQ(list.InsertAfter(nullptr, &a), nullptr);
    ASSERT_EQ(list.GetCount(), 3);

    HPosition p = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(p), &a);
    EXPECT_EQ(p, pb);  // get-next moves the position on

    // Find never answers startAfter itself.
    list.AddTail(&b);
    // The list is now a, b, c, b, so searching after pb passes c and reaches the new tail, while a
    // search without a start gives the first b.
    HPosition second = list.Find(&b, pb);
    EXPECT_NE(second, pb);
    EXPECT_EQ(second, list.GetTailPosition());
    EXPECT_EQ(list.Find(&b), pb);

    // A negative index is clamped to the head, but an index equal to the count gives null rather
    // than the tail.
    EXPECT_EQ(list.FindIndex(-3), list.GetHeadPosition());
    EXPECT_EQ(list.FindIndex(list.GetCount()), nullptr);
    EXPECT_EQ(list.FindIndex(1), pb);
    EXPECT_TRUE(list.ContainsPosition(pc));
    EXPECT_FALSE(list.ContainsPosition(nullptr));

    list.RemoveAt(list.GetHeadPosition());
    EXPECT_EQ(list.GetHeadPosition(), pb);
    EXPECT_THROW(list.RemoveAt(nullptr), HInvalidArgumentException);
    // GetNext changes the position it is given, so it needs a variable and not a bare nullptr.
    HPosition none = nullptr;
    EXPECT_THROW(list.GetNext(none), HInvalidArgumentException);
    EXPECT_THROW(list.GetAt(nullptr), HInvalidArgumentException);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
}

TEST(HStringList, CharsFormsAndNullPositions) {
    HStringList list;
    list.AddTailChars("x");
    // Null positions differ from HPtrList here: inserting after null appends, while there both
    // inserts return null.
    EXPECT_NE(list.InsertAfterChars(nullptr, "abc", 2), nullptr);  // appends "ab"
    EXPECT_EQ(list.InsertBeforeChars(nullptr, "abc", 2), nullptr);  // nothing
    list.AddHeadChars("hello", 2);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"he", "x", "ab"}));
    EXPECT_NE(list.FindChars("ab"), nullptr);
    EXPECT_EQ(list.FindChars("AB"), nullptr);
    EXPECT_EQ(list.Find(HString("x")), list.FindIndex(1));

    HString shared("shared text");
    list.AddTail(shared);
    // One reference is held by the local string and one by the list's element.
    EXPECT_EQ(shared.GetRefCount(), 2);  // a shared copy, not a new buffer

    HStringList other;
    other.Append(&list);
    EXPECT_EQ(Items(other), Items(list));
    EXPECT_THROW(other.Append(&other), HInvalidArgumentException);
    EXPECT_THROW(other.Append(nullptr), HInvalidArgumentException);
    // Run after the two refused appends, so it also shows that they left the links and count
    // intact.
    ExpectLinksConsistent(other);
}

struct SortCase {
    std::vector<const char*> input;
    bool ascending;
    bool noCase;
    std::vector<std::string> expected;
};

TEST(HStringList, SortIsStableInBothDirections) {
    // Ignoring case, b, A, a, B has two ties, and each pair keeps its input order: A, a, b, B.
    // With case, capitals sort before lower case letters, giving A, B, a, b ascending and b, a, B,
    // A descending.
    const SortCase cases[] = {
        {{"b", "A", "a", "B"}, true, true, {"A", "a", "b", "B"}},
        {{"b", "A", "a", "B"}, false, false, {"b", "a", "B", "A"}},
        {{"b", "A", "a", "B"}, true, false, {"A", "B", "a", "b"}},
        {{"c", "b", "a"}, true, false, {"a", "b", "c"}},
        {{}, true, false, {}},
        {{"only"}, false, true, {"only"}},
    };
    for (const SortCase& c : cases) {
        HStringList list;
        for (const char* s : c.input) list.AddTailChars(s);
        list.Sort(c.ascending, c.noCase);
        EXPECT_EQ(Items(list), c.expected);
        ExpectLinksConsistent(list);
    }
}

TEST(HStringList, SortMatchesStableSortOnManyKeys) {
    // Reference: std::stable_sort with the same case-insensitive order; keys
    // differing only in case are equal, so their order shows stability.
    HStringList keys;
    std::vector<std::string> expect;
    // A fixed seed gives the same keys on each run, and unsigned arithmetic lets the
    // multiplication wrap safely.
    unsigned seed = 7;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245 + 12345;
        // Seven letters in two cases allow only 14 distinct keys among 500, so ties are plentiful.
        std::string key(1, static_cast<char>('a' + (seed >> 16) % 7));
        if ((seed >> 8) & 1) key[0] = static_cast<char>(key[0] - 32);
        keys.AddTailChars(key.c_str());
        expect.push_back(key);
    }
    keys.Sort(true, true);
    std::stable_sort(expect.begin(), expect.end(), [](const std::string& x, const std::string& y) {
        return strcasecmp(x.c_str(), y.c_str()) < 0;
    });
    EXPECT_EQ(Items(keys), expect);
    ExpectLinksConsistent(keys);
}

TEST(HValueList, CopiesValuesAndFindsByTypeAndContent) {
    HValueList list;
    HValue text("7");
    HValue seven(7);
    list.AddTail(text);
    HPosition p7 = list.AddTail(seven);
    list.AddHead(HValue(1));
    // The list holds 1, text 7 and number 7, so a search that compared only the text form would
    // stop at index 1.
    EXPECT_EQ(list.Find(seven), p7);  // "7" as text is a different value
    EXPECT_EQ(list.Find(HValue("7")), list.FindIndex(1));
    EXPECT_EQ(list.InsertBefore(nullptr, seven), nullptr);
    // Changing the original after it was added must not reach the list's element.
    text.SetCString("changed");
    HPosition p = list.FindIndex(1);
    EXPECT_STREQ(list.GetAt(p).GetText(), "7");
    list.RemoveAt(p);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_THROW(list.RemoveAt(nullptr), HInvalidArgumentException);
}

}  // namespace
