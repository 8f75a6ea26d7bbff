// The login user's top-page layout and the shared top lists' lifetime, run
// through the module test driver.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HPersonalPrivateMessages.h"
#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"
#include "QorinObject/PersonalTools/HPersonalTopPage.h"
#include "QorinObject/PersonalTools/PersonalToolsTestSupport.h"
#include "VESKTools/HDWordArray.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "server/HObjectPath.h"
#include "system/HTopPageLayout.h"

namespace {

using Column = std::vector<std::string>;

// Covers the login user's own top-page layout and the top lists shared within the process. Layout
// tests add, move, arrange and remove entries through the personal functions and then read the
// columns back from the stored objects. The shared lists outlive a single test, so they are reset
// both before and after one. SetUp prepares the data directory with no run open, then sets the
// database kind and request time and logs in the first user.
class PersonalTopPageTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        AbortRun();
        personal_tools_test::AddMainConfig(DataDirectory());
        personal_tools_test::AddMainRootObject(DataDirectory(), "Tamvik");
        ResetTopLists();
        System().SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
        ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000000"), 1);
        Login(0);
    }
    void TearDown() override {
        // Reset while the base fixture is still up, so no list carries objects of this test into
        // the next.
        ResetTopLists();
        ModuleTest::TearDown();
    }
    // The column's entries as "Type[/hidden]#ID".
    std::vector<uint32_t> IDs(const char* column) {
        std::vector<uint32_t> ids;
        HObject* layout = Personal()->GetObject("TopPage")->GetObject("Layout");
        HCollection* list = AsCollection(layout->GetObject(column));
        HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) ids.push_back(it->GetNext()->GetOID());
        return ids;
    }
    // Takes the layout as an argument so that the system default can be read the same way. An
    // entry reads as its type, then "/hidden" if hidden, then its title if it has one: "Link"
    // titled "Links" gives "Link/Links".
    std::vector<std::string> Types(HObject* layout, const char* column) {
        std::vector<std::string> types;
        HCollection* list = AsCollection(layout->GetObject(column));
        HIterator* it = list != nullptr ? list->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext()) {
            HObject* entry = it->GetNext();
            std::string text = entry->GetValue("Type").GetText();
            if (entry->GetValue("IsHidden").GetInt() != 0) text += "/hidden";
            if (!entry->GetValue("Title").IsEmpty()) text += "/" + std::string(entry->GetValue("Title").GetText());
            types.push_back(text);
        }
        return types;
    }
};

