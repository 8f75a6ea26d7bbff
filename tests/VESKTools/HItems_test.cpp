#include "VESKTools/HItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VESKTools/HDWordArray.h"
#include "VESKTools/HPtrList.h"

namespace {

std::string Names(HItems<HProperty>& items) {
    std::string out;
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* p = items.GetNext(pos);
        out += p->name.GetText();
        out += p->value.GetText();
        out += ' ';
    }
    return out;
}

// A sorted list holding a, B, b, c ('B' added before 'b'); values 1-4 tell
// the items apart.
void FillSorted(HProperties& list) {
    const char* names[] = {"a", "B", "b", "c"};
    int n = 1;
    for (const char* name : names) list.Add(name)->value.SetInt(n++);
    list.SetSorted(1);
    list.SetModified(0);
}

TEST(HPropertiesTest, SortedFindReturnsTheFirstOfAnEqualRun) {
    HProperties list;
    FillSorted(list);
    HPosition out = nullptr;
    HProperty* found = list.Find("b", &out);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name.GetText(), "B");
    EXPECT_EQ(list.GetAt(out), found);
    EXPECT_STREQ(list.Find("C", nullptr)->name.GetText(), "c");
    EXPECT_STREQ(list.Find("A", nullptr)->name.GetText(), "a");
}

TEST(HPropertiesTest, SortedAddGoesAfterTheEqualRun) {
    HProperties list;
    FillSorted(list);
    list.Add("B")->value.SetInt(5);
    EXPECT_EQ(Names(list), "a1 B2 b3 B5 c4 ");
    EXPECT_EQ(list.IsModified(), 0);
    list.Add("0")->value.SetInt(6);
    list.Add("z")->value.SetInt(7);
    EXPECT_EQ(Names(list), "06 a1 B2 b3 B5 c4 z7 ");
}

TEST(HPropertiesTest, BisectionMatchesALinearScanOnLongerLists) {
    // Every list length up to 12 and every probe name, against a linear
    // reference over the same name-ordered items.
    for (int n = 0; n <= 12; ++n) {
        HProperties list;
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(std::string(1, static_cast<char>('b' + (i / 2) * 2)));
        for (const std::string& name : names) list.Add(name.c_str());
        list.SetSorted(1);
        list.SetModified(0);
        for (char probe = 'a'; probe <= 'z'; ++probe) {
            const char key[2] = {probe, 0};
            int expect = -1;
            for (int i = 0; i < n; ++i) {
                if (names[i][0] == probe) {
                    expect = i;
                    break;
                }
            }
            HPosition out = reinterpret_cast<HPosition>(1);
            HProperty* found = list.Find(key, &out);
            if (expect < 0) {
                EXPECT_EQ(found, nullptr);
                EXPECT_EQ(out, nullptr);  // the sorted search clears *out
            } else {
                EXPECT_EQ(out, list.GetList().FindIndex(expect)) << n << probe;
            }
            // Insert position: the first item sorting strictly after.
            int after = n;
            for (int i = 0; i < n; ++i) {
                if (names[i][0] > probe) {
                    after = i;
                    break;
                }
            }
            HPosition ins = HProperties::FindInsertPosition(list.GetList(), key);
            EXPECT_EQ(ins, after == n ? nullptr : list.GetList().FindIndex(after)) << n << probe;
        }
    }
}

TEST(HPropertiesTest, UnorderedInsertSwitchesToLinearSearch) {
    HProperties list;
    FillSorted(list);
    HProperty* tail = new HProperty();
    tail->name = "a";
    list.AddTail(tail);
    EXPECT_EQ(list.IsModified(), 1);
    HProperty* head = new HProperty();
    head->name = "b";
    list.AddHead(head);
    HPosition out = reinterpret_cast<HPosition>(1);
    EXPECT_EQ(list.Find("missing", &out), nullptr);
    EXPECT_EQ(out, reinterpret_cast<HPosition>(1));  // left alone by the linear search
    // Unsorted: Add appends.
    list.Add("0");
    EXPECT_STREQ(list.GetAt(list.GetTailPosition())->name.GetText(), "0");
}

