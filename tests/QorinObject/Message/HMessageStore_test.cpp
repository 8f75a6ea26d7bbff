// The message store: which database each accessor reaches, the per-user
// lists that changes and deletions update, and committing or closing the
// Message and Forum databases on their own.

#include "QorinObject/Message/HMessageStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "odb/HPersist.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
using message_test::RunCommand;
using message_test::Source;
using message_test::Values;

// Yields an empty string both for a null pointer and for an object that is no HPersist, so a
// missing child shows up as a mismatched class name instead of a null dereference.
const char* ClassOf(HObject* object) {
    auto* persist = dynamic_cast<HPersist*>(object);
    return persist != nullptr ? persist->GetClassName() : "";
}

class MessageStoreTest : public message_test::MessageTest {
protected:
    // Looks the user up in the private user map itself. GetMessageUser would make a missing entry,
    // so only this lookup can show that an entry is absent.
    HObject* Entry(uint32_t userID) {
        return AsMap(GetMessageUsers(1))->Lookup(HValue(static_cast<int32_t>(userID)));
    }
};

TEST_F(MessageStoreTest, AccessorsReachTheirDatabase) {
    HObject* messageRoot = GetMessageRoot(1);
    HObject* forumRoot = GetMessageRoot(0);
    ASSERT_NE(messageRoot, nullptr);
    EXPECT_EQ(messageRoot, system_->GetObject("Message"));
    EXPECT_EQ(forumRoot, system_->GetObject("Forum"));
    // The first argument is the DBID and the second the private flag. DBID 0 with the flag set is
    // the Message database itself, the same root that GetMessageRoot(1) returns.
    EXPECT_EQ(GetMessageRootIn(0, 1), messageRoot);
    EXPECT_EQ(GetMessageRootIn(5, 0), forumRoot) << "forum posts never live in the pool";

    HObject* privateSet = GetMessages(1);
    HObject* publicSet = GetMessages(0);
    EXPECT_EQ(privateSet, messageRoot->GetObject("PrivateMessages"));
    EXPECT_EQ(publicSet, forumRoot->GetObject("PublicMessages"));
    EXPECT_STREQ(ClassOf(privateSet), "TreeSet");
    EXPECT_EQ(GetMessagesIn(7, 0), publicSet);
    EXPECT_STREQ(ClassOf(GetMessageUsers(0)), "DWordMap");

    HObject* post = NewObjectOfClass("Object", publicSet);
    ASSERT_EQ(AsCollection(publicSet)->Add(post), 1);
    uint32_t id = post->GetOID();
    // DBID 5 and a forum post: the Forum database, no pool file asked.
    EXPECT_EQ(FindMessageIn(5, id, 0), post);
    EXPECT_EQ(GetMessageIn(5, id, 0), post);
    // The Find calls answer a miss with null, while the Get calls raise: 501 when the database is
    // there but the message is not, 401 when the pool file itself does not exist.
    EXPECT_EQ(FindMessage(id, 1), nullptr) << "not a private message";
    EXPECT_EQ(CodeOf([&] { GetMessage(id, 1); }), 501);
    EXPECT_EQ(CodeOf([&] { GetMessageIn(5, id, 1); }), 401) << "file 5 was never made";
    EXPECT_EQ(CodeOf([&] { GetMessagesIn(5, 1); }), 401);
    EXPECT_EQ(IsDistributedMessage(5), 1);
    EXPECT_EQ(IsDistributedMessage(0), 0);

    HObject* follows = GetMessageFollows(post);
    EXPECT_STREQ(ClassOf(follows), "TreeSet");
    // The first call made the follow set, and the second must return that same object rather than
    // a new one.
    EXPECT_EQ(GetMessageFollows(post), follows);

    HObject* config = GetMessageConfig();
    EXPECT_EQ(config, system_->GetObject("Config")->GetObject("Message"));
    EXPECT_STREQ(ClassOf(config), "Object");
}

