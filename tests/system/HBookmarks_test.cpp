// The suite's bookmarks under the main database's "Bookmark": links from
// request arguments, separators, imported rows, and the arrangement of the
// links into table columns, checked against a Python model.

#include "system/HBookmarks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HPtrList.h"
#include "maillib/PythonOracle.h"
#include "odb/HCollection.h"
#include "system/HQorinException.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

// Runs the bookmark functions against the system that each test's SetUp makes, and reads the
// results back from the stored objects. The helpers build request arguments or imported rows, pass
// them to AddBookmark, ModifyBookmark or ImportBookmark, and then look into the "Links" collection
// by OID or position. Links() follows the stored tree anew at each call, so it sees a "Bookmark"
// made in the middle of a test. Refusals come as thrown codes from adding and modifying but as
// return values from importing. The last two tests check the column order, first by hand and then
// against the Python model.
class BookmarksTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        MakeSystem();
    }
    static void Arg(HCGIArgs& args, const char* name, const char* text) {
        HProperty* item = args.NewItem();
        item->name.AssignChars(name, -1);
        item->value.SetCString(text);
    }
    // Null while "Bookmark" or its "Links" does not exist, which is the state at the start of a
    // test.
    HCollection* Links() {
        HObject* bookmark = GetBookmark();
        HObject* links = bookmark != nullptr ? bookmark->GetObject("Links") : nullptr;
        return links != nullptr ? static_cast<HCollection*>(links->QueryType(HTYPE_COLLECTION)) : nullptr;
    }
    // Needs an existing "Links" collection, since the result of Links() is used unchecked; call it
    // after a successful add.
    HObject* Link(uint32_t oid) { return Links()->Lookup(oid); }
    static std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    // Fields go in the order name, address, memo, and trailing ones may be left off. The result is
    // 0 or the refusal's code.
    static int32_t Import(std::vector<const char*> fields) {
        HStringList row;
        for (const char* field : fields) row.AddTailChars(field);
        return ImportBookmark(row);
    }
    // The values of a value list as integers.
    static std::vector<int32_t> Ints(HObject* list) {
        // The cast is used unchecked, so the arrangement has to return a value list even when it
        // has nothing to arrange.
        auto* values = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        std::vector<int32_t> out;
        for (int32_t i = 0; i < values->GetCount(); ++i) out.push_back(values->GetAt(i).GetInt());
        return out;
    }
    // All links made here share one address. Adding does not merge equal links as importing does:
    // fifty calls with the name "L" give fifty links.
    uint32_t AddLink(const char* name) {
        HCGIArgs args;
        Arg(args, "Name", name);
        Arg(args, "URL", "http://example.jp/");
        return AddBookmark(args);
    }
    // A separator is accepted with its type alone, without the name and address an ordinary link
    // must have.
    uint32_t AddSeparator() {
        HCGIArgs args;
        Arg(args, "LinkType", "separator");
        return AddBookmark(args);
    }
};

TEST_F(BookmarksTest, AddAndModifyLinks) {
    EXPECT_EQ(nullptr, GetBookmark());
    HCGIArgs args;
    Arg(args, "Name", "Portal");
    // The blanks around the address are there to be trimmed; the stored text is compared without
    // them below.
    Arg(args, "URL", "  https://portal.example.jp/  ");
    Arg(args, "Memo", "start here");
    const uint32_t id = AddBookmark(args);
    ASSERT_NE(nullptr, GetBookmark());  // made on first use
    ASSERT_NE(0u, id);
    HObject* link = Link(id);
    EXPECT_EQ("Portal", Text(link, "Name"));
    EXPECT_EQ("https://portal.example.jp/", Text(link, "URL"));
    EXPECT_EQ("start here", Text(link, "Memo"));
    EXPECT_TRUE(link->GetValue("Type").IsEmpty());

    // No "Memo" is passed this time. A modification replaces the whole link, so the earlier memo
    // must become empty instead of staying.
    HCGIArgs changed;
    Arg(changed, "Name", "Portal 2");
    Arg(changed, "URL", "mailto:desk@example.jp");
    EXPECT_EQ(1, ModifyBookmark(id, changed));
    EXPECT_EQ("Portal 2", Text(link, "Name"));
    EXPECT_EQ("mailto:desk@example.jp", Text(link, "URL"));
    EXPECT_TRUE(link->GetValue("Memo").IsEmpty());
    // An OID that no link has: the bookmark exists here, yet the answer is the same 501 as without
    // one.
    EXPECT_EQ(501, CodeOf([&] { ModifyBookmark(id + 1000, changed); }));

    // Refusals: the scheme (character references decoded), blanks.
    const struct {
        const char* name;
        const char* url;
        int32_t code;
    } refused[] = {
        {"x", "javascript:alert(1)", 14005},
        {"x", "javascript&#58;alert(1)", 14005},
        {"x", " data:text/html,x", 14005},
        {"", "http://x/", 10204},
        {" \x81\x40", "http://x/", 10204},
        {"x", "   ", 10204},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        // Built anew for each row, so that no name or address of an earlier row remains among the
        // arguments.
        HCGIArgs bad;
        Arg(bad, "Name", c.name);
        Arg(bad, "URL", c.url);
        EXPECT_EQ(c.code, CodeOf([&] { ModifyBookmark(id, bad); }));
        // A refused address is never stored.
        if (c.code == 14005) {
            EXPECT_EQ("mailto:desk@example.jp", Text(link, "URL"));
        }
    }
}

