// The message record: computed values, values held only in memory, the last
// follow; the category map keyed by its members' IDs; the message search.

#include "QorinObject/Message/HMessage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "MessageTestSupport.h"
#include "QorinObject/Message/HMessageCategoryMap.h"
#include "QorinObject/Message/HMessageReads.h"
#include "QorinObject/Message/HMessageSearch.h"
#include "odb/HPersist.h"
#include "system/HArgs.h"

namespace {

using message_test::AsCollection;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
namespace fs = std::filesystem;

class HMessageTest : public message_test::MessageTest {
protected:
    // Builds a private message written by users_[0]. The cast checks that the class name "Message"
    // yields an HMessage and not a plain object, which the computed values in these tests depend
    // on.
    HMessage* NewMessage(const std::vector<int32_t>& recipients) {
        HObject* messages = GetMessages(1);
        auto* message = dynamic_cast<HMessage*>(NewObjectOfClass("Message", messages));
        EXPECT_NE(message, nullptr);
        EXPECT_EQ(AsCollection(messages)->Add(message), 1);
        message->SetInt("UID", static_cast<int32_t>(users_[0]));
        HVector* uids = AsVector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"));
        for (int32_t id : recipients) uids->Add(HValue(id));
        return message;
    }
};

TEST_F(HMessageTest, UserCountIsCountedOncePerLoadedObject) {
    HMessage* message = NewMessage({5, 6});
    EXPECT_STREQ(message->GetClassName(), "Message");
    // The qualified call goes past HMessage's own SetValue and plants a stored 99. GetValue must
    // ignore it and count the two entries of "UIDs".
    message->HTarget::SetValue("UserCount", HValue(99));
    EXPECT_EQ(message->GetValue("UserCount").GetInt(), 2) << "the stored value never shows";
    // The count is kept in the loaded object after the first read, so a third recipient goes
    // unnoticed until the message is loaded again. Code that changes "UIDs" cannot rely on
    // UserCount in the same object.
    AsVector(message->GetObject("UIDs"))->Add(HValue(7));
    EXPECT_EQ(message->GetValue("usercount").GetInt(), 2) << "the first answer stays";

    uint32_t id = message->GetOID();
    ASSERT_EQ(system_->GetDatabase("Message")->CommitAndReload(0), 1);
    // The reload replaces the loaded objects, so the message is fetched again by its ID. The new
    // object has no kept count and arrives at 3.
    auto* reloaded = dynamic_cast<HMessage*>(FindMessage(id, 1));
    ASSERT_NE(reloaded, nullptr) << "a stored message loads as HMessage";
    EXPECT_EQ(reloaded->GetValue("UserCount").GetInt(), 3);

    HMessage* none = NewMessage({});
    // A message without any recipient list counts as 0 users; reading the value does not raise.
    none->RemoveObject("UIDs");
    EXPECT_EQ(none->GetValue("UserCount").GetInt(), 0);
}

TEST_F(HMessageTest, TransientValuesAreNotStored) {
    HMessage* message = NewMessage({5});
    message->SetValue("GID", HValue(12));
    // Value names are matched without regard to case: what is set as "fid" is read back as "FID".
    message->SetValue("fid", HValue(34));
    EXPECT_EQ(message->GetValue("GID").GetInt(), 12);
    EXPECT_EQ(message->GetValue("FID").GetInt(), 34);
    // Reading through HTarget shows the stored values only. An empty answer proves that GID was
    // kept beside them, so a commit has nothing to write for it.
    EXPECT_TRUE(message->HTarget::GetValue("GID").IsEmpty());
    message->SetValue("Subject", HValue("hello"));
    EXPECT_STREQ(message->GetValue("Subject").GetText(), "hello");
    uint32_t id = message->GetOID();
    ASSERT_EQ(system_->GetDatabase("Message")->CommitAndReload(0), 1);
    HObject* reloaded = FindMessage(id, 1);
    // GID is gone after the reload and reads as 0, while Subject, set through the same SetValue,
    // was stored.
    EXPECT_EQ(reloaded->GetValue("GID").GetInt(), 0);
    EXPECT_STREQ(reloaded->GetValue("Subject").GetText(), "hello");
}

TEST_F(HMessageTest, FileAttachedLooksAtFilesOnly) {
    HMessage* message = NewMessage({5});
    // A list of file IDs alone does not count as an attachment. The value turns to 1 only when the
    // "Files" collection exists and has a member, and is empty, not 0, before that.
    AsVector(GetOrCreateChild(message, "FileIDs", HTYPE_VECTOR, "Items"))->Add(HValue(3));
    EXPECT_TRUE(message->GetValue("FileAttached").IsEmpty());
    HObject* files = GetOrCreateChild(message, "Files", HTYPE_COLLECTION, "TreeSet");
    EXPECT_TRUE(message->GetValue("FileAttached").IsEmpty()) << "no member yet";
    AsCollection(files)->Add(NewObjectOfClass("Object", files));
    EXPECT_EQ(message->GetValue("fileattached").GetInt(), 1);
}

TEST_F(HMessageTest, ReadTimeConfirmationAndReaders) {
    HMessage* message = NewMessage({static_cast<int32_t>(users_[1]), 6});
    EXPECT_EQ(message->GetValue("IsConfirmMessage").GetInt(), 0);
    // ReadTime is always about the logged-in user, so without a login there is nobody to answer
    // for and it raises 10102.
    EXPECT_EQ(CodeOf([&] { message->GetValue("ReadTime"); }), 10102) << "nobody logged in";

    HRecord* readTimes = AsRecord(GetOrCreateChild(message, "ReadTimes", HTYPE_RECORD, "Record"));
    // The mere presence of "ReadTimes" makes this a message with read confirmation; the record is
    // still empty here.
    EXPECT_EQ(message->GetValue("IsConfirmMessage").GetInt(), 1);
    ASSERT_TRUE(system_->LoginByPassword(users_[1], HString()));
    EXPECT_TRUE(message->GetValue("ReadTime").IsEmpty());
    EXPECT_EQ(message->GetValue("GetReaderCount").GetInt(), 0);

    // A read that is only a reader file answers the time in its name.
    std::string dir = files_ + "/Message/" + std::to_string(message->GetOID());
    fs::create_directories(dir);
    // The file stays empty because its name carries everything: the reader's ID, a dot and the
    // time as year to second. 20240102123456 is taken as local time nine hours ahead of UTC, so
    // 12:34:56 becomes 03:34:56 UTC, which is 1704166496.
    std::ofstream(dir + "/" + std::to_string(users_[1]) + ".20240102123456").close();
    HValue time = message->GetValue("ReadTime");
    EXPECT_EQ(time.GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(time.GetInt(), 1704166496);
    // The reader is counted from the file alone, as nothing has been put in the "ReadTimes" record
    // yet.
    EXPECT_EQ(message->GetValue("GetReaderCount").GetInt(), 1);
    EXPECT_TRUE(HasUserReadMessage(message, static_cast<int32_t>(users_[1])));
    EXPECT_FALSE(HasUserReadMessage(message, 6));
    HValue recorded;
    recorded.SetTimeStamp(1700000000);
    readTimes->SetItem(6, recorded);
    // Reads from both sources are added up: users_[1] has only a file and user 6 only a record
    // item, which makes 2.
    EXPECT_EQ(GetMessageReaderCount(message), 2);
    EXPECT_EQ(GetMessageReadTime(message, HValue(6)).GetInt(), 1700000000);

    message->RemoveObject("ReadTimes");
    EXPECT_FALSE(HasReadTimes(message));
    EXPECT_FALSE(HasUserReadMessage(message, 6));
    // The reader file of users_[1] is still on disk, yet no time is returned. Without "ReadTimes"
    // the message has no read confirmation, and the files do not count.
    EXPECT_TRUE(message->GetValue("ReadTime").IsEmpty());
}

TEST_F(HMessageTest, LastFollowIsTheNewestFollow) {
    HMessage* message = NewMessage({5});
    EXPECT_EQ(message->GetObject("LastFollow"), nullptr);
    HObject* follows = GetOrCreateChild(message, "Follows", HTYPE_COLLECTION, "TreeSet");
    EXPECT_EQ(message->GetObject("LastFollow"), nullptr) << "no follow yet";
    HObject* last = nullptr;
    // Three follows are added so that the newest is neither the first nor the only one.
    for (int i = 0; i < 3; ++i) {
        last = NewObjectOfClass("Object", follows);
        ASSERT_EQ(AsCollection(follows)->Add(last), 1);
    }
    // The name is computed, with no child stored under it, and matches in any case. It leads to
    // the same object as GetLastFollow.
    EXPECT_EQ(message->GetObject("lastfollow"), last);
    EXPECT_EQ(message->GetLastFollow(), last);
}

TEST_F(HMessageTest, CategoryMapFilesMembersUnderTheirOwnIDs) {
    HObject* root = GetMessageRoot(0);
    auto* map = dynamic_cast<HMessageCategoryMap*>(
        GetOrCreateChild(root, "Categories", HTYPE_MAP, "MessageCategoryMap"));
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->GetClassName(), "MessageCategoryMap");

    // An object of another database is refused and the count stays.
    HObject* foreign = NewObjectOfClass("Object", GetMessageRoot(1));
    EXPECT_EQ(map->Add(foreign), 0);
    EXPECT_EQ(map->GetValue("Count").GetInt(), 0);

    // Enough members to split the root node (100 items) twice.
    std::vector<uint32_t> ids;
    for (int i = 0; i < 230; ++i) {
        // The caller never passes a key. The new object gets its ID during the add, and the map
        // files it under that ID.
        HObject* category = NewObjectOfClass("Object", map);
        ASSERT_EQ(map->Add(category), 1);
        ASSERT_NE(category->GetOID(), 0u) << "attached by the add";
        ids.push_back(category->GetOID());
    }
    EXPECT_EQ(map->GetValue("Count").GetInt(), 230);
    uint32_t mapID = map->GetOID();
    ASSERT_EQ(system_->GetDatabase("Forum")->CommitAndReload(0), 1);
    // Pointers from before the reload are no longer usable, so the map is loaded by its ID and the
    // members are found through the saved numbers. This makes the lookups run on nodes read back
    // from the database.
    map = dynamic_cast<HMessageCategoryMap*>(system_->GetDatabase("Forum")->Load(mapID));
    ASSERT_NE(map, nullptr);
    for (uint32_t id : ids) {
        ASSERT_EQ(map->ContainsOID(id), 1) << id;
        HObject* member = map->Lookup(id);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->GetOID(), id);
    }
    EXPECT_EQ(map->Contains(map->Lookup(ids[7])), 1);
    EXPECT_EQ(map->ContainsOID(999999), 0);
    EXPECT_EQ(map->Lookup(999999), nullptr);
    EXPECT_EQ(map->RemoveMember(map->Lookup(ids[3])), 1);
    EXPECT_EQ(map->RemoveByOID(ids[4]), 1);
    // A second removal of the same ID reports 0 and must not lower the count again: 230 members
    // less the two real removals leaves 228.
    EXPECT_EQ(map->RemoveByOID(ids[4]), 0);
    EXPECT_EQ(map->ContainsOID(ids[3]), 0);
    // Removing a member also deletes the object itself, so a pointer to it must not be used
    // afterwards.
    EXPECT_EQ(system_->GetDatabase("Forum")->Load(ids[4]), nullptr) << "the member is deleted";
    EXPECT_EQ(map->GetValue("Count").GetInt(), 228);
    // The foreign object belongs to the Message database, which was not reloaded, so its pointer
    // is still good here. It was never a member, and both calls answer 0.
    EXPECT_EQ(map->RemoveMember(foreign), 0);
    EXPECT_EQ(map->Contains(foreign), 0);
}

