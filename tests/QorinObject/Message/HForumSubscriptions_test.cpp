// Forum subscriptions, read marks, box access and category deletion: who
// follows which post, as a table of the cases that decide it.

#include "QorinObject/Message/HForumSubscriptions.h"

#include <gtest/gtest.h>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HMessageContents.h"
#include "server/HServer.h"
#include "system/HRecordStamps.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// Whether a user follows a post is decided from his groups, the category's readers, his
// subscription lists and his record of switched-off posts; these tests set up such states and
// compare the answers and the stored lists. The box is passed to the question as group and
// category IDs, so this post ID needs no stored post behind it. The subscription calls act for the
// logged-in user, while the question names its user, so the right login has to come before a
// change. Read marks, box access with its attachment folder, and category deletion are checked
// separately.
constexpr uint32_t kPost = 4242;

class ForumSubscriptionsTest : public forum_test::ForumTest {
protected:
    HObject* NewCategory(const char* name, const std::vector<std::string>& members) {
        HProperties args;
        // Readers are sent as repeated "UID" arguments. User and group IDs may be mixed, and "0"
        // opens the category to everyone.
        for (const std::string& member : members) Arg(args, "UID", member);
        return CreateForumCategory(name, args);
    }
    // The rights of an access child: "All" and each ID, as the list reads.
    std::string Rights(HObject* container) {
        HProperties rights;
        SetArgsFromAccess(container, nullptr, &rights);
        std::string out;
        // GetNext returns the current entry and moves the position on, which becomes null after
        // the last one. The result is text such as "All=0 ", in which the tests search for single
        // rights.
        for (HPosition pos = rights.GetHeadPosition(); pos != nullptr;) {
            HProperty* right = rights.GetNext(pos);
            out += std::string(right->name.GetText()) + "=" +
                   std::to_string(right->value.GetInt()) + " ";
        }
        return out;
    }
};

TEST_F(ForumSubscriptionsTest, WhoFollowsAPost) {
    const uint32_t member = UserID(1);  // in the first group, has "Groups"
    const uint32_t noGroups = UserID(0);
    const uint32_t ours = m_groups[0];
    const uint32_t theirs = m_groups[1];
    HObject* closed = NewCategory("Closed", {std::to_string(UserID(2))});
    HObject* open = NewCategory("Open", {"0"});
    HObject* unlisted = NewCategory("Gone", {std::to_string(UserID(2))});
    ASSERT_EQ(AsCollection(GetForumCategoryList())->RemoveMember(unlisted), 1);
    const uint32_t closedID = closed->GetOID();
    const uint32_t openID = open->GetOID();
    const uint32_t unlistedID = unlisted->GetOID();
    // Without this Commit the Abort at the start of the first case would throw the three
    // categories away.
    Commit();  // each case below starts from this state

    struct Case {
        const char* what;
        uint32_t user;
        uint32_t gid;
        uint32_t cid;
        std::function<void()> before;
        int32_t follows;
    };
    // A post switched off is not followed, even by a group member or in an unlisted category.
    // Otherwise a group post is followed by members, by subscribers and by users without a
    // "Groups" relation. A category post is followed by its readers and subscribers, and by
    // everyone once the category is unlisted, although "Gone" named just user 2 as reader.
    const std::vector<Case> cases = {
        {"member of the group", member, ours, 0, [] {}, 1},
        {"not a member", member, theirs, 0, [] {}, 0},
        {"not a member, subscribed", member, theirs, 0,
         [&] { SubscribeGroup(HValue(static_cast<int32_t>(theirs))); }, 1},
        {"subscribed twice, unsubscribed once", member, theirs, 0,
         [&] {
             // One UnsubscribeGroup has to remove both entries. Taking out the first match alone
             // would leave the other, and the answer would still be 1.
             SubscribeGroup(HValue(static_cast<int32_t>(theirs)));
             SubscribeGroup(HValue(static_cast<int32_t>(theirs)));
             UnsubscribeGroup(HValue(static_cast<int32_t>(theirs)));
         },
         0},
        {"member, post switched off", member, ours, 0, [] { UnsubscribeForumPost(kPost); }, 0},
        {"switched off and on again", member, ours, 0,
         [] {
             UnsubscribeForumPost(kPost);
             ResubscribeForumPost(kPost);
         },
         1},
        {"no Groups relation: every group", noGroups, theirs, 0, [] {}, 1},
        {"category he may not read", member, 0, closedID, [] {}, 0},
        {"that category subscribed", member, 0, closedID,
         [&] { SubscribeCategory(HValue(static_cast<int32_t>(closedID))); }, 1},
        {"subscriptions set as a list", member, 0, closedID,
         [&] {
             const uint32_t ids[] = {openID, closedID};
             SetSubscribedCategories(ids, 2);
         },
         1},
        {"category open to everyone", member, 0, openID, [] {}, 1},
        {"unlisted category: everyone", member, 0, unlistedID, [] {}, 1},
        {"unlisted, switched off", member, 0, unlistedID, [] { UnsubscribeForumPost(kPost); }, 0},
        {"broadcast box", member, 0, 0, [] {}, 1},
        {"unknown user", 999999, 0, 0, [] {}, 0},
    };
    for (const Case& c : cases) {
        // Abort drops what the previous case changed and logs in the user whose lists the case is
        // about to change. The unknown user cannot log in, so user 0 is logged in while the
        // question is asked about 999999.
        Abort(kNow, static_cast<int>(c.user == member ? 1 : 0));
        c.before();
        EXPECT_EQ(IsForumPostSubscribed(kPost, c.gid, c.cid, c.user), c.follows) << c.what;
    }

    // The lists as stored.
    Abort(kNow, 1);
    SubscribeGroup(HValue(7));
    SubscribeGroup(HValue(7));
    SubscribeGroup(HValue(8));
    HObject* forum = System().GetObject("Personal")->GetObject("Forum");
    // Subscribing does not look for an existing entry, so 7 is stored twice; unsubscribing clears
    // both and leaves 8.
    EXPECT_EQ(Values(forum->GetObject("SubscribeGroups")), (std::vector<int32_t>{7, 7, 8}));
    UnsubscribeGroup(HValue(7));
    EXPECT_EQ(Values(forum->GetObject("SubscribeGroups")), std::vector<int32_t>{8});
    const uint32_t ids[] = {3, 1, 2};
    SetSubscribedGroups(ids, 3);
    // Setting the list replaces the former 8 and keeps the given order, without sorting.
    EXPECT_EQ(Values(forum->GetObject("SubscribeGroups")), (std::vector<int32_t>{3, 1, 2}));
    SubscribeCategory(HValue(5));
    UnsubscribeCategory(HValue(5));
    EXPECT_EQ(Values(forum->GetObject("SubscribeCategories")), std::vector<int32_t>{});
}

