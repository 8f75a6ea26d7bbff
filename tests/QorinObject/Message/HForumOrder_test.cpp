// The forum's orders: raising posts, the forum-wide page links against a
// Python model, neighbours, posts of vanished boxes, and moving posts with
// their attachments.

#include "QorinObject/Message/HForumOrder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageSending.h"
#include "server/HMultipart.h"
#include "server/HServer.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// Posts are written under chosen request times, so their newest-first order is known in advance;
// the page links, neighbours, index entries and folders are then compared with values worked out
// by hand or by the Python model. The paging tests build one flag string beside the posts, newest
// first, and give the same flags and page list to the model that the forum was asked about. Boxes
// are closed or removed after their posts are written. A login must be in place for calls that
// check access, and the request time set by the post helper stays in force for later steps.
class ForumOrderTest : public forum_test::ForumTest {
protected:
    // A post written at `time` (the run's request time from then on).
    uint32_t Post(uint32_t gid, uint32_t cid, int32_t time) {
        // PostForumMessage takes no time argument, so the request time has to be set first.
        // Callers pass rising values such as kNow + i, which makes the last post written the
        // newest one.
        EXPECT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(time)).c_str()), 1);
        HProperties args;
        Arg(args, "Subject", "post " + std::to_string(time));
        HMultiPart none;
        return PostForumMessage(args, none, gid, cid);
    }
    // Nobody holds a level on the box: reading (and posting) is denied.
    void DenyRead(HObject* box) {
        HObject* access = GetOrCreateChild(box, "Access", 0, "Access");
        access->SetInt("All", 0);
        // "DenyRead" is not written here; it reads 1 as a result of "All" being 0, and the
        // assertion proves the box is closed before a test counts on it. A fatal failure leaves
        // just this helper, not the calling test.
        ASSERT_EQ(access->GetValue("DenyRead").GetInt(), 1);
    }
    HObject* Category(const char* name) {
        HProperties args;
        Arg(args, "UID", "0");
        return CreateForumCategory(name, args);
    }
    // The model's "previous next" lines for the pages "start:rows ...".
    std::string Model(const std::string& flags, const std::string& pages) {
        // The error output is merged into the result, so a script that fails shows its message in
        // the failed comparison instead of an unexplained empty text. The pages string brings its
        // own leading space before each entry.
        return test_components::CommandOutput(
            "python3 " +
            Quote(message_test::Source() + "/tests/QorinObject/Message/forum_paging_model.py") +
            " " + flags + " " + pages + " 2>&1");
    }
    uint32_t FolderOf(uint32_t fileID) {
        uint32_t folder = 0;
        EXPECT_NE(GetCabinetFileForReader(fileID, &folder, nullptr), nullptr);
        return folder;
    }
};

TEST_F(ForumOrderTest, RaisingNumbersPostsAndStopsAtTheLastIndex) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    const uint32_t post = Post(0, 0, kNow);
    HTarget* root = AsTarget(GetMessageRoot(0));
    EXPECT_EQ(root->GetValue("UpdateIndex").GetInt(), 1);
    HMap* update = AsMap(GetForumUpdateRelation());
    // The update relation is keyed by the number the root's counter handed out, so the first post
    // is filed under 1. Raising it takes number 2 and moves the entry there, leaving key 1 without
    // any post.
    EXPECT_TRUE(update->Contains(HValue(1), post));
    HObject* stored = FindMessage(post, 0);
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000100"), 1);
    RaiseForumPost(stored);
    EXPECT_EQ(root->GetValue("UpdateIndex").GetInt(), 2);
    EXPECT_FALSE(update->ContainsKey(HValue(1)));
    EXPECT_TRUE(update->Contains(HValue(2), post));
    EXPECT_EQ(stored->GetValue("TimeStamp").GetInt(), 1700000100);
    EXPECT_EQ(stored->GetValue("Version").GetInt(), 1700000100);

    // 2147483647 is the largest 32-bit signed integer, so no further number can be handed out. The
    // refusal must come before any change: the post keeps time 1700000100 although the request
    // time is already 1700000200, and it stays filed under 2.
    root->SetValue("UpdateIndex", HValue(2147483647));
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000200"), 1);
    EXPECT_EQ(CodeOf([&] { RaiseForumPost(stored); }), 101);
    EXPECT_EQ(stored->GetValue("TimeStamp").GetInt(), 1700000100);
    EXPECT_TRUE(update->Contains(HValue(2), post));
    const uint32_t rootID = root->GetOID();
    Commit();
    // The check reads the record as saved, not the object in memory: the counter is stored at its
    // last value and has not wrapped to a negative one.
    const std::string record = ReadRecord("forum.odbx", rootID);
    EXPECT_NE(record.find("property UpdateIndex int 2147483647"), std::string::npos) << record;
}

