/*
 * Checks how search text is split into terms, how an object is matched against them, and how the
 * list of search fields is kept. The parse tests run a table of inputs and compare both the term
 * list and the search text left behind, since a text with one term is kept as plain text instead
 * of a list. The match tests share a fixture that sets the text, parses it and then matches, in
 * that order. Fields are chosen by name or by integer item ID, and the last test exercises that
 * container alone.
 */
#include "odb/HSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "odb/HRecord.h"
#include "odb/SearchTestObjects.h"

namespace {

// A list is filled only when two or more terms survive. With one survivor the text itself becomes
// that term, without outer blanks or quotes; with none it stays as typed.
struct ParseCase {
    const char* text;
    std::vector<std::string> terms;  // sorted; empty = no term list
    const char* textAfter;           // the search text after ParseText
};

// GetNext moves the position on, which is why the loop has no step of its own. Sorting keeps the
// tests independent of the order in which the parser stores terms.
std::vector<std::string> SortedTerms(HSearch& search) {
    std::vector<std::string> terms;
    HStringList& list = search.GetTerms();
    for (HPosition p = list.GetHeadPosition(); p != nullptr;)
        terms.emplace_back(list.GetNext(p).GetText());
    std::sort(terms.begin(), terms.end());
    return terms;
}

// For example, x "open drops the unclosed phrase, leaving one term, so the list is empty and the
// text becomes x. In "a b alone nothing survives, and the text keeps its quote.
TEST(HSearchParseText, SplitsAtBlanksAndGroupsQuotedPhrases) {
    const ParseCase cases[] = {
        {"abc", {}, "abc"},
        {"  abc  ", {}, "abc"},
        {" x", {}, "x"},
        {"a b", {"a", "b"}, "a b"},
        {"a   b", {"a", "b"}, "a   b"},
        {"\"a b\" c", {"a b", "c"}, "\"a b\" c"},
        {"\"a b\"", {}, "a b"},
        {"a\"b", {}, "a\"b"},  // a quote inside a word is a byte of it
        {"\"a\"b\" c",
         {"a\"b", "c"},
         "\"a\"b\" c"},          // a quote not before a blank stays in the phrase
        {"\"a b", {}, "\"a b"},  // unclosed phrase dropped, text as typed
        {"\"a b c", {}, "\"a b c"},
        {"x \"open", {}, "x"},
        {"\"\" x", {}, "x"},  // an empty phrase adds nothing
        {"   ", {}, "   "},   // only blanks: searched literally
        {"a\x81\x40"
         "b",
         {"a", "b"},
         "a\x81\x40"
         "b"},  // full-width space separates
        {"\x81\x40"
         "a"
         "\x81\x40",
         {},
         "a"},
        {"\"a b\"\x81\x40"
         "c",
         {"a b", "c"},
         "\"a b\"\x81\x40"
         "c"},
        {"a\tb", {}, "a\tb"},  // a tab is no blank
        // Trail bytes 0x20, 0x22 and 0x40 of double-byte characters never
        // separate, quote or end anything.
        {"x\x83\x20y z", {"x\x83\x20y", "z"}, "x\x83\x20y z"},
        {"\"\x83\x22\" q", {"\x83\x22", "q"}, "\"\x83\x22\" q"},
        {"\x81\x81\x40 z", {"\x81\x81\x40", "z"}, "\x81\x81\x40 z"},
    };
    for (const ParseCase& c : cases) {
        HSearch search;
        search.SetSearchText(c.text);
        search.ParseText();
        std::vector<std::string> expected = c.terms;
        // Strings compare as unsigned bytes, so the term starting with 0x83 sorts after "q"
        // although the table lists it first; without this sort that row would fail.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedTerms(search), expected) << "text: " << c.text;
        EXPECT_STREQ(search.GetSearchText().GetText(), c.textAfter) << "text: " << c.text;
    }
}

TEST(HSearchParseText, ParsingAgainReplacesTheTerms) {
    HSearch search;
    search.SetSearchText("a b c");
    search.ParseText();
    EXPECT_EQ(search.GetTerms().GetCount(), 3);
    search.SetSearchText("d e");
    search.ParseText();
    // Appending instead of replacing would give five terms here.
    EXPECT_EQ(SortedTerms(search), (std::vector<std::string>{"d", "e"}));
}

// Each test gets a new fixture, so fields start out empty. Within one test they accumulate across
// calls to Match, while the text is replaced each time.
class SearchMatchTest : public ::testing::Test {
protected:
    int32_t Match(const char* text, HObject* object) {
        search.SetSearchText(text);
        // The match depends on this step: it builds the term list, or trims a single term into the
        // search text.
        search.ParseText();
        return search.IsMatch(object);
    }
    HSearch search;
};

TEST_F(SearchMatchTest, EveryTermMustOccurInSomeField) {
    FakeObject o;
    o.Set("Title", "Monthly Report").Set("Body", "budget figures");
    search.GetSearchItems().Add(HValue("Title"));
    search.GetSearchItems().Add(HValue("Body"));
    EXPECT_EQ(Match("report budget", &o), 1);  // each term in another field
    EXPECT_EQ(Match("REPORT", &o), 1);         // ASCII case ignored
    EXPECT_EQ(Match("report missing", &o), 0);
    EXPECT_EQ(Match("\"monthly report\"", &o), 1);
    // A phrase must occur as one run of text; both words being present in the title is not enough.
    EXPECT_EQ(Match("\"report monthly\"", &o), 0);
    EXPECT_EQ(Match("", &o), 0);
}

TEST_F(SearchMatchTest, FullWidthLettersMatchOnlyThemselves) {
    FakeObject o;
    o.Set("Name", "\x82\x60\x82\x61");  // full-width A B
    search.GetSearchItems().Add(HValue("Name"));
    EXPECT_EQ(Match("\x82\x60", &o), 1);
    EXPECT_EQ(Match("\x82\x81", &o), 0);  // full-width a
    // The second byte of the full-width B is 0x61, the ASCII letter a. A bytewise search ignoring
    // case would wrongly find "A" there.
    EXPECT_EQ(Match("A", &o), 0);
}

TEST_F(SearchMatchTest, ValuesAreSearchedInTheirTextForm) {
    FakeObject o;
    o.Set("Count", 1234);
    search.GetSearchItems().Add(HValue("Count"));
    // The number is searched as "1234", which contains "23".
    EXPECT_EQ(Match("23", &o), 1);
    EXPECT_EQ(Match("5", &o), 0);
}

TEST_F(SearchMatchTest, AnEmptyValueIsSearchedThroughAVectorOfTheSameName) {
    FakeVector categories({"Sales", "Planning"});
    FakeObject o;
    o.Child("Categories", &categories);
    search.GetSearchItems().Add(HValue("Categories"));
    // The object has no value of this name yet, so the vector is searched, and "plan" is found
    // inside "Planning" with case ignored.
    EXPECT_EQ(Match("plan", &o), 1);
    EXPECT_EQ(Match("hr", &o), 0);
    // A non-empty value hides the vector.
    o.Set("Categories", "none");
    EXPECT_EQ(Match("plan", &o), 0);
}

TEST_F(SearchMatchTest, RecordItemsAreSearchedByID) {
    HRecord record(nullptr);
    record.SetItem(7, HValue("blue whale"));
    record.SetItem(8, HValue(42));
    search.GetSearchItems().Add(HValue(7));
    EXPECT_EQ(Match("WHALE", &record), 1);
    EXPECT_EQ(Match("42", &record), 0);  // item 8 is not a search field
    search.GetSearchItems().Add(HValue(8));
    // One term is found in item 7 and the other in item 8, so terms may be spread over items just
    // as over named fields.
    EXPECT_EQ(Match("whale 42", &record), 1);
    // A non-record object with the same fields never matches by ID.
    FakeObject o;
    EXPECT_EQ(Match("whale", &o), 0);
}

TEST_F(SearchMatchTest, NoFieldsMatchNothing) {
    FakeObject o;
    o.Set("Title", "anything");
    EXPECT_EQ(Match("anything", &o), 0);
    EXPECT_EQ(Match("a b", &o), 0);
}

// The word is present both as a direct value and through a vector, and both names are listed as
// search fields, so a result of 0 shows that listing a hidden name does not expose it. The last
// check shows that the other fields are still searched.
TEST_F(SearchMatchTest, HiddenValuesAreNeverSearched) {
    FakeVector secrets({"hunter2"});
    FakeObject o;
    o.Set("_Password", "hunter2").Child("_Keys", &secrets).Set("Name", "alice");
    search.GetSearchItems().Add(HValue("_Password"));
    search.GetSearchItems().Add(HValue("_Keys"));
    search.GetSearchItems().Add(HValue("Name"));
    EXPECT_EQ(Match("hunter", &o), 0);
    EXPECT_EQ(Match("alice", &o), 1);
}

TEST(HSearchItems, IntegersAreItemIDsAndEverythingElseNames) {
    HSearchItems items;
    EXPECT_NE(items.QueryType(HTYPE_VECTOR), nullptr);
    EXPECT_EQ(items.QueryType(HTYPE_COLLECTION), nullptr);
    EXPECT_EQ(items.Add(HValue(5)), 1);
    EXPECT_EQ(items.Add(HValue("5")), 1);
    EXPECT_EQ(items.Add(HValue("Title")), 1);
    // Three adds were made, but the integer 5 went to the item IDs, leaving "5" and "Title" to be
    // counted.
    EXPECT_EQ(items.GetCount(), 2);  // names only
    EXPECT_FALSE(items.IsEmpty());
    ASSERT_EQ(items.GetItemIDs().GetSize(), 1);
    EXPECT_EQ(items.GetItemIDs()[0], 5u);

    // The value's type picks the list: the string "5" removes the name and leaves item ID 5 in
    // place.
    items.RemoveEqual(HValue("5"));
    EXPECT_EQ(items.GetCount(), 1);
    EXPECT_EQ(items.GetItemIDs().GetSize(), 1);
    items.RemoveEqual(HValue("title"));  // names compare case-sensitively
    EXPECT_EQ(items.GetCount(), 1);
    items.RemoveEqual(HValue(5));
    EXPECT_EQ(items.GetItemIDs().GetSize(), 0);
    items.RemoveEqual(HValue(5));  // absent: nothing

    // With only an item ID left, the vector reads as empty.
    items.Add(HValue(9));
    items.RemoveEqual(HValue("Title"));
    EXPECT_TRUE(items.IsEmpty());
    // Item ID 9 still counts as a field, so code asking whether there is anything to search needs
    // this call and not IsEmpty.
    EXPECT_FALSE(items.HasNoFields());

    HVectorIterator* it = items.GetIterator();
    EXPECT_FALSE(it->HasNext());
    // Reading past the end, by iterator or by index, yields an empty value.
    EXPECT_TRUE(it->GetNext().IsEmpty());
    EXPECT_TRUE(items.GetAt(0).IsEmpty());
}

}  // namespace