// Two ways to have nothing to modify: no "Bookmark" at all, and one that lacks its "Links"
// collection. Neither may be made on the fly by a modification.
TEST_F(BookmarksTest, ModifyWithoutBookmarkIs501) {
    HCGIArgs args;
    Arg(args, "Name", "x");
    Arg(args, "URL", "http://x/");
    EXPECT_EQ(501, CodeOf([&] { ModifyBookmark(1, args); }));
    // A "Bookmark" without "Links".
    ASSERT_EQ(1, system_->SetObject("Bookmark", NewObjectInDatabase("Object", "Tamvik")));
    EXPECT_EQ(501, CodeOf([&] { ModifyBookmark(1, args); }));
}

TEST_F(BookmarksTest, SeparatorStoresOnlyItsType) {
    // The type is recognized in any of these spellings, but stored as the request wrote it.
    for (const char* type : {"Separator", "SEPARATOR", "separator"}) {
        HCGIArgs args;
        Arg(args, "LinkType", type);
        Arg(args, "Name", "");
        // An ordinary link with this address would be refused with 14005, and with the empty name
        // above by 10204. The add must succeed because a separator takes neither.
        Arg(args, "URL", "javascript:x");
        Arg(args, "Memo", "memo");
        const uint32_t id = AddBookmark(args);
        HObject* link = Link(id);
        EXPECT_EQ(type, Text(link, "Type"));
        for (const char* name : {"Name", "URL", "Memo"}) EXPECT_TRUE(link->GetValue(name).IsEmpty()) << name;
    }
    // Another link type is an ordinary link, and "Type" is left alone.
    HCGIArgs other;
    Arg(other, "LinkType", "Line");
    Arg(other, "Name", "n");
    Arg(other, "URL", "http://x/");
    EXPECT_TRUE(Link(AddBookmark(other))->GetValue("Type").IsEmpty());
}

TEST_F(BookmarksTest, ImportedRows) {
    EXPECT_EQ(10204, Import({"", "http://a/"}));
    EXPECT_EQ(10204, Import({"A", " "}));
    // A row too short to have an address is refused like one whose address is blank.
    EXPECT_EQ(10204, Import({"A"}));
    EXPECT_EQ(14005, Import({"A", "vbscript:x"}));
    EXPECT_EQ(nullptr, GetBookmark());  // nothing made

    // The address is trimmed before it is stored, so the next row, written without blanks, finds
    // this link.
    EXPECT_EQ(0, Import({"A", " http://a/ ", "first"}));
    ASSERT_EQ(1, Links()->GetCount());
    EXPECT_EQ(0, Import({"A", "http://a/", "again"}));  // the same row updates
    ASSERT_EQ(1, Links()->GetCount());
    HObject* first = Links()->GetHead();
    EXPECT_EQ("http://a/", Text(first, "URL"));
    EXPECT_EQ("again", Text(first, "Memo"));
    // The name is the same and the address differs just in the case of one letter, which is enough
    // for a second link. It goes to the tail and leaves the first link's memo alone.
    EXPECT_EQ(0, Import({"A", "http://A/"}));  // another address (case counts) adds
    ASSERT_EQ(2, Links()->GetCount());
    EXPECT_TRUE(Links()->GetTail()->GetValue("Memo").IsEmpty());
    EXPECT_EQ("again", Text(first, "Memo"));
    // A stored address with blanks around it still matches.
    first->SetString("URL", "  http://a/ ");
    EXPECT_EQ(0, Import({"A", "http://a/", "third"}));
    EXPECT_EQ(2, Links()->GetCount());
    EXPECT_EQ("third", Text(first, "Memo"));
    // The match also rewrites the stored address in its trimmed form.
    EXPECT_EQ("http://a/", Text(first, "URL"));
}

