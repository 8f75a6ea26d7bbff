// The message module's marks on the login user's Message elements: the
// unconfirmed set and the per-writer "SentDist".

#include "QorinObject/MyFolder/HMessageElementMarks.h"

#include <gtest/gtest.h>

#include <vector>

#include "MyFolderTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"

namespace {

using message_test::AsMap;
using message_test::CodeOf;
using myfolder_test::ClassOf;
using myfolder_test::Stamp;

// Builds the elements the marks work on. Writer, pool file and message ID together tell which
// message an element stands for, so the tests vary one of them at a time to get copies and
// near-copies of a message.
class MessageElementMarksTest : public myfolder_test::MyFolderTest {
protected:
    // A received Message element: writer, pool file, message ID.
    HTarget* NewMessageElement(int32_t ctime, uint32_t writer, uint32_t dbid, uint32_t eid) {
        HTarget* e = NewElement("Message", ctime);
        e->SetDWord("UID", writer);
        e->SetDWord("DBID", dbid);
        e->SetDWord("EID", eid);
        return e;
    }

    int32_t Count(HObject* map) { return map->GetValue("Count").GetInt(); }
};

// A Memo element is left untouched by the setters, and both Add calls answer 0 for it. The same
// setters then take effect on a Message element, which shows that the element type decides.
TEST_F(MessageElementMarksTest, MarksTouchMessageElementsOnly) {
    HTarget* memo = NewElement("Memo", 1700000000);
    SetMessageUnconfirmed(memo);
    SetUseConfirm(memo, true);
    SetMessageOut(memo, true);
    EXPECT_TRUE(memo->GetValue("Unconfirmed").IsEmpty());
    EXPECT_TRUE(memo->GetValue("UseConfirm").IsEmpty());
    EXPECT_TRUE(memo->GetValue("Out").IsEmpty());
    EXPECT_EQ(AddToUnconfirmedMessages(memo, Stamp(1700000000)), 0);
    EXPECT_EQ(AddToSenderSentDist(memo), 0);

    HTarget* message = NewMessageElement(1700000000, users_[1], 0, 10);
    SetMessageUnconfirmed(message);
    EXPECT_FALSE(IsMessageConfirmed(message));
    SetUseConfirm(message, true);
    EXPECT_TRUE(IsUseConfirm(message));
    SetUseConfirm(message, false);
    // Switching the mark off leaves a stored integer instead of removing the value, so an
    // emptiness test would not tell on from off; IsUseConfirm does.
    EXPECT_EQ(message->GetValue("UseConfirm").GetType(), HValue::TYPE_INT);
    EXPECT_FALSE(IsUseConfirm(message));
    SetMessageOut(message, true);
    EXPECT_TRUE(IsMessageOut(message));
    EXPECT_EQ(AddToSenderSentDist(nullptr), 0);
}

// Five elements enter the unconfirmed set, four of them under one key. Confirming one must clear
// the elements that share key, pool file and message ID with it, and nothing else.
TEST_F(MessageElementMarksTest, ConfirmingClearsTheUsersCopiesUnderTheKey) {
    const int32_t key = 1700000000;
    HTarget* first = NewMessageElement(key, users_[1], 0, 10);
    HTarget* copy = NewMessageElement(key, users_[1], 0, 10);
    HTarget* otherPool = NewMessageElement(key, users_[1], 3, 10);  // same ID, another file
    HTarget* otherMessage = NewMessageElement(key, users_[1], 0, 11);
    HTarget* later = NewMessageElement(key + 1, users_[1], 0, 10);  // another key
    HObject* unconfirmed = GetUnconfirmedMessages();
    EXPECT_STREQ(ClassOf(unconfirmed), "TimeStampRelation");
    for (HTarget* e : {first, copy, otherPool, otherMessage, later}) {
        SetMessageUnconfirmed(e);
        ASSERT_EQ(AddToUnconfirmedMessages(e, e->GetValue("MTime")), 1);
    }
    EXPECT_EQ(Count(unconfirmed), 5);

    // Matches key 1700000000, pool file 0 and message ID 10: first and copy leave the set, so the
    // count falls from 5 to 3.
    ClearMessageUnconfirmed(first->GetOID(), 10, Stamp(key));
    EXPECT_TRUE(first->GetValue("Unconfirmed").IsEmpty());
    EXPECT_TRUE(copy->GetValue("Unconfirmed").IsEmpty());
    for (HTarget* e : {otherPool, otherMessage, later}) {
        EXPECT_EQ(e->GetValue("Unconfirmed").GetInt(), 1) << e->GetOID();
    }
    EXPECT_EQ(Count(unconfirmed), 3);
    EXPECT_EQ(AsMap(unconfirmed)->Contains(Stamp(key), first->GetOID()), 0);
    EXPECT_EQ(AsMap(unconfirmed)->Contains(Stamp(key), copy->GetOID()), 0);

    for (HTarget* e : {otherPool, otherMessage, later}) {
        // Each of the three differs from the other two in pool file, message ID or key, so it
        // takes a call of its own to clear each one.
        ClearMessageUnconfirmed(e->GetOID(), e->GetValue("EID").GetDWord(), e->GetValue("CTime"));
    }
    EXPECT_EQ(Count(unconfirmed), 0) << "\"UnconfirmedMessages\" is empty";
    // The OID of a folder is not that of a Message element, and the call raises 501 instead of
    // doing nothing.
    EXPECT_EQ(CodeOf([&] { ClearMessageUnconfirmed(GetTrashFolder()->GetOID(), 10, Stamp(key)); }),
              501);
}

// The set is keyed by time, so an entry has to be moved when the time changes and has to be found
// again when the element leaves.
TEST_F(MessageElementMarksTest, RekeyingAndRemovalFollowTheEntry) {
    HTarget* e = NewMessageElement(1700000000, users_[1], 0, 10);
    ASSERT_EQ(AddToUnconfirmedMessages(e, Stamp(1700000000)), 1);
    EXPECT_EQ(RekeyUnconfirmedMessage(Stamp(1700000000), e->GetOID(), Stamp(1700000500)), 1);
    HRelationItem* link = nullptr;
    // Reads the key from the element's side of the relation, to see that re-keying moved the link
    // itself. The test then sets "MTime" to the same time, so that element and entry agree before
    // the removal.
    ASSERT_NE(e->GetRelationOfKind("cab", 5, &link), nullptr);
    EXPECT_EQ(link->key.GetInt(), 1700000500);
    e->SetValue("MTime", Stamp(1700000500));
    EXPECT_EQ(RemoveFromUnconfirmedMessages(e), 1);
    EXPECT_EQ(Count(GetUnconfirmedMessages()), 0);
    // The element is no longer in the set, which is answered with 0 and not with an exception.
    EXPECT_EQ(RemoveFromUnconfirmedMessages(e), 0);

    // An "MTime" that moved without re-keying: the element still leaves.
    ASSERT_EQ(AddToUnconfirmedMessages(e, Stamp(1700000500)), 1);
    // The entry is still under 1700000500 while "MTime" now says 1700000900, so a removal that
    // looked only under "MTime" would miss it and leave a stale entry behind.
    e->SetValue("MTime", Stamp(1700000900));
    EXPECT_EQ(RemoveFromUnconfirmedMessages(e), 1);
    EXPECT_EQ(Count(GetUnconfirmedMessages()), 0);
    EXPECT_EQ(e->GetRelationOfKind("cab", 5), nullptr);
}

// Messages are recorded in the writer's entry of the login user's personal data. The answer 1
// means that the message is recorded, whether by this call or before it, so only the count shows
// whether an entry was added.
TEST_F(MessageElementMarksTest, SentDistKeepsOneEntryPerMessage) {
    HObject* entry = GetPersonalUserEntry(users_[1]);
    EXPECT_STREQ(ClassOf(entry), "Object");
    // The second call answers the same object, so asking for the entry again does not make
    // another.
    EXPECT_EQ(GetPersonalUserEntry(users_[1]), entry);
    EXPECT_STREQ(ClassOf(GetPersonalUsers()), "DWordMap");

    HTarget* a = NewMessageElement(1700000000, users_[1], 2, 40);
    HTarget* b = NewMessageElement(1700000000, users_[1], 2, 40);  // a copy
    HTarget* c = NewMessageElement(1700000000, users_[1], 3, 40);  // another pool file
    EXPECT_EQ(AddToSenderSentDist(a), 1);
    EXPECT_EQ(AddToSenderSentDist(b), 1);
    EXPECT_EQ(AddToSenderSentDist(a), 1) << "already recorded";
    EXPECT_EQ(AddToSenderSentDist(c), 1);
    HObject* dist = static_cast<HTarget*>(entry->QueryType(HTYPE_TARGET))
                        ->GetRelationOfKind("SentDist", 4);
    ASSERT_NE(dist, nullptr);
    EXPECT_STREQ(ClassOf(dist), "TimeStampRelation");
    // The two entries are a (pool file 2) and c (pool file 3). The copy b has the pool file and ID
    // of a, so it got the answer 1 but no link, as the missing "User" relation below shows.
    EXPECT_EQ(Count(dist), 2);
    HRelationItem* link = nullptr;
    ASSERT_NE(a->GetRelationOfKind("User", 5, &link), nullptr);
    EXPECT_EQ(link->key.GetInt(), 1700000000);
    EXPECT_EQ(b->GetRelationOfKind("User", 5), nullptr);

    // The default store: a message the writer's "Sent" map holds is taken
    // as recorded without an entry.
    HObject* sent = GetOrCreateRelation(entry, "Sent", 4, "SentUser", "DWordRelation");
    HObject* held = NewMessageElement(1700000100, users_[1], 0, 77);
    // "Sent" is keyed by message ID. The element d has pool file 0 and the same ID 77, so it
    // counts as recorded and the count stays at 2.
    ASSERT_EQ(AsMap(sent)->Add(HValue(77), held), 1);
    HTarget* d = NewMessageElement(1700000200, users_[1], 0, 77);
    EXPECT_EQ(AddToSenderSentDist(d), 1);
    EXPECT_EQ(Count(dist), 2);
    // This element is made but never added to the folder map, and it has no writer or message ID;
    // the answer is 0.
    HTarget* unsaved = static_cast<HTarget*>(NewObjectOfClass("MyFolderElement", GetMyFolderMap()));
    unsaved->SetString("ElementType", "Message");
    EXPECT_EQ(AddToSenderSentDist(unsaved), 0);
}

}  // namespace
