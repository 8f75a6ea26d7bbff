// Marks of taken-out, deleted and removed users on a private message: the
// access check, the "removed by all" rule (against a small Python model),
// clearing marks and snapshots, and copying a message into a snapshot.

#include "QorinObject/Message/HMessageMarks.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "system/HQorinException.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
using message_test::RunCommand;
using message_test::Values;

// The tests write the lists of user IDs on a private message directly and check what the mark
// functions make of them. "UIDs" holds the recipients, "OutUIDs" those taken out, "DeleteUIDs" and
// "RemoveUIDs" those who deleted or removed it. One user can stand in several lists at once, and
// many checks are about which list then decides. Access depends on the logged-in user, so Login
// comes before those checks. The removal rule is compared with a separate model run in Python.
class MessageMarksTest : public message_test::MessageTest {
protected:
    // The message joins the private set before its lists are filled. SetList runs even for no
    // recipients, so "UIDs" exists as an empty list, which is not the same as a missing one.
    HObject* NewMessage(uint32_t writer, const std::vector<int32_t>& recipients) {
        HObject* messages = GetMessages(1);
        HObject* message = NewObjectOfClass("Message", messages);
        EXPECT_EQ(AsCollection(messages)->Add(message), 1);
        message->SetInt("UID", static_cast<int32_t>(writer));
        SetList(message, "UIDs", recipients);
        return message;
    }
    // Replaces the whole list and does not append, so a test can move a user between lists step by
    // step. An empty vector leaves an empty list behind, not a missing one.
    static void SetList(HObject* message, const char* name, const std::vector<int32_t>& ids) {
        HVector* list = GetIDList(message, name);
        list->RemoveAll();
        for (int32_t id : ids) list->Add(HValue(id));
    }
    // A failing ASSERT leaves only this helper; the calling test goes on with the previous user.
    void Login(uint32_t user) { ASSERT_TRUE(system_->LoginByPassword(user, HString())); }
};

struct RemovalCase {
    std::vector<int> uids, outs, removed;
};

// Python accepts the trailing comma, so {2, 3} can be written as [2,3,] and an empty vector as [].
std::string PyList(const std::vector<int>& values) {
    std::ostringstream out;
    out << "[";
    for (int x : values) out << x << ",";
    out << "]";
    return out.str();
}

// The counting rule written independently in Python (recipients plus
// taken-out users, plus the writer when he is in neither list), one line
// per case; one interpreter for the whole table.
std::string ModelRemovedByAll(const std::vector<RemovalCase>& cases, int writer) {
    std::string table = "[";
    for (const RemovalCase& c : cases) {
        table += "(" + PyList(c.uids) + "," + PyList(c.outs) + "," + PyList(c.removed) + "),";
    }
    table += "]";
    // The script is handed to the shell in single quotes and so must not contain one itself. For
    // recipients 2, 3, 4 and writer 1 the rule needs 3 + 0 + 1 = 4 removals: three print False,
    // four print True.
    std::string script = "w=" + std::to_string(writer) + "\nfor u,o,r in " + table +
                         ":\n print(len(r)>=len(u)+len(o)+(0 if (w in u or w in o) else 1))";
    return RunCommand("python3 -c '" + script + "'");
}

TEST_F(MessageMarksTest, RemovedByAllFollowsTheModel) {
    const int w = 1;
    const std::vector<RemovalCase> cases = {
        {{2, 3, 4}, {}, {2, 3, 4}},     // writer outside: not yet
        {{2, 3, 4}, {}, {2, 3, 4, 1}},  // the writer removed it too
        {{1, 3, 4}, {}, {1, 3, 4}},     // writer among the recipients
        {{2, 3}, {5}, {2, 3, 1}},       // a taken-out user still counts
        {{2, 3}, {5}, {2, 3, 5, 1}},
        {{2, 3}, {1}, {2, 3, 1}},  // writer taken out of his own
        {{}, {}, {}},
        {{}, {}, {1}},
    };
    std::string ours;
    for (const RemovalCase& c : cases) {
        HObject* message = NewMessage(w, c.uids);
        // Empty lists are not created, so the rule is also tried on messages that have no
        // "OutUIDs" or "RemoveUIDs" at all.
        if (!c.outs.empty()) SetList(message, "OutUIDs", c.outs);
        if (!c.removed.empty()) SetList(message, "RemoveUIDs", c.removed);
        ours += IsMessageRemovedByAll(message) ? "True\n" : "False\n";
    }
    // Both sides hold one True or False line per case, in table order, so the first differing line
    // points to the failing case.
    EXPECT_EQ(ours, ModelRemovedByAll(cases, w));
    HObject* broken = NewMessage(w, {});
    // A missing recipient list is an error for the removal rule, but counts as no recipients for
    // GetRecipientCount.
    broken->RemoveObject("UIDs");
    EXPECT_EQ(CodeOf([&] { IsMessageRemovedByAll(broken); }), 501);
    EXPECT_EQ(GetRecipientCount(broken), 0);
}