// 25 readable posts and five of a box that denies reading, mixed.
TEST_F(ForumOrderTest, PageLinksFollowTheModel) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    std::string flags;  // newest first, as the page walks
    for (int i = 0; i < 30; ++i) {
        const bool denied = i % 6 == 3;
        Post(denied ? m_groups[1] : 0, 0, kNow + i);
        // Inserting at the front turns the oldest-first loop into a newest-first string. The
        // denied posts are i = 3, 9, 15, 21 and 27, so the last of them ends at position 29 - 27 =
        // 2 and the string starts with 110111110.
        flags.insert(flags.begin(), denied ? '0' : '1');
    }
    // The box is closed after the loop because a closed box refuses new posts as well as readers.
    DenyRead(GetForumBox(m_groups[1], 0));
    // Positions count readable posts, here 0 to 24. A next link exists while start + rows is below
    // 25: 10 + 10 gives 20, but 20 + 10 gives -1. A previous link is start - rows, held at 0 for
    // starts such as 5 or 3. Past the end, 30 - 10 = 20 is still a position in the list, while 50
    // - 10 = 40 is not, so the last full page at 25 - 10 = 15 is expected.
    struct Case {
        int start, rows, previous, next;
    } cases[] = {
        {0, 10, -1, 10}, {10, 10, 0, 20}, {20, 10, 10, -1}, {30, 10, 20, -1},
        {50, 10, 15, -1}, {5, 10, 0, 15}, {24, 1, 23, -1},  {0, 0, -1, -1},
        {0, 30, -1, -1}, {3, 4, 0, 7},
    };
    std::string pages;
    std::string checked;
    std::string unchecked;
    for (const Case& c : cases) {
        // 99 is no expected answer in the table, so an output the call failed to write shows up as
        // a mismatch.
        int32_t previous = 99;
        int32_t next = 99;
        ASSERT_EQ(GetPublicWhatsNewPage(c.start, c.rows, &previous, &next, 1, 0), 1);
        EXPECT_EQ(previous, c.previous) << c.start << "/" << c.rows;
        EXPECT_EQ(next, c.next) << c.start << "/" << c.rows;
        pages += " " + std::to_string(c.start) + ":" + std::to_string(c.rows);
        checked += std::to_string(previous) + " " + std::to_string(next) + "\n";
        // Without the access check the hidden box's posts count too.
        ASSERT_EQ(GetPublicWhatsNewPage(c.start, c.rows, &previous, &next, 0, 0), 1);
        unchecked += std::to_string(previous) + " " + std::to_string(next) + "\n";
    }
    EXPECT_EQ(Model(flags, pages), checked);
    // With all 30 posts counted the answers differ from the table: for start 24 and one row, 24 +
    // 1 = 25 is now a valid next position instead of -1.
    EXPECT_EQ(Model(std::string(30, '1'), pages), unchecked);
    // From the committed file each post is loaded by the walk and unloaded
    // after it; the answers stay the same.
    Commit();
    std::string reread;
    for (const Case& c : cases) {
        int32_t previous = 99;
        int32_t next = 99;
        ASSERT_EQ(GetPublicWhatsNewPage(c.start, c.rows, &previous, &next, 1, 0), 1);
        reread += std::to_string(previous) + " " + std::to_string(next) + "\n";
    }
    EXPECT_EQ(reread, checked);
    Logout();
    int32_t previous = 0;
    int32_t next = 0;
    // The access check needs a reader to check for, so without a login it fails with 10102. The
    // same page without the check is still answered.
    EXPECT_EQ(CodeOf([&] { GetPublicWhatsNewPage(0, 10, &previous, &next, 1, 0); }), 10102);
    EXPECT_EQ(GetPublicWhatsNewPage(0, 10, &previous, &next, 0, 0), 1);
}