// Answers are gathered once per request and must follow every change made
// later in the same request: to the user's lists, his groups, a category's
// readers, and after the personal data was unloaded.
TEST_F(ForumSubscriptionsTest, AnswersFollowChangesInTheSameRequest) {
    const uint32_t member = UserID(1);
    const uint32_t theirs = m_groups[1];
    Abort(kNow, 1);
    const uint32_t closedID = NewCategory("Closed", {std::to_string(UserID(2))})->GetOID();
    UnsubscribeForumPost(kPost + 1);
    Commit(kNow, 1);
    auto asks = [&](uint32_t post, uint32_t gid, uint32_t cid) {
        return IsForumPostSubscribed(post, gid, cid, member);
    };
    // These first questions matter: they make the answers be gathered before anything changes, so
    // that a stale one would be noticed below.
    ASSERT_EQ(asks(kPost, theirs, 0), 0);
    ASSERT_EQ(asks(kPost, 0, closedID), 0);
    ASSERT_EQ(asks(kPost + 1, m_groups[0], 0), 0);
    SubscribeGroup(HValue(static_cast<int32_t>(theirs)));
    EXPECT_EQ(asks(kPost, theirs, 0), 1);
    UnsubscribeForumPost(kPost);
    EXPECT_EQ(asks(kPost, theirs, 0), 0);
    ResubscribeForumPost(kPost);
    EXPECT_EQ(asks(kPost, theirs, 0), 1);
    // C++ has no arrays of length zero, so one element stands here; the count 0 passed below is
    // what empties the list.
    const uint32_t none[] = {0};
    SetSubscribedGroups(none, 0);
    EXPECT_EQ(asks(kPost, theirs, 0), 0);
    // He joins the group.
    HObject* group = AsCollection(System().GetObject("Groups"))->Lookup(theirs);
    ASSERT_NE(group, nullptr);
    // The membership is added directly to the relation, past the subscription calls, and the next
    // answer must still take it into account.
    AsCollection(GetOrCreateRelation(group, "Users", 3, "Groups", "Relation"))
        ->Add(AsCollection(System().GetObject("Users"))->Lookup(member));
    EXPECT_EQ(asks(kPost, theirs, 0), 1);
    // The category is opened to him.
    HProperties readers;
    Arg(readers, "UID", std::to_string(member));
    // The new reader list lets him follow the category without a subscription of his own.
    SetCategoryMembers(GetForumCategory(closedID), readers);
    EXPECT_EQ(asks(kPost, 0, closedID), 1);
    // The switched-off record is read again after the run unloaded it.
    Commit(kNow, 1);
    EXPECT_EQ(asks(kPost + 1, m_groups[0], 0), 0);
    // The record is unloaded by hand in the middle of the request. The post switched off must
    // still answer 0, and the neighbouring ID with 1 shows that the record was really consulted
    // and not everything refused.
    AsRecord(System().GetObject("Personal")->GetObject("Forum")->GetObject("Unsubscribe"))
        ->Unload();
    EXPECT_EQ(asks(kPost + 1, m_groups[0], 0), 0);
    EXPECT_EQ(asks(kPost + 2, m_groups[0], 0), 1);
}

