// Forum categories and boxes: member lists, the read test, finding and
// making boxes, and posts left in boxes whose group or category is gone.

#include "QorinObject/Message/HForumBoxes.h"

#include <gtest/gtest.h>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumOrder.h"
#include "QorinObject/Message/HMessageSending.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "system/HQorinException.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// Creates forum categories from form-like arguments and checks who is linked to them, who may read
// them and which box a pair of group and category IDs leads to. A category keeps its member list
// itself, and the users' forum entries link back to it, so tests look at both sides. Being in the
// category list is a separate state: taking a category out leaves the object in place, and several
// tests rely on that difference. The tests run as user 0 unless they pass another user ID.
class ForumBoxesTest : public forum_test::ForumTest {
protected:
    // Each member becomes its own "UID" argument, in the given order and as text, so a test can
    // also pass repeats and values that are not numbers.
    HObject* NewCategory(const char* name, const std::vector<std::string>& members) {
        HProperties args;
        for (const std::string& member : members) Arg(args, "UID", member);
        return CreateForumCategory(name, args);
    }
    // The categories the user's forum entry links (its "Categories").
    std::vector<uint32_t> LinkedCategories(uint32_t userID) {
        std::vector<uint32_t> out;
        HTarget* entry = AsTarget(GetMessageUser(userID, 0));
        HCollection* linked = AsCollection(entry->GetRelationOfKind("Categories", 3));
        // A missing relation counts as no links, so callers can compare with an empty list.
        if (linked == nullptr) return out;
        HIterator* walk = linked->GetIterator();
        while (walk != nullptr && walk->HasNext()) out.push_back(walk->GetNext()->GetOID());
        return out;
    }
    // Takes the category out of "CategoryList", as deleting one does.
    void Unlist(HObject* category) {
        // A failed assertion here leaves just this helper; the calling test goes on.
        ASSERT_EQ(AsCollection(GetForumCategoryList())->RemoveMember(category), 1);
    }
};

TEST_F(ForumBoxesTest, MembersPutEveryoneFirstAndMirrorUserLinks) {
    const uint32_t group = m_groups[0];
    const uint32_t stranger = 999999;  // known neither as user nor as group
    // Traced through: the two zeros move to the front and are both kept, "text" is left out, and
    // the rest stay in order, including the negative number. "Groups" then holds the zeros and the
    // one known group.
    HObject* category = NewCategory(
        "News", {"0", std::to_string(group), "0", std::to_string(UserID(2)),
                 std::to_string(stranger), "text", "-5"});
    const int32_t g = static_cast<int32_t>(group);
    EXPECT_EQ(Values(category->GetObject("Members")),
              (std::vector<int32_t>{0, 0, g, static_cast<int32_t>(UserID(2)), 999999, -5}));
    EXPECT_EQ(Values(category->GetObject("Groups")), (std::vector<int32_t>{0, 0, g}));
    EXPECT_EQ(category->GetValue("CID").GetDWord(), category->GetOID());
    EXPECT_STREQ(category->GetValue("Name").GetText(), "News");
    EXPECT_EQ(category->GetValue("UID").GetDWord(), UserID(0));
    EXPECT_STREQ(category->GetValue("Creator").GetText(), "Taro");
    EXPECT_EQ(category->GetValue("CTime").GetInt(), kNow);
    EXPECT_EQ(category->GetValue("MTime").GetInt(), kNow);
    // A number the system does not know as a group is taken as a user.
    EXPECT_EQ(LinkedCategories(stranger), std::vector<uint32_t>{category->GetOID()});
    EXPECT_EQ(LinkedCategories(UserID(2)), std::vector<uint32_t>{category->GetOID()});
    // Three links fit the members that are neither 0 nor a known group: user 2, 999999 and -5.
    EXPECT_EQ(AsCollection(AsTarget(category)->GetRelationOfKind("Users", 3))->GetCount(), 3);
    EXPECT_TRUE(IsForumCategoryListed(category->GetOID()));

    // Changing the members drops the old links on both sides.
    HProperties change;
    Arg(change, "Name", "Notices");
    // The lower-case name must work like "UID". The new list replaces the old one and is not added
    // to it.
    Arg(change, "uid", std::to_string(UserID(1)));
    // A later clock separates the two stamps: "MTime" must move to it while "CTime" keeps the time
    // of creation.
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000500"), 1);
    ModifyForumCategory(category->GetOID(), change);
    EXPECT_STREQ(category->GetValue("Name").GetText(), "Notices");
    EXPECT_EQ(Values(category->GetObject("Groups")), std::vector<int32_t>{});
    EXPECT_TRUE(LinkedCategories(stranger).empty());
    EXPECT_EQ(LinkedCategories(UserID(1)), std::vector<uint32_t>{category->GetOID()});
    EXPECT_EQ(category->GetValue("MTime").GetInt(), 1700000500);
    EXPECT_EQ(category->GetValue("CTime").GetInt(), kNow);

    // The ID is taken before the commit, and the category is fetched anew through it afterwards
    // instead of using the old pointer.
    const uint32_t cid = category->GetOID();
    Commit();
    HObject* reloaded = GetForumCategory(cid);
    EXPECT_STREQ(reloaded->GetValue("Name").GetText(), "Notices");
}