// A forum large enough that the walk reads whole boxes instead of loading
// each post (and some posts already in memory): random boxes, some closed,
// random pages, against the same model.
TEST_F(ForumOrderTest, LargeForumPagesFollowTheModel) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a
    // failing mix of boxes and pages comes back on the next run.
    std::mt19937 random(26);
    struct Box {
        uint32_t gid, cid;
        bool denied;
    };
    std::vector<Box> boxes = {{0, 0, false}, {m_groups[0], 0, false}, {m_groups[1], 0, true}};
    for (int c = 0; c < 6; ++c) {
        // The even categories are closed, which with the second group's box makes four closed
        // boxes out of nine. They are merely marked here and closed once the posts are in.
        boxes.push_back({0, Category(("c" + std::to_string(c)).c_str())->GetOID(), c % 2 == 0});
    }
    std::string flags;  // newest first
    std::vector<uint32_t> posts;
    for (int i = 0; i < 400; ++i) {
        const Box& box = boxes[random() % boxes.size()];
        posts.push_back(Post(box.gid, box.cid, kNow + i));
        flags.insert(flags.begin(), box.denied ? '0' : '1');
    }
    for (const Box& box : boxes) {
        if (box.denied) DenyRead(GetForumBox(box.gid, box.cid));
    }
    Commit();
    std::string pages;
    std::vector<std::pair<int, int>> asked;
    for (int q = 0; q < 12; ++q) {
        const int rows = 1 + static_cast<int>(random() % 30);
        // Starts run up to 419 with 400 posts, of which a part is hidden, so some pages can begin
        // past the last readable post and test the previous link there.
        const int start = static_cast<int>(random() % 420);
        asked.push_back({start, rows});
        pages += " " + std::to_string(start) + ":" + std::to_string(rows);
    }
    for (int round = 0; round < 2; ++round) {
        std::string checked;
        for (const auto& [start, rows] : asked) {
            int32_t previous = 99;
            int32_t next = 99;
            ASSERT_EQ(GetPublicWhatsNewPage(start, rows, &previous, &next, 1, 0), 1);
            checked += std::to_string(previous) + " " + std::to_string(next) + "\n";
        }
        // Flags and pages are the same in both rounds, so the answers must not depend on which
        // posts happen to be in memory.
        EXPECT_EQ(checked, Model(flags, pages)) << "round " << round;
        // The second round with a few posts in memory, as a page that
        // showed them leaves them.
        for (int k = 0; k < 40; ++k) ASSERT_NE(FindMessage(posts[random() % posts.size()], 0), nullptr);
    }
}

TEST_F(ForumOrderTest, CategoriesTheReaderMayNotSeeAreNotCounted) {
    HProperties members;
    Arg(members, "UID", std::to_string(UserID(2)));
    // This post is hidden by the category's reader list, not by closed access on the box. The
    // first reader counts one post, so 0 + 1 is past the end and next is -1; user 2 counts two
    // posts and gets next 1.
    const uint32_t closed = CreateForumCategory("Closed", members)->GetOID();
    Post(0, closed, kNow);
    Post(0, 0, kNow + 1);
    int32_t previous = 0;
    int32_t next = 0;
    ASSERT_EQ(GetPublicWhatsNewPage(0, 1, &previous, &next, 1, 0), 1);
    EXPECT_EQ(next, -1);  // only the broadcast post counts for Taro
    Login(2);
    ASSERT_EQ(GetPublicWhatsNewPage(0, 1, &previous, &next, 1, 0), 1);
    EXPECT_EQ(next, 1);
}

TEST_F(ForumOrderTest, VanishedBoxesOnly) {
    HObject* listed = Category("Listed");
    HObject* unlisted = Category("Unlisted");
    Post(0, 0, kNow);                               // broadcast: never
    Post(m_groups[0], 0, kNow + 1);                 // group deleted below: listed
    Post(m_groups[1], 0, kNow + 2);                 // group still there: not
    Post(0, unlisted->GetOID(), kNow + 3);          // unlisted below: listed
    Post(0, listed->GetOID(), kNow + 4);            // listed: not
    // The two boxes vanish in different ways, one category leaving the forum's list and one group
    // leaving "Groups", and both must be recognised. The posts at kNow + 1 and kNow + 3 remain as
    // positions 0 and 1, so the page at 0 links to 1 and the page at 1 links back to 0.
    ASSERT_EQ(AsCollection(GetForumCategoryList())->RemoveMember(unlisted), 1);
    ASSERT_EQ(AsCollection(System().GetObject("Groups"))->RemoveByOID(m_groups[0]), 1);
    int32_t previous = 0;
    int32_t next = 0;
    ASSERT_EQ(GetPublicWhatsNewPage(0, 1, &previous, &next, 0, 1), 1);
    EXPECT_EQ(next, 1);
    ASSERT_EQ(GetPublicWhatsNewPage(1, 1, &previous, &next, 0, 1), 1);
    EXPECT_EQ(next, -1);  // exactly two
    EXPECT_EQ(previous, 0);
}