TEST_F(MessageMarksTest, AccessByMode) {
    const uint32_t writer = users_[0];
    const int32_t recipient = static_cast<int32_t>(users_[1]);
    const uint32_t outsider = users_[2];
    HObject* message = NewMessage(writer, {recipient});
    // Folds the three ways a check can end into one number: 0 for allowed, -1 for a quiet false,
    // otherwise the code of the exception.
    auto qorinCode = [&](const char* mode) {
        try {
            return CheckMessageAccess(message, mode) ? 0 : -1;
        } catch (const HQorinException& e) {
            return e.GetCode();
        }
    };
    Login(writer);
    EXPECT_EQ(qorinCode("write"), 0);
    Login(users_[1]);
    // The mode is matched without regard to case: "write" and "Write" both pass here, and "DELETE"
    // and "delete" give the same code below.
    EXPECT_EQ(qorinCode("Write"), 0);
    EXPECT_EQ(qorinCode(""), 0);

    // The recipient deleted it: gone.
    SetList(message, "DeleteUIDs", {recipient});
    EXPECT_EQ(qorinCode("Write"), 14802);
    EXPECT_EQ(qorinCode("DELETE"), 14809);
    EXPECT_EQ(qorinCode("confirm"), -1) << "ends quietly";
    // The deletion mark blocks writing, deleting and confirming, but reading stays open to the
    // recipient.
    EXPECT_EQ(qorinCode("read"), 0);

    // Taken out (and also deleted): gone; added again without deletion:
    // allowed.
    SetList(message, "UIDs", {});
    SetList(message, "OutUIDs", {recipient});
    EXPECT_EQ(qorinCode("write"), 14802);
    SetList(message, "DeleteUIDs", {});
    // With the deletion mark lifted, "OutUIDs" alone is still enough to refuse.
    EXPECT_EQ(qorinCode("delete"), 14809) << "taken out";
    SetList(message, "UIDs", {recipient});
    EXPECT_EQ(qorinCode("write"), 0) << "in OutUIDs and UIDs: added again";

    Login(outsider);
    EXPECT_EQ(CodeOf([&] { CheckMessageAccess(message, "read"); }), 10103);
    // The quiet false of "confirm" is for a user who once had the message; an outsider is refused
    // with a code in this mode too.
    EXPECT_EQ(CodeOf([&] { CheckMessageAccess(message, "confirm"); }), 10103);
    EXPECT_EQ(CodeOf([&] { CheckMessageAccess(message, nullptr); }), 0);
    message->RemoveObject("UIDs");
    EXPECT_EQ(CodeOf([&] { CheckMessageAccess(message, "write"); }), 101);
}

TEST_F(MessageMarksTest, DeletionMarksOfTheLoginUser) {
    HObject* message = NewMessage(users_[0], {static_cast<int32_t>(users_[1])});
    Login(users_[1]);
    const int32_t me = static_cast<int32_t>(users_[1]);
    HValue trashTime;
    trashTime.SetTimeStamp(1700000000);
    HValue removeTime;
    removeTime.SetTimeStamp(1700009999);
    // The third argument marks the final removal and the fourth sets or lifts the mark. The user
    // first puts the message in the trash, then removes it, and must still appear once in each
    // list.
    SetMessageDeletedForUser(message, trashTime, false, true);
    SetMessageDeletedForUser(message, removeTime, true, true);
    EXPECT_EQ(Values(GetIDList(message, "DeleteUIDs")), std::vector<int32_t>{me});
    EXPECT_EQ(Values(GetIDList(message, "RemoveUIDs")), std::vector<int32_t>{me});
    EXPECT_EQ(AsRecord(message->GetObject("DeleteTimes"))->GetItem(me).GetInt(), 1700000000)
        << "the time of the trash step stays";
    SetMessageDeletedForUser(message, removeTime, false, false);
    EXPECT_TRUE(GetIDList(message, "DeleteUIDs")->IsEmpty());
    EXPECT_EQ(Values(GetIDList(message, "RemoveUIDs")), std::vector<int32_t>{me})
        << "restoring leaves the removal";
}