TEST_F(ForumBoxesTest, ChecksOfCategoryChanges) {
    HObject* category = NewCategory("News", {"0"});
    const uint32_t cid = category->GetOID();
    // An empty name is refused even though a valid member is given, and a missing name below gets
    // the same code.
    HProperties empty;
    Arg(empty, "Name", "");
    Arg(empty, "UID", std::to_string(UserID(1)));
    EXPECT_EQ(CodeOf([&] { ModifyForumCategory(cid, empty); }), 10204);
    HProperties none;
    EXPECT_EQ(CodeOf([&] { ModifyForumCategory(cid, none); }), 10204);
    EXPECT_STREQ(category->GetValue("Name").GetText(), "News");
    // User 1 from the refused change must not have reached the list, so the name has to be checked
    // before the members are touched.
    EXPECT_EQ(Values(category->GetObject("Members")), std::vector<int32_t>{0});
    HProperties named;
    Arg(named, "Name", "x");
    // An ID of 0 has its own code, 14805; a nonzero ID that matches no category gives 14814.
    EXPECT_EQ(CodeOf([&] { ModifyForumCategory(0, named); }), 14805);
    EXPECT_EQ(CodeOf([&] { GetForumCategory(0); }), 14805);
    EXPECT_EQ(CodeOf([&] { ModifyForumCategory(cid + 1000, named); }), 14814);

    // From a page only an administrator changes categories.
    HServer server;  // not run: a request, not the command line
    // With a server set, the calls count as page requests, and user 0, who could change categories
    // until now, is refused.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([&] { ModifyForumCategory(cid, named); }), 10104);
    EXPECT_EQ(CodeOf([&] { NewCategory("Other", {"0"}); }), 10104);
    // The server is a local object, so the shared context must drop its pointer before the test
    // ends. CodeOf hands the error back as a number, so this line is still reached after the
    // refusals.
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_STREQ(category->GetValue("Name").GetText(), "News");
    EXPECT_EQ(AsCollection(GetForumCategoryList())->GetCount(), 1);
}

TEST_F(ForumBoxesTest, WhoMayReadACategory) {
    const uint32_t open = NewCategory("Open", {"0"})->GetOID();
    const uint32_t byGroup = NewCategory("Group", {std::to_string(m_groups[0])})->GetOID();
    const uint32_t byUser = NewCategory("User", {std::to_string(UserID(2))})->GetOID();
    // This category is open to everyone through member 0, so once it is unlisted a refusal can
    // only come from its missing place in the list.
    HObject* gone = NewCategory("Gone", {"0"});
    Unlist(gone);
    struct Case {
        uint32_t cid;
        uint32_t user;
        bool readable;
    } cases[] = {
        {open, UserID(0), true},      {open, 424242, true},  // everyone, even unknown
        {byGroup, UserID(1), true},   {byGroup, UserID(0), false},
        {byUser, UserID(2), true},    {byUser, UserID(1), false},
        {gone->GetOID(), UserID(0), false},  // unlisted: nobody
        {byUser + 5000, UserID(2), false},
    };
    // User 1 passes the group category through membership in the group, while user 0 fails
    // although he created it: creating a category gives no right to read it.
    for (const Case& c : cases) {
        EXPECT_EQ(CanUserReadCategory(c.cid, c.user), c.readable) << c.cid << " " << c.user;
    }
}