TEST_F(ForumOrderTest, WhatsNewRefilesUnderTheNewKey) {
    const uint32_t post = Post(0, 0, kNow);
    HObject* stored = FindMessage(post, 0);
    HTarget* box = AsTarget(GetForumBox(0, 0));
    HMap* boxWhatsNew = AsMap(box->GetRelationOfKind("WhatsNew", 4));
    HMap* forumWhatsNew = AsMap(AsTarget(GetMessageRoot(0))->GetRelationOfKind("PublicWhatsNew", 4));
    HValue first, second, third;
    first.SetTimeStamp(kNow);
    second.SetTimeStamp(kNow + 60);
    third.SetTimeStamp(kNow + 120);
    // The post is handed over without its old key, and the entry under kNow must still go from
    // both lists, or the post would be listed twice. The last argument 0 refiles in the box and
    // the forum-wide list; 1 leaves the forum-wide entry where it was, so the two lists may hold
    // different times.
    AddToWhatsNew(stored, second, 0);
    EXPECT_FALSE(boxWhatsNew->Contains(first, post));
    EXPECT_TRUE(boxWhatsNew->Contains(second, post));
    EXPECT_FALSE(forumWhatsNew->Contains(first, post));
    EXPECT_TRUE(forumWhatsNew->Contains(second, post));
    AddToWhatsNew(stored, third, 1);  // the box only
    EXPECT_TRUE(boxWhatsNew->Contains(third, post));
    EXPECT_TRUE(forumWhatsNew->Contains(second, post));
    EXPECT_EQ(box->GetRelationOfKind("WhatsNew", 4)->GetValue("Count").GetInt(), 1);
    // A post filed in no box.
    HObject* loose = NewObjectOfClass("Message", GetMessages(0));
    // The post joins the message collection without passing through PostForumMessage, so there is
    // no box whose list could be refiled, and the call fails with 501.
    ASSERT_EQ(AsCollection(GetMessages(0))->Add(loose), 1);
    EXPECT_EQ(CodeOf([&] { AddToWhatsNew(loose, third, 0); }), 501);
}

TEST_F(ForumOrderTest, NeighboursSkipHiddenBoxes) {
    uint32_t posts[5];
    for (int i = 0; i < 5; ++i) posts[i] = Post(i == 2 ? m_groups[1] : 0, 0, kNow + i);
    DenyRead(GetForumBox(m_groups[1], 0));
    // The outputs are signed because -1 stands for no neighbour, so the unsigned post IDs are
    // converted for the comparison.
    auto id = [&](int i) { return static_cast<int32_t>(posts[i]); };
    // Previous means newer and next means older. From post 3 the walk passes over hidden post 2
    // and gives 1. The hidden post may itself be the starting point and gets its readable
    // neighbours 3 and 1.
    struct Case {
        uint32_t post;
        int32_t previous, next;
    } cases[] = {
        {posts[3], id(4), id(1)},  // newest first: 4 3 [2] 1 0
        {posts[2], id(3), id(1)},
        {posts[4], -1, id(3)},
        {posts[0], id(1), -1},
        {424242, id(0), -1},  // not in the list: the last readable one
    };
    for (const Case& c : cases) {
        int32_t previous = 7;
        int32_t next = 7;
        ASSERT_EQ(GetPublicWhatsNewNeighbours(c.post, &previous, &next, 0), 1);
        EXPECT_EQ(previous, c.previous) << c.post;
        EXPECT_EQ(next, c.next) << c.post;
    }
    int32_t previous = 7;
    int32_t next = 7;
    // With the last argument at 1 the result is 0 and previous keeps its old value, so a caller
    // has to look at the result before using the output.
    EXPECT_EQ(GetPublicWhatsNewNeighbours(posts[3], &previous, &next, 1), 0);
    EXPECT_EQ(previous, 7);
    Logout();
    EXPECT_EQ(CodeOf([&] { GetPublicWhatsNewNeighbours(posts[3], &previous, &next, 0); }),
              10102);
}