TEST_F(MessageStoreTest, UserEntriesAndTheirLists) {
    // A user the system does not know still gets an entry.
    HObject* entry = GetMessageUser(goneUser_, 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(ClassOf(entry), "Object");
    EXPECT_EQ(GetMessageUser(goneUser_, 1), entry);
    EXPECT_EQ(Entry(goneUser_), entry);

    // No entry was made for this user beforehand: asking for the list makes both the entry and its
    // "RIDs" child. The returned vector is that child itself, not a copy, as the GetIDList
    // comparison shows.
    HVector* received = GetMessageUserList(users_[0], "RIDs");
    ASSERT_NE(received, nullptr);
    EXPECT_STREQ(ClassOf(GetMessageUser(users_[0], 1)->GetObject("RIDs")), "Items");
    EXPECT_EQ(GetIDList(GetMessageUser(users_[0], 1), "RIDs"), received);
    HRecord* deleted = GetDeletedMessageIDs(entry);
    ASSERT_NE(deleted, nullptr);
    EXPECT_STREQ(ClassOf(entry->GetObject("DIDs")), "Record");
}

TEST_F(MessageStoreTest, ChangesMoveTheMessageToTheHeadOfEachKnownUsersList) {
    const uint32_t writer = users_[0];
    const uint32_t seven = users_[1];
    const uint32_t nine = goneUser_;
    // User seven is named twice on purpose. Each pass has to take the ID out before putting it at
    // the head, otherwise his list would end up holding it twice.
    HObject* message = NewPrivateMessage(writer, {seven, nine, seven});
    uint32_t id = message->GetOID();
    HVector* wids = GetMessageUserList(seven, "WIDs");
    wids->Add(HValue(111));
    // The ID sits between two others so that the check covers both halves of the move: 111, id,
    // 222 must become id, 111, 222, with the old position gone and the order of the rest kept.
    wids->Add(HValue(static_cast<int32_t>(id)));
    wids->Add(HValue(222));
    // The writer needs an entry before the call, because a list update makes none. User seven
    // already got his through GetMessageUserList above.
    GetMessageUser(writer, 1);
    GetMessageUser(nine, 1);  // an entry left from earlier messages

    MarkMessageChanged(message);

    int32_t now = system_->GetRequestTime();
    EXPECT_EQ(message->GetValue("TimeStamp").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(message->GetValue("TimeStamp").GetInt(), now);
    // Version carries the same number as TimeStamp: both come from the request time, so the two
    // can be compared with a single value here.
    EXPECT_EQ(message->GetValue("Version").GetInt(), now);
    EXPECT_EQ(Values(wids), (std::vector<int32_t>{static_cast<int32_t>(id), 111, 222}))
        << "once, at the head";
    // The writer's copy is filed under "SIDs", while recipients have theirs under "WIDs".
    EXPECT_EQ(Values(GetMessageUserList(writer, "SIDs")),
              (std::vector<int32_t>{static_cast<int32_t>(id)}));
    EXPECT_EQ(Entry(nine), nullptr) << "a user gone from the system loses his whole entry";

    // A known user without an entry gets none from a list update.
    const uint32_t third = users_[2];
    MoveMessageToUserListHead(system_->GetObject("Users"), GetMessageUsers(1), third, id, "WIDs");
    EXPECT_EQ(Entry(third), nullptr);

    // Committed: Python's sqlite3 and the record reader see user 7's
    // "WIDs" as the list above.
    HObject* entry = Entry(seven);
    // The list's ID is taken while the database is still open. The script needs it to find the
    // row, and the commit has to come before the close or the file would lack the new order.
    uint32_t listID = entry->GetObject("WIDs")->GetOID();
    CommitMessageStore(1);
    CloseMessageStore(1);
    // The script skips 8 bytes, reads the class name's length at offset 8 and the name at 12, then
    // a count and that many pairs of type and value, all little-endian 32-bit integers. For
    // "Items" the length is 5, so the count is at 17 and the three pairs start at 21, 29 and 37.
    std::string out = RunCommand(
        "python3 -c \"import sqlite3,struct,sys\n"
        "d=sqlite3.connect(sys.argv[1])\n"
        "b=d.execute('SELECT object_data FROM vesk_main WHERE oid=?',(int(sys.argv[2]),))"
        ".fetchone()[0]\n"
        "n=struct.unpack_from('<i',b,8)[0]\n"
        "p=12+n\n"
        "print(b[12:12+n].decode())\n"
        "c=struct.unpack_from('<i',b,p)[0]\n"
        "p+=4\n"
        "v=[]\n"
        "for i in range(c):\n"
        " t,x=struct.unpack_from('<ii',b,p); p+=8; v.append((t,x))\n"
        "print(v)\" '" +
        data_ + "/message.odbx' " + std::to_string(listID));
    EXPECT_EQ(out, "Items\n[(1, " + std::to_string(id) + "), (1, 111), (1, 222)]\n");
}

TEST_F(MessageStoreTest, DeletionRecordsTheCreationTimeForEveryKnownUser) {
    const uint32_t writer = users_[0];
    HObject* message = NewPrivateMessage(writer, {users_[1], goneUser_, users_[2]});
    uint32_t id = message->GetOID();
    // users_[2] is left out, so one call meets three cases: known users with an entry, a known
    // user without one, and a user gone from the system who still has one.
    for (uint32_t user : {writer, users_[1], goneUser_}) GetMessageUser(user, 1);

    RecordMessageDeletion(message);

    for (uint32_t user : {writer, users_[1]}) {
        HRecord* dids = AsRecord(Entry(user)->GetObject("DIDs"));
        ASSERT_NE(dids, nullptr) << user;
        EXPECT_EQ(dids->GetItem(id).GetType(), HValue::TYPE_TIMESTAMP);
        // The record is keyed by the message's ID, and its value is the message's own creation
        // time, not the time of the deletion.
        EXPECT_EQ(dids->GetItem(id).GetInt(), 1700000000) << user;
    }
    EXPECT_EQ(Entry(users_[2]), nullptr) << "no entry is made for the deletion";
    EXPECT_EQ(Entry(goneUser_), nullptr);

    HObject* broken = NewPrivateMessage(writer, {});
    // The recipient list is removed altogether, which is different from being empty. Both calls
    // raise 501 in that case.
    broken->RemoveObject("UIDs");
    EXPECT_EQ(CodeOf([&] { RecordMessageDeletion(broken); }), 501);
    EXPECT_EQ(CodeOf([&] { MarkMessageChanged(broken); }), 501);
}

TEST_F(MessageStoreTest, CommitAndCloseOnTheirOwn) {
    // Read-only Forum: the commit does nothing and raises nothing.
    system_->SetDatabaseKind("Forum", HQorinDataSystem::kKindReadOnly);
    // The change is accepted in memory although the database is read-only. It serves as a marker:
    // had the commit or the close written anything, the value would still be there after
    // reopening.
    GetMessageRoot(0)->SetInt("CanModify", 0);
    EXPECT_EQ(system_->GetDatabase("Forum")->GetMode(), HDatabase::kReadOnly);
    EXPECT_EQ(CodeOf([] { CommitMessageStore(0); }), 0);
    CloseMessageStore(0);
    EXPECT_FALSE(system_->GetDatabase("Forum")->IsOpen());
    EXPECT_EQ(CodeOf([] { CommitMessageStore(0); }), 0) << "closed: nothing";
    EXPECT_TRUE(GetMessageRoot(0)->GetValue("CanModify").IsEmpty()) << "nothing was written";

    // Read-write Message: committed, then closed; the value reads back.
    GetMessageRoot(1)->SetInt("Mark", 5);
    CommitMessageStore(1);
    CloseMessageStore(1);
    // The close dropped the loaded objects, so this call opens the database again and the 5 comes
    // from the file.
    EXPECT_EQ(GetMessageRoot(1)->GetValue("Mark").GetInt(), 5);

    // Closing without a commit drops the change.
    GetMessageRoot(1)->SetInt("Mark", 6);
    CloseMessageStore(1);
    EXPECT_EQ(GetMessageRoot(1)->GetValue("Mark").GetInt(), 5);
}

}  // namespace