TEST_F(ForumBoxesTest, FindingAndMakingBoxes) {
    EXPECT_EQ(GetForumCategoryList(), nullptr);
    EXPECT_EQ(FindForumBox(0, 0), nullptr);
    EXPECT_EQ(CodeOf([] { GetForumBox(0, 77); }), 14814);  // no "Categories" yet
    // The Get call makes the box on first use, and the Find call before it made nothing. Later
    // calls must return the same object and not a second box.
    HObject* broadcast = GetForumBox(0, 0);
    EXPECT_EQ(FindForumBox(0, 0), broadcast);
    EXPECT_EQ(GetForumBox(0, 0), broadcast);

    HObject* category = NewCategory("News", {"0"});
    const uint32_t cid = category->GetOID();
    // For a category no separate box is made; the category object is the box.
    EXPECT_EQ(GetForumBox(0, cid), category);
    EXPECT_EQ(FindForumBox(0, cid), category);
    // GID wins over CID.
    EXPECT_EQ(FindForumBox(m_groups[0], 0), nullptr);
    // Both IDs are given and the group decides: the box carries the group's ID and is found again
    // with any category ID, even 99.
    HObject* groupBox = GetForumBox(m_groups[0], cid);
    EXPECT_EQ(groupBox->GetValue("GID").GetDWord(), m_groups[0]);
    EXPECT_EQ(GetForumBox(m_groups[0], 0), groupBox);
    EXPECT_EQ(FindForumBox(m_groups[0], 99), groupBox);

    // Once unlisted, the category is refused by the Get calls, but FindForumBox still returns it.
    // Code that needs a listed category cannot rely on Find alone.
    Unlist(category);
    EXPECT_EQ(CodeOf([&] { GetForumBox(0, cid); }), 14814);
    EXPECT_EQ(CodeOf([&] { GetForumCategory(cid); }), 14814);
    EXPECT_EQ(FindForumBox(0, cid), category);
    EXPECT_FALSE(IsForumCategoryListed(cid));
}

TEST_F(ForumBoxesTest, OrphanedPostsOfGoneGroupsAndCategories) {
    EXPECT_FALSE(HasOrphanedForumPosts());
    HMultiPart uploads;
    HProperties args;
    Arg(args, "Subject", "hello");
    // One post goes to each kind of box: a group's, a category's and the broadcast box. None of
    // them is an orphan while its group or category exists.
    PostForumMessage(args, uploads, m_groups[0], 0);
    HObject* category = NewCategory("News", {"0"});
    PostForumMessage(args, uploads, 0, category->GetOID());
    PostForumMessage(args, uploads, 0, 0);
    EXPECT_FALSE(HasOrphanedForumPosts());
    // A category taken out of the list with its posts still there.
    Unlist(category);
    EXPECT_TRUE(HasOrphanedForumPosts());
    // Listing the category again clears the result, so the answer follows the current list and is
    // not remembered from the earlier call.
    AsCollection(GetForumCategoryList())->Add(category);
    EXPECT_FALSE(HasOrphanedForumPosts());
    // The group removed from the system.
    ASSERT_EQ(AsCollection(System().GetObject("Groups"))->RemoveByOID(m_groups[0]), 1);
    // The category is listed again by now, so this result comes from the post in the removed
    // group's box.
    EXPECT_TRUE(HasOrphanedForumPosts());
}

}  // namespace