TEST_F(MessageMarksTest, TakenOutUsersSnapshotsAndClearing) {
    const int32_t a = static_cast<int32_t>(users_[1]);
    const int32_t b = static_cast<int32_t>(users_[2]);
    HObject* message = NewMessage(users_[0], {});
    message->SetValue("Subject", HValue("before"));
    HRecord* names = AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"));
    // Added as 7 before 3, out of numeric order, so that a copy that sorted its items would be
    // noticed below.
    names->SetItem(7, HValue("Seven"));
    names->SetItem(3, HValue("Three"));
    SetList(message, "OutUIDs", {a, b});
    HValue outTime;
    // One time serves as the "OutTimes" item of both users and as the key of the snapshot, which
    // is how a user leads to the snapshot.
    outTime.SetTimeStamp(1700000000);
    HRecord* outTimes = AsRecord(GetOrCreateChild(message, "OutTimes", HTYPE_RECORD, "Record"));
    outTimes->SetItem(a, outTime);
    outTimes->SetItem(b, outTime);
    HObject* snapshots =
        GetOrCreateChild(message, "DeleteMessages", HTYPE_MAP, "UniqueTimeStampMap");
    HObject* snapshot = NewObjectOfClass("Message", snapshots);
    ASSERT_EQ(AsMap(snapshots)->Add(outTime, snapshot), 1);
    CopyObjectValues(message, snapshot);
    HObject* namesCopy = CopyChildObject(message, "Names", snapshot);
    ASSERT_NE(namesCopy, nullptr);
    EXPECT_EQ(AsRecord(namesCopy)->GetItem(7).GetText(), std::string("Seven"));
    HPosition first = AsRecord(namesCopy)->GetItems().GetHeadPosition();
    EXPECT_EQ(AsRecord(namesCopy)->GetItems().GetNext(first)->id, 7u) << "items in order";
    ASSERT_NE(CopyChildObject(message, "OutUIDs", snapshot), nullptr);
    // Names the users the snapshot is kept for; it may go once this list is empty.
    SetList(snapshot, "OutTargetUIDs", {a, b});
    EXPECT_EQ(CopyChildObject(message, "Missing", snapshot), nullptr);
    // GetIDList creates the list, so this child exists but is empty; copying it gives null just as
    // for a missing child.
    GetIDList(message, "Empty");
    EXPECT_EQ(CopyChildObject(message, "Empty", snapshot), nullptr);
    // Changed after the copy, to show that the snapshot holds its own values.
    message->SetValue("Subject", HValue("after"));
    EXPECT_STREQ(snapshot->GetValue("Subject").GetText(), "before");

    EXPECT_TRUE(IsUserTakenOut(message, a));
    EXPECT_EQ(FindTakenOutSnapshot(message, a), snapshot);
    EXPECT_EQ(FindTakenOutSnapshot(message, users_[0]), nullptr);
    EXPECT_TRUE(HasUserLeftMessage(0, message->GetOID(), a));
    SetList(message, "UIDs", {a});
    // Being a recipient again outweighs the old mark in "OutUIDs", the same rule as in the access
    // check.
    EXPECT_FALSE(HasUserLeftMessage(0, message->GetOID(), a)) << "in UIDs and OutUIDs";
    EXPECT_FALSE(HasUserLeftMessage(0, 999999, a));

    // a comes back: the snapshot stays for b, then goes with b.
    ClearRecipientMarks(message, a);
    EXPECT_EQ(Values(GetIDList(message, "OutUIDs")), std::vector<int32_t>{b});
    EXPECT_TRUE(outTimes->GetItem(a).IsEmpty());
    EXPECT_EQ(AsMap(snapshots)->Lookup(outTime), snapshot);
    // Clearing a takes it out of "OutUIDs", "OutTimes" and the snapshot's own list, and leaves b
    // in each.
    EXPECT_EQ(Values(GetIDList(snapshot, "OutTargetUIDs")), std::vector<int32_t>{b});
    // b is the last user the snapshot was kept for, so the entry leaves the map; the snapshot
    // pointer is not to be used after this.
    ClearRecipientMarks(message, b);
    EXPECT_EQ(AsMap(snapshots)->Lookup(outTime), nullptr);

    // Nothing is created for a message without marks.
    HObject* plain = NewMessage(users_[0], {a});
    ClearRecipientMarks(plain, a);
    EXPECT_EQ(plain->GetObject("OutUIDs"), nullptr);
    EXPECT_EQ(plain->GetObject("DeleteTimes"), nullptr);
}

TEST_F(MessageMarksTest, FirstMemberAtOrBelow) {
    HObject* follows = GetMessageFollows(NewMessage(users_[0], {}));
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i) {
        HObject* follow = NewObjectOfClass("Object", follows);
        AsCollection(follows)->Add(follow);
        ids.push_back(follow->GetOID());
    }
    // The set walks from the highest ID down.
    EXPECT_EQ(FindMemberAtOrBelow(follows, ids[2]), ids[2]);
    // An ID just below the highest gives the next member down, whether or not the IDs follow each
    // other without gaps; below the lowest member the answer is 0.
    EXPECT_EQ(FindMemberAtOrBelow(follows, ids[2] - 1), ids[1]);
    EXPECT_EQ(FindMemberAtOrBelow(follows, ids[0] - 1), 0u);
    EXPECT_EQ(FindMemberAtOrBelow(GetMessageRoot(1), 5), 0u) << "not a collection";
}

}  // namespace