TEST_F(ForumSubscriptionsTest, ReadMarksTakeTheRequestTime) {
    MarkForumPostRead(kPost);
    Commit(kNow + 60);
    auto* marks = static_cast<HRecord*>(GetForumReadMarks()->QueryType(HTYPE_RECORD));
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(marks->GetItem(kPost).GetInt(), kNow);
    MarkForumPostRead(kPost);
    // A second mark replaces the first, so the record holds the latest reading time, and a post
    // that was not marked has an empty item.
    EXPECT_EQ(marks->GetItem(kPost).GetInt(), kNow + 60);
    EXPECT_TRUE(marks->GetItem(kPost + 1).IsEmpty());
}

TEST_F(ForumSubscriptionsTest, BoxAccessAndItsAttachmentFolder) {
    // A box without an attachment folder: only its own access changes.
    HProperties closedToAll;
    Arg(closedToAll, "All", "0");
    // Rights are sent with the user's ID as the argument name and the level as its value.
    Arg(closedToAll, std::to_string(UserID(1)).c_str(), "100");
    Arg(closedToAll, std::to_string(UserID(2)).c_str(), "0");
    EXPECT_EQ(SetGroupForumAccess(m_groups[0], closedToAll), 1);
    HObject* box = GetForumBox(m_groups[0], 0);
    // Setting access on the box must not create an attachment folder as a side effect.
    EXPECT_EQ(FindHiddenFolder("Forum", box->GetOID()), nullptr);
    const std::string boxRights = Rights(box);
    EXPECT_NE(boxRights.find("All=0"), std::string::npos) << boxRights;

    // With a folder: whoever may read the box may read its files; a closed
    // box keeps its files closed ("All" stays 0, not 10).
    HObject* category = NewCategory("Files", {"0"});
    HObject* categoryBox = GetForumBox(0, category->GetOID());
    // The folder is fetched before access is set, which is what makes this the case with a folder;
    // the rights must then reach the box and the folder.
    HTarget* folder = GetForumBoxFileFolder(categoryBox);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(SetForumAccess(0, category->GetOID(), closedToAll), 1);
    const std::string folderRights = Rights(folder);
    EXPECT_NE(folderRights.find("All=0"), std::string::npos) << folderRights;
    // Reading rights on the box become level 10 on the folder: 100 for user 1 turns into 10, while
    // 0 for user 2 stays 0.
    EXPECT_NE(folderRights.find(std::to_string(UserID(1)) + "=10"), std::string::npos)
        << folderRights;
    EXPECT_NE(folderRights.find(std::to_string(UserID(2)) + "=0"), std::string::npos)
        << folderRights;
    HProperties openToAll;
    Arg(openToAll, "All", "100");
    SetForumAccess(0, category->GetOID(), openToAll);
    EXPECT_NE(Rights(folder).find("All=10"), std::string::npos) << Rights(folder);

    EXPECT_EQ(CodeOf([&] { SetForumAccess(0, category->GetOID() + 1000, openToAll); }), 14814);
    // From a page only an administrator sets access or deletes categories.
    HServer server;
    // With a server installed the same calls count as page requests and are refused with 10104,
    // though they passed above. The pointer refers to a local object and must be cleared before
    // the test ends.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([&] { SetGroupForumAccess(m_groups[0], openToAll); }), 10104);
    EXPECT_EQ(CodeOf([&] { SetForumAccess(0, category->GetOID(), openToAll); }), 10104);
    EXPECT_EQ(CodeOf([&] { DeleteForumCategory(category->GetOID()); }), 10104);
    HServerContext::Instance().SetServer(nullptr);
}

TEST_F(ForumSubscriptionsTest, DeletingACategoryUnlistsIt) {
    HObject* category =
        NewCategory("Old", {"0", std::to_string(m_groups[0]), std::to_string(UserID(2))});
    const uint32_t cid = category->GetOID();
    ASSERT_TRUE(IsForumCategoryListed(cid));
    EXPECT_EQ(DeleteForumCategory(cid), 1);
    EXPECT_FALSE(IsForumCategoryListed(cid));
    EXPECT_EQ(FindForumBox(0, cid), category) << "kept with its posts";
    EXPECT_TRUE(Values(category->GetObject("Members")).empty());
    EXPECT_TRUE(Values(category->GetObject("Groups")).empty());
    HCollection* users = AsCollection(AsTarget(category)->GetRelationOfKind("Users", 3));
    // A relation that is not there counts as empty, so either form is accepted after the deletion.
    EXPECT_TRUE(users == nullptr || users->GetCount() == 0);
    HCollection* linked =
        AsCollection(AsTarget(GetMessageUser(UserID(2), 0))->GetRelationOfKind("Categories", 3));
    EXPECT_TRUE(linked == nullptr || linked->GetCount() == 0) << "the back links go too";
    EXPECT_EQ(CodeOf([&] { DeleteForumCategory(cid + 1000); }), 14814);
    // FindForumBox still reaches the unlisted category, as checked above, while GetForumBox
    // refuses it with the same code that deleting an unknown category gives.
    EXPECT_EQ(CodeOf([&] { GetForumBox(0, cid); }), 14814);
}

}  // namespace