TEST_F(HMessageTest, SearchHitTest) {
    auto* search = dynamic_cast<HMessageSearch*>(GetMessageSearch());
    ASSERT_NE(search, nullptr);
    // Since every caller gets the same object, the text and items set below are seen by all who
    // use the search.
    EXPECT_EQ(GetMessageSearch(), search) << "one per process";
    HMessage* message = NewMessage({5});
    message->SetValue("Subject", HValue("Quarterly Report"));
    search->SetValue("SearchText", HValue("report"));
    // "SearchItems" names the message values to look in. The text is found anywhere in them
    // without regard to case: "report" hits "Quarterly Report".
    AsVector(search->GetObject("SearchItems"))->Add(HValue("Subject"));

    HValue object(static_cast<HObject*>(message));
    // The three bad lists differ: no argument at all, a string where an object is expected, and an
    // object value holding a null pointer.
    HArgs hit, none, text, null;
    hit.Add(object);
    text.Add(HValue("Quarterly Report"));
    null.Add(HValue(static_cast<HObject*>(nullptr)));
    EXPECT_EQ(search->Invoke("HitTest", &hit).GetInt(), 1);
    EXPECT_EQ(search->Invoke("hittest", &hit).GetInt(), 1);
    for (HArgs* args : {&none, &text, &null}) {
        // A miss or an unusable argument gives an empty value, not 0 and not an error, so callers
        // test for emptiness or read it as a number.
        EXPECT_TRUE(search->Invoke("HitTest", args).IsEmpty());
    }
    EXPECT_TRUE(search->Invoke("HitTest", nullptr).IsEmpty());
    search->SetValue("SearchText", HValue("minutes"));
    EXPECT_TRUE(search->Invoke("HitTest", &hit).IsEmpty());
    HArgs& args = hit;
    // The argument list is one HitTest accepts, so the empty answer comes from the unknown method
    // name alone.
    EXPECT_TRUE(search->Invoke("Other", &args).IsEmpty());
    EXPECT_EQ(search->GetObject("Other"), nullptr);
}

}  // namespace