TEST_F(PersonalTopPageTest, LayoutOperationsAndTheirEdgeCases) {
    // Nothing is made before the Layout exists; every type counts as used.
    EXPECT_EQ(personal::AddLayoutItem("Left", "Schedule", true), 0u);
    EXPECT_EQ(Personal()->GetObject("TopPage"), nullptr);
    EXPECT_TRUE(personal::IsLayoutTypeUsed("Anything"));
    // Positions count from 1, so 0 means not found.
    EXPECT_EQ(personal::GetLayoutItemPosition(1), 0);
    // This call makes the Layout, which AddLayoutItem refuses to do by itself.
    personal::GetTopPageLayout();
    EXPECT_FALSE(personal::IsLayoutTypeUsed("Schedule"));

    const uint32_t top = personal::AddLayoutItem("Top", "Notify", false);
    const uint32_t a = personal::AddLayoutItem("Left", "schedule", true);
    const uint32_t b = personal::AddLayoutItem("Left", "ToDo", true);
    const uint32_t c = personal::AddLayoutItem("Left", "Link", false);
    const uint32_t d = personal::AddLayoutItem("Middle", "MyFolder", false);
    const uint32_t e = personal::AddLayoutItem("Right", "Where", false);
    HObject* layout = Personal()->GetObject("TopPage")->GetObject("Layout");
    EXPECT_EQ(Types(layout, "Left"), (Column{"schedule/hidden", "ToDo", "Link"}));
    EXPECT_TRUE(personal::IsLayoutTypeUsed("SCHEDULE"));
    EXPECT_EQ(personal::AddLayoutItem(nullptr, "ToDo", false), 0u);
    EXPECT_EQ(personal::AddLayoutItem("Left", nullptr, false), 0u);

    struct Case {
        const char* what;
        int32_t answer;
        int32_t got;
    };
    std::vector<Case> cases;
    // The moves run here, while the table is filled, and each works on the layout left by the ones
    // before; only the answers are compared later. Reordering these lines changes the result.
    cases.push_back({"same column in another case", 1, personal::MoveLayoutItem("left", a, "Left")});
    cases.push_back({"column outside the table", 0, personal::MoveLayoutItem("Left", a, "Bottom")});
    cases.push_back({"not in the source", 0, personal::MoveLayoutItem("Middle", a, "Right")});
    cases.push_back({"null name", 0, personal::MoveLayoutItem(nullptr, a, "Right")});
    cases.push_back({"move to Right", 1, personal::MoveLayoutItem("Left", c, "Right")});
    // A position past the end means the last place, so Left goes from a, b to b, a.
    cases.push_back({"position past the end", 1, personal::MoveLayoutItemTo(a, "left", 99)});
    cases.push_back({"position 1", 1, personal::MoveLayoutItemTo(e, "Right", 1)});
    cases.push_back({"position 0", 0, personal::MoveLayoutItemTo(e, "Right", 0)});
    cases.push_back({"unknown column", 0, personal::MoveLayoutItemTo(e, "Bottom", 1)});
    cases.push_back({"unknown ID", 0, personal::MoveLayoutItemTo(424242, "Left", 1)});
    cases.push_back({"ID 0", 0, personal::MoveLayoutItemTo(0, "Left", 1)});
    for (const Case& k : cases) EXPECT_EQ(k.got, k.answer) << k.what;
    // The refused moves must not have made a column of that name.
    EXPECT_EQ(layout->GetObject("Bottom"), nullptr);
    EXPECT_EQ(IDs("Left"), (std::vector<uint32_t>{b, a}));
    EXPECT_EQ(IDs("Right"), (std::vector<uint32_t>{e, c}));
    EXPECT_EQ(personal::GetLayoutItemPosition(c), 2);
    EXPECT_STREQ(personal::FindLayoutColumn(d), "Middle");
    EXPECT_EQ(personal::FindLayoutItem(d)->GetOID(), d);
    EXPECT_EQ(personal::FindLayoutColumn(424242), nullptr);

    // Arrange: "Top" stays, named IDs go to the end in array order, IDs of
    // other lower columns move over, unknown IDs are ignored.
    HDWordArray left, middle, right;
    left.Add(c);
    left.Add(top);
    left.Add(b);
    middle.Add(424242);
    right.Add(d);
    personal::ArrangeLayout(&left, &middle, &right);
    EXPECT_EQ(IDs("Top"), std::vector<uint32_t>{top});
    EXPECT_EQ(IDs("Left"), (std::vector<uint32_t>{a, c, b}));
    EXPECT_EQ(IDs("Middle"), std::vector<uint32_t>{});
    EXPECT_EQ(IDs("Right"), (std::vector<uint32_t>{e, d}));

    EXPECT_EQ(personal::RemoveLayoutItem("Left", c), 1);
    EXPECT_EQ(personal::RemoveLayoutItem("Left", c), 0);
    EXPECT_EQ(IDs("Left"), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(personal::RemoveTopPageLayout(), 1);
    // With the layout removed, adding answers 0 again, as at the start.
    EXPECT_EQ(personal::AddLayoutItem("Left", "ToDo", false), 0u);
}

TEST_F(PersonalTopPageTest, ResetCopiesTheSystemDefaultWithNewIDs) {
    // The system's default, made through its own operations.
    ::AddLayoutItem("Top", "Notify", false);
    ::AddLayoutItem("Left", "Schedule", true);
    // The leading colons pick the functions for the system default; those in the personal
    // namespace work on the login user's layout.
    const uint32_t link = ::AddLayoutItem("Left", "Link", false);
    ::AddLayoutItem("Right", "ToDo", false);
    HObject* defaults = GetDefaultTopPageLayout();
    AsCollection(defaults->GetObject("Left"))->Lookup(link)->SetString("Title", "Links");
    personal::GetTopPageLayout();
    // An entry the default lacks. The reset must drop it, or the Middle columns would differ.
    personal::AddLayoutItem("Middle", "Where", false);

    personal::ResetTopPageLayout();
    HObject* layout = Personal()->GetObject("TopPage")->GetObject("Layout");
    for (const char* column : {"Top", "Left", "Middle", "Right"}) {
        EXPECT_EQ(Types(layout, column), Types(defaults, column)) << column;
    }
    EXPECT_EQ(Types(layout, "Left"), (Column{"Schedule/hidden", "Link/Links"}));
    // The copied entries are objects of their own, so they must not share the default's ID.
    for (uint32_t id : IDs("Left")) EXPECT_NE(id, link);
    // Later changes of the default do not reach the copy.
    AsCollection(defaults->GetObject("Left"))->Lookup(link)->SetString("Title", "Changed");
    EXPECT_EQ(Types(layout, "Left"), (Column{"Schedule/hidden", "Link/Links"}));
    // Reads the layout again in a new run, which needs the same preparation as in SetUp, to show
    // that the copy was stored.
    CommitRun();
    System().SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000000"), 1);
    Login(0);
    layout = Personal()->GetObject("TopPage")->GetObject("Layout");
    EXPECT_EQ(Types(layout, "Right"), Column{"ToDo"});
}

TEST_F(PersonalTopPageTest, SharedListsBelongToOneRequest) {
    EXPECT_EQ(SetPrivateTopListRows(3), 3);
    EXPECT_EQ(SetPublicTopListRows(2), 2);
    // Fetching the list builds it with the row limit set beforehand. The pointer stays the same
    // later on, so it can be used to watch the rebuilds.
    HPersonalPrivateMessages* mine = GetPrivateTopList();
    EXPECT_TRUE(mine->IsBuilt());
    EXPECT_EQ(mine->GetRowLimit(), 3);
    EXPECT_EQ(GetPublicTopList()->GetRowLimit(), 2);
    // Another login user in the same process gets a list built for him.
    Login(1);
    // The limit of 0 makes the rebuilt list empty whatever messages this user has.
    mine->SetRowLimit(0);
    EXPECT_EQ(GetPrivateTopList(), mine);
    EXPECT_EQ(mine->GetCount(), 0);
    // Another request time rebuilds it for the same user.
    mine->SetRowLimit(5);
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000001"), 1);
    GetPrivateTopList();
    // A rebuild keeps the row limit; only the reset below puts it back to -1, which stands for not
    // set.
    EXPECT_EQ(mine->GetRowLimit(), 5);
    ResetTopLists();
    EXPECT_FALSE(mine->IsBuilt());
    EXPECT_EQ(mine->GetRowLimit(), -1);
    // The limit of 2 set at the start is gone too, so the reset covers both lists.
    EXPECT_EQ(GetPublicTopList()->GetRowLimit(), -1);
}

}  // namespace
