// The top page's list of new forum messages over posts and follow-ups made
// through the message module's own operations.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "QorinObject/Message/HMessageFollows.h"
#include "QorinObject/Message/HMessageSending.h"
#include "QorinObject/PersonalTools/HPersonalPublicMessages.h"
#include "server/HMultipart.h"

namespace {

// Checks which forum posts the top-page list shows Hanako, in what order and how many. Post and
// Follow create activity through the message operations, calling Commit first to set the request
// time and the acting user. List then switches to Hanako at kNow, so everything made before counts
// as past, and reads the IDs from a fresh list object.
class PublicTopListTest : public forum_test::ForumTest {
protected:
    static constexpr int32_t kHanako = 1;

    uint32_t Post(int user, uint32_t gid, int32_t time) {
        Commit(time, user);
        HProperties args;
        Arg(args, "Subject", "post " + std::to_string(time));
        Arg(args, "Data", "text");
        Arg(args, "CanFollow", "1");
        HMultiPart none;
        return PostForumMessage(args, none, gid, 0);
    }
    void Follow(int user, uint32_t post, int32_t time) {
        Commit(time, user);
        HProperties args;
        Arg(args, "Data", "follow");
        HMultiPart none;
        // The fatal assertion needs a void function and leaves only this helper; the calling test
        // goes on.
        ASSERT_NE(AddFollow(post, args, none, 0), 0u);
    }
    // Hanako's list at the request time kNow.
    std::vector<uint32_t> List(int32_t rows = -1, bool setRows = false) {
        Commit(kNow, kHanako);
        HPersonalPublicMessages list;
        // Set only on request, because an unset ROWS and a ROWS of 0 give different lists.
        if (setRows) list.SetValue("ROWS", HValue(rows));
        std::vector<uint32_t> ids;
        HIterator* it = list.GetIterator();
        while (it->HasNext()) {
            HObject* post = it->GetNext();
            // A null entry becomes 0 instead of being skipped, so it shows up in the comparison.
            ids.push_back(post != nullptr ? post->GetOID() : 0);
        }
        return ids;
    }
};

TEST_F(PublicTopListTest, ListsUnreadActivityOfOthers) {
    const uint32_t group = m_groups[0];  // Hanako belongs to it
    const uint32_t a = Post(0, 0, kNow - 1000);
    const uint32_t b = Post(0, group, kNow - 900);
    Post(0, 0, kNow - 32 * 86400);  // too old
    Post(kHanako, 0, kNow - 800);   // her own
    const uint32_t e = Post(0, 0, kNow - 700);
    Follow(kHanako, e, kNow - 600);  // her own follow-up hides it
    const uint32_t f = Post(0, 0, kNow - 400);
    Commit(kNow - 300, kHanako);
    // Read at kNow - 300, after the post at kNow - 400, so f stays off the list until the
    // follow-up at kNow - 200.
    MarkForumPostRead(f);  // read after its last activity
    // A group she belongs to and subscribed is one source.
    SubscribeGroup(HValue(static_cast<int32_t>(group)));
    // Group post b appears once although membership and subscription both lead to it.
    EXPECT_EQ(List(10, true), (std::vector<uint32_t>{b, a}));
    HObject* listed = FindMessage(b, 0);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->GetValue("GID").GetInt(), static_cast<int32_t>(group));
    EXPECT_EQ(listed->GetValue("FID").GetInt(), 0);

    // Follow-ups by somebody else list both again; newer posts come first.
    Follow(2, e, kNow - 500);
    Follow(2, f, kNow - 200);
    const uint32_t g = Post(0, 0, kNow - 150);
    const uint32_t h = Post(0, 0, kNow - 100);
    // ROWS set on the list wins over the stored ForumRows: 6 against 3 gives six posts. ROWS below
    // 1 still gives one, while ForumRows 0 gives none.
    struct Case {
        const char* what;
        int32_t forumRows;  // -2: no TopPage value
        int32_t rows;
        bool setRows;
        std::vector<uint32_t> want;
    } cases[] = {
        {"default 5", -2, 0, false, {h, g, f, e, b}},
        {"Rows 2", -2, 2, true, {h, g}},
        {"Rows 0 still one", -2, 0, true, {h}},
        {"Rows -4 still one", -2, -4, true, {h}},
        {"ForumRows 3", 3, 0, false, {h, g, f}},
        {"Rows over ForumRows", 3, 6, true, {h, g, f, e, b, a}},
        {"ForumRows 0", 0, 0, false, {}},
        {"ForumRows 500", 500, 0, false, {h, g, f, e, b, a}},
    };
    for (const Case& c : cases) {
        Commit(kNow, kHanako);
        HObject* top = GetOrCreateChild(Personal(), "TopPage", HTYPE_TARGET, "Object");
        if (c.forumRows == -2) {
            // The value outlives a case, so it has to be removed for the default to apply.
            top->RemoveValue("ForumRows");
        } else {
            top->SetInt("ForumRows", c.forumRows);
        }
        EXPECT_EQ(List(c.rows, c.setRows), c.want) << c.what;
    }
    // Switched off: gone.
    Commit(kNow, kHanako);
    UnsubscribeForumPost(h);
    // The dropped post uses up no row: two rows still bring two posts.
    EXPECT_EQ(List(2, true), (std::vector<uint32_t>{g, f}));
}

TEST_F(PublicTopListTest, NobodyOrNothingGivesAnEmptyList) {
    EXPECT_TRUE(List(5, true).empty());
    Post(0, 0, kNow - 10);
    // User -1 means nobody is logged in; a fresh post exists, so the emptiness comes from the
    // missing user.
    Commit(kNow, -1);
    HPersonalPublicMessages list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.GetIterator()->HasNext());
}

}  // namespace