TEST(HPropertiesTest, NullPositionInsertsNothing) {
    HProperties list;
    HProperty item;
    EXPECT_EQ(list.InsertBefore(nullptr, &item), nullptr);
    EXPECT_EQ(list.InsertAfter(nullptr, &item), nullptr);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(HPropertiesTest, StoredFormRoundTripsAndReadAppends) {
    HProperties list;
    list.Add("Name")->value.SetChars("abc", -1);
    list.Add("N")->value.SetInt(7);
    // 4 + (4 + 4 + 11) + (4 + 1 + 8)
    EXPECT_EQ(list.GetSize(), 36);
    HDatabaseBuffer buffer;
    buffer.Allocate(list.GetSize());
    list.Write(buffer);
    EXPECT_EQ(buffer.GetUsed(), 36);

    HProperties back;
    back.Add("Kept");
    back.SetSorted(1);
    HDatabaseBuffer in;
    in.Attach(buffer.GetData(), 36);
    back.Read(in);
    EXPECT_EQ(Names(back), "Kept Nameabc N7 ");
    EXPECT_EQ(back.IsModified(), 1);

    HProperties empty;
    EXPECT_EQ(empty.GetSize(), 4);
}

TEST(HPropertiesTest, CorruptCountRaisesBeforeMakingItems) {
    const uint8_t bytes[] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    HDatabaseBuffer in;
    in.Attach(bytes, sizeof bytes);
    HProperties list;
    EXPECT_THROW(list.Read(in), HToolsException);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(HPropertiesTest, PropertyHelpers) {
    HCGIArgs args;
    args.Add("id")->value.SetText("12", 2);
    args.Add("ID")->value.SetText("x", 1);
    args.Add("Id")->value.SetText("7", 1);
    args.Add("other")->value.SetText("3", 1);
    HDWordArray ids;
    GetPropertyIDs("id", args, ids);
    ASSERT_EQ(ids.GetSize(), 2);
    EXPECT_EQ(ids[0], 12u);
    EXPECT_EQ(ids[1], 7u);

    HStringList all;
    GetPropertyStrings("iD", args, all, 0);
    EXPECT_EQ(all.GetCount(), 3);
    HStringList strings;
    GetPropertyStrings("id", args, strings, 1);
    ASSERT_EQ(strings.GetCount(), 1);
    EXPECT_STREQ(strings.GetAt(strings.GetHeadPosition()).GetText(), "x");
    // Repeated names are kept; a look-up finds the first.
    EXPECT_STREQ(args.Find("ID", nullptr)->value.GetText(), "12");
}

// Options read from command-line words: each case starts at the head of the
// words (names; values as the command line gives a bare word: integer 1)
// and tells the answer, the out value's type and text, and the name of the
// argument the position is left on ("" = the end).
TEST(HCGIArgsTest, FindOptionReadsOptionsAndTheirValues) {
    struct Case {
        std::vector<const char*> words;
        const char* option;
        int32_t type;
        bool found;
        int32_t valueType;
        const char* valueText;
        const char* positionOn;
    } cases[] = {
        {{"-e", "30", "-s"}, "-E", 0, true, HValue::TYPE_INT, "30", "-s"},
        {{"-e", "30", "-s"}, "-s", 0, true, HValue::TYPE_EMPTY, "", ""},
        {{"-e", "30", "-s"}, "-x", 0, false, HValue::TYPE_EMPTY, "", ""},
        {{"-l", "-i"}, "-l", 0, true, HValue::TYPE_EMPTY, "", "-i"},
        {{"-n", "abc"}, "-N", 0, true, HValue::TYPE_STRING, "abc", ""},
        {{"-d", "da.2024.1.2"}, "-d", 0, true, HValue::TYPE_DATE, "", ""},
        // The next word's value (a bare word: integer 1) is not a string.
        {{"-e", "30", "-s"}, "-e", HValue::TYPE_STRING, true, HValue::TYPE_EMPTY, "", "30"},
        {{"-e", "30", "-s"}, "-e", HValue::TYPE_INT, true, HValue::TYPE_INT, "30", "-s"},
        // An option that stands last, and a second occurrence further on.
        {{"a", "-q"}, "-q", 0, true, HValue::TYPE_EMPTY, "", ""},
        {{"-v", "-v", "7"}, "-v", 0, true, HValue::TYPE_EMPTY, "", "-v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.words[0]) + " " + c.option);
        HCGIArgs args;
        for (const char* word : c.words) args.Add(word)->value = HValue(1);
        HPosition position = args.GetHeadPosition();
        HValue value("stale");
        EXPECT_EQ(args.FindOption(position, c.option, &value, c.type), c.found);
        EXPECT_EQ(value.GetType(), c.valueType);
        if (c.valueType != HValue::TYPE_DATE) {
            EXPECT_STREQ(value.GetText(), c.valueText);
        }
        EXPECT_STREQ(position == nullptr ? "" : args.GetAt(position)->name.GetText(),
                     c.positionOn);
    }

    // Without an out value nothing after the option is read; a null name
    // finds an argument with an empty name; a null position finds nothing.
    HCGIArgs args;
    for (const char* word : {"-e", "30", ""}) args.Add(word);
    HPosition position = args.GetHeadPosition();
    EXPECT_TRUE(args.FindOption(position, "-e", nullptr, 0));
    EXPECT_STREQ(args.GetAt(position)->name.GetText(), "30");
    EXPECT_TRUE(args.FindOption(position, nullptr, nullptr, 0));
    EXPECT_EQ(position, nullptr);
    EXPECT_FALSE(args.FindOption(position, "-e", nullptr, 0));
}

}  // namespace

namespace {

// The first item whose name CompareNoCase calls equal to name: the plain
// walk that the unsorted look-up must answer as.
HProperty* WalkFind(HProperties& list, const char* name, HPosition* out) {
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        const HPosition here = pos;
        HProperty* item = list.GetNext(pos);
        if (item->name.CompareNoCase(name, -1) == 0) {
            *out = here;
            return item;
        }
    }
    return nullptr;
}

}  // namespace

TEST(HPropertiesTest, UnsortedFindAnswersAsTheCompareWalk) {
    // Names from a small alphabet of ASCII letters in both cases, a digit,
    // Shift_JIS pairs (one with a lower-case letter as its second byte) and
    // a lone lead byte, so that equal lengths, case-only differences, pair
    // bytes and prefixes meet often; some item names hold a NUL inside or
    // are empty.
    const std::vector<std::string> pieces = {"a", "A", "b", "B", "z", "7", "\x82\xa0", "\x82\x61",
                                             "\x82\x41", "\x82"};
    uint32_t seed = 142;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto randomName = [&]() {
        std::string name;
        for (uint32_t k = next(5); k > 0; --k) name += pieces[next(pieces.size())];
        return name;
    };
    for (int round = 0; round < 300; ++round) {
        HProperties list;
        std::vector<std::string> names;
        for (uint32_t k = next(12); k > 0; --k) {
            std::string name = randomName();
            if (next(8) == 0) name.insert(next(static_cast<uint32_t>(name.size()) + 1), 1, '\0');
            list.Add("")->name.AssignChars(name.data(), static_cast<int>(name.size()));
            names.push_back(name);
        }
        for (int probe = 0; probe < 20; ++probe) {
            std::string name = names.empty() || next(3) == 0 ? randomName() : names[next(names.size())];
            // Case flipped in some probes, a NUL cut in others.
            for (char& c : name) {
                if (next(2) == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c ^= 0x20;
            }
            HPosition want = nullptr, got = nullptr;
            HProperty* expected = WalkFind(list, name.c_str(), &want);
            HProperty* found = list.Find(name.c_str(), &got);
            ASSERT_EQ(expected, found) << "round " << round << " name " << name;
            if (expected != nullptr) {
                EXPECT_EQ(want, got);
            }
        }
        HPosition unused = nullptr;
        EXPECT_EQ(WalkFind(list, "", &unused), list.Find(nullptr, nullptr));
    }
}