// Seven links in three columns: 7 mod 3 = 1, so the first column holds three links and the others
// two: 1 2 3, 4 5 and 6 7. Read row by row this gives 1 4 6, 2 5 7, 3.
TEST_F(BookmarksTest, ArrangeSevenLinksInThreeColumns) {
    EXPECT_TRUE(Ints(ArrangeBookmarkColumns(3)).empty());  // no "Bookmark" yet
    std::vector<int32_t> links;
    for (int32_t i = 1; i <= 7; ++i) {
        // Separators stand before the third and sixth link. Their IDs are not kept in the list, as
        // they must neither appear in the result nor take up a place in a column.
        if (i == 3 || i == 6) AddSeparator();
        links.push_back(static_cast<int32_t>(AddLink(("L" + std::to_string(i)).c_str())));
    }
    HObject* result = ArrangeBookmarkColumns(3);
    EXPECT_EQ(0u, result->GetOID());  // attached to nothing
    EXPECT_EQ((std::vector<int32_t>{links[0], links[3], links[5], links[1], links[4], links[6], links[2]}),
              Ints(result));
    EXPECT_EQ(HValue::TYPE_INT, static_cast<HVector*>(result->QueryType(HTYPE_VECTOR))->GetAt(0).GetType());
    // A column count below 1 counts as 1: list order.
    EXPECT_EQ(links, Ints(ArrangeBookmarkColumns(0)));
}

// A table of C columns filled top to bottom, the first N mod C columns one
// longer, read row by row: the link numbers in reading order.
const char kArrangeModel[] = R"PY(
import sys
for line in open(sys.argv[1]).read().split("\n"):
    if not line: continue
    n, c = map(int, line.split())
    q, r = divmod(n, c)
    cols, start = [], 0
    for k in range(c):
        size = q + 1 if k < r else q
        cols.append(list(range(start, start + size))); start += size
    out = [col[row] for row in range(q + 1) for col in cols if row < len(col)]
    print(n, c, " ".join(map(str, out)))
)PY";

TEST_F(BookmarksTest, ArrangeAgreesWithModelForManySizes) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    std::vector<int32_t> links;
    std::ostringstream input, ours;
    // The bookmark grows by one link per round instead of being rebuilt, so round n arranges the n
    // links added so far.
    for (int32_t n = 0; n <= 50; ++n) {
        if (n > 0) {
            links.push_back(static_cast<int32_t>(AddLink("L")));
            if (n % 4 == 0) AddSeparator();
        }
        for (int32_t c = 1; c <= 8; ++c) {
            input << n << " " << c << "\n";
            // The blank after the column count is written even when no link follows, as Python's
            // print does before an empty string; otherwise the lines for n = 0 would differ.
            ours << n << " " << c << " ";
            std::string line;
            for (int32_t id : Ints(ArrangeBookmarkColumns(c))) {
                // IDs become positions counted from 0, the model's numbering. An ID that is no
                // link, such as a separator's, gives n, which the model never prints, so the
                // comparison fails.
                const auto at = std::find(links.begin(), links.end(), id);
                line += (line.empty() ? "" : " ") + std::to_string(at - links.begin());
            }
            ours << line << "\n";
        }
    }
    bool ok = false;
    const std::string expected = oracle::RunPython(kArrangeModel, input.str(), &ok);
    ASSERT_TRUE(ok);
    // Compared line by line, so that a failure names the size.
    std::istringstream want(expected), got(ours.str());
    std::string wantLine, gotLine;
    int32_t lines = 0;
    while (std::getline(want, wantLine)) {
        ASSERT_TRUE(static_cast<bool>(std::getline(got, gotLine)));
        ASSERT_EQ(wantLine, gotLine);
        ++lines;
    }
    // Sizes 0 to 50 with 1 to 8 columns make 408 lines. Without this count a model that printed
    // nothing would pass, because the loop above would not run.
    EXPECT_EQ(51 * 8, lines);
}

}  // namespace