TEST_F(ForumOrderTest, MovingAPostTakesItsHiddenAttachments) {
    HProperties args;
    Arg(args, "Subject", "with files");
    HMultiPart uploads;
    const std::string path = DataDirectory() + "/up.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // AttachFile is given the path.
    std::ofstream(path) << "attached";
    HFileItem* upload = uploads.Add("File");
    upload->value.SetCString("a.txt");
    ASSERT_TRUE(upload->AttachFile("text/plain", path.c_str()));
    const uint32_t post = PostForumMessage(args, uploads, 0, 0);
    HObject* stored = FindMessage(post, 0);
    const uint32_t hiddenFile = static_cast<uint32_t>(Values(stored->GetObject("FileIDs")).at(0));
    HObject* broadcast = GetForumBox(0, 0);
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(broadcast)->GetOID());
    // A file of a visible folder named by the post stays where it is.
    HFileItem* visibleUpload = uploads.Add("File");
    visibleUpload->value.SetCString("b.txt");
    ASSERT_TRUE(visibleUpload->AttachFile("text/plain", path.c_str()));
    const uint32_t visibleFile =
        AddCabinetFileFromUpload("shared", "", "", 0, "", visibleUpload, 0, false);
    ASSERT_NE(visibleFile, 0u);
    // The ID is added by hand so that one post names both a hidden and a visible file, and a
    // single move shows the different treatment.
    GetIDList(stored, "FileIDs")->Add(HValue(static_cast<int32_t>(visibleFile)));
    // Both box relations are keyed by the post's MTime. It is read before the move and then looked
    // up in the target, which proves that moving does not give the post a new key.
    const int32_t mtime = stored->GetValue("MTime").GetInt();

    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000900"), 1);
    ASSERT_EQ(MoveForumPost(post, m_groups[0], 0, 1), 1);
    HObject* target = FindForumBox(m_groups[0], 0);
    ASSERT_NE(target, nullptr);
    HValue key;
    key.SetTimeStamp(mtime);
    EXPECT_TRUE(AsMap(AsTarget(target)->GetRelationOfKind("Messages", 4))->Contains(key, post));
    EXPECT_TRUE(AsMap(AsTarget(target)->GetRelationOfKind("WhatsNew", 4))->Contains(key, post));
    EXPECT_EQ(AsTarget(broadcast)->GetRelationOfKind("Messages", 4)->GetValue("Count").GetInt(), 0);
    EXPECT_EQ(FindForumBox(0, 0), broadcast);  // the old box stays
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(target)->GetOID());
    EXPECT_EQ(FolderOf(visibleFile), GetCabinetRoot()->GetOID());
    // A move is no raise: the request time is 1700000900 by now, yet the post keeps its time stamp
    // and its number 1 in the update relation.
    EXPECT_EQ(stored->GetValue("TimeStamp").GetInt(), kNow);
    EXPECT_TRUE(AsMap(GetForumUpdateRelation())->Contains(HValue(1), post));

    EXPECT_EQ(CodeOf([&] { MoveForumPost(post + 1000, 0, 0, 1); }), 501);
    const uint32_t ids[] = {post};
    // The target box comes first here and the posts after it, the reverse of MoveForumPost.
    EXPECT_EQ(MoveForumPosts(0, 0, ids, 1), 1);
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(broadcast)->GetOID());

    HServer server;  // a request by somebody who is not an administrator
    // An installed server makes the call count as a page request, which brings in the
    // administrator check. It has to be taken out again before the moves below, which count as
    // command line, and before the local object ends.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([&] { MoveForumPost(post, m_groups[0], 0, 1); }), 10104);
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(broadcast)->GetOID());

    // The command line is never refused, with or without the skip flag and
    // a login: the hidden attachment goes along each time.
    ASSERT_EQ(MoveForumPost(post, m_groups[0], 0, 0), 1);
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(target)->GetOID());
    Logout();
    ASSERT_EQ(MoveForumPost(post, 0, 0, 0), 1);
    EXPECT_EQ(FolderOf(hiddenFile), GetForumBoxFileFolder(broadcast)->GetOID());
    EXPECT_TRUE(AsMap(AsTarget(broadcast)->GetRelationOfKind("Messages", 4))->Contains(key, post));
}

}  // namespace
