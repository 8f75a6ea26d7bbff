// The personal cabinet's layout, its folders and elements, the element
// predicates and the folder relations' "GetOffsetItem".

#include "QorinObject/MyFolder/HMyFolderStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MyFolderTestSupport.h"
#include "QorinObject/MyFolder/HMyFolder.h"
#include "QorinObject/MyFolder/HMyFolderElements.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::CodeOf;
using myfolder_test::ClassOf;
using myfolder_test::Stamp;

// The tests call the folder store's free functions and judge them in two ways: by the live objects
// they hand back (pointer, OID, class name) and by the text of the committed personal database,
// searched for the lines that record each link. Getters such as the one for the unsent mails make
// what they need when first asked, so a test fetches objects before it commits and reads the text.
// Lookups that fail come in two forms, a null or a thrown code read through CodeOf. The fixture
// adds nothing to its base and only gives these tests their own suite name.
class MyFolderStoreTest : public myfolder_test::MyFolderTest {};

// The appended newline ties the match to the end of a stored line, so a search for "-> 1" is not
// satisfied by "-> 12". Text that may go on after the match is searched with a plain find instead.
bool Contains(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST_F(MyFolderStoreTest, PersonalCabinetOfANewUser) {
    HTarget* cabinet = GetPersonalCabinet();
    EXPECT_STREQ(ClassOf(cabinet), "Object");
    HTarget* trash = GetTrashFolder();
    EXPECT_STREQ(ClassOf(trash), "MyFolder");
    EXPECT_EQ(GetTrashFolder(), trash) << "made once";
    EXPECT_STREQ(ClassOf(GetMyFolderList()), "List");
    EXPECT_STREQ(ClassOf(GetMyFolderMap()), "MyFolderMap");
    // The unsent mails are the Unsent folder's; asked first, the map makes
    // that folder, and the folder is still there to be had afterwards.
    HObject* unsentMails = GetUnsentMailMap();
    EXPECT_STREQ(ClassOf(unsentMails), "MyFolderRelation");
    const uint32_t unsent = GetUnsentFolder()->GetOID();
    EXPECT_EQ(GetFolderElements(GetUnsentFolder()), unsentMails);
    EXPECT_STREQ(ClassOf(GetMemoRelation()), "Relation");
    EXPECT_STREQ(ClassOf(GetTrashDeletes()), "MyFolderRelation");
    // Only the numbers are carried past the commit: they build the expected lines below, and the
    // last check asks the getter for the Trash again and compares OIDs.
    const uint32_t cab = cabinet->GetOID();
    const uint32_t trashID = trash->GetOID();
    const uint32_t map = GetMyFolderMap()->GetOID();
    const uint32_t inbox = GetInboxFolder()->GetOID();
    EXPECT_NE(inbox, trashID);

    std::string stored = CommittedPersonalDatabase();
    const std::string c = std::to_string(cab) + " Object ";
    const std::string t = std::to_string(trashID);
    // A relation is stored from both ends, each naming the other's entry as its back. With cabinet
    // 1 and Trash 2, the cabinet's line is "1 Object relation Trash -> 2 back Cabinet kind 0 key
    // empty" and the folder's line mirrors it with the two names swapped.
    EXPECT_TRUE(Contains(stored, c + "relation Trash -> " + t + " back Cabinet kind 0 key empty"))
        << stored;
    EXPECT_TRUE(Contains(stored, t + " MyFolder relation Cabinet -> " + std::to_string(cab) +
                                     " back Trash kind 0 key empty"))
        << stored;
    // The element map hangs on the cabinet as an "object" line, a child, where the folders are
    // "relation" lines. Nothing has been added to the map in this test, and its own line reads
    // "map 0 root 0".
    EXPECT_TRUE(Contains(stored, c + "object Elements -> " + std::to_string(map))) << stored;
    EXPECT_TRUE(Contains(stored, std::to_string(map) + " MyFolderMap map 0 root 0")) << stored;
    // The OIDs of the Deletes and Memos relations are not fetched, so these lines are matched in
    // pieces, the part before the number and the part after it.
    EXPECT_NE(stored.find(t + " MyFolder relation Deletes -> "), std::string::npos) << stored;
    EXPECT_NE(stored.find(" back DFolder kind 4 key empty"), std::string::npos) << stored;
    EXPECT_NE(stored.find(c + "relation Memos -> "), std::string::npos) << stored;
    EXPECT_NE(stored.find(" back Memos kind 2 key empty"), std::string::npos) << stored;
    EXPECT_TRUE(Contains(stored, c + "relation Unsent -> " + std::to_string(unsent) +
                                     " back Cabinet kind 0 key empty"))
        << stored;
    // The name "Unsent" may be held by one link of the cabinet only, so the relation found above
    // must not stand beside a child of the same name.
    EXPECT_EQ(stored.find(c + "object Unsent -> "), std::string::npos) << stored;
    // The second run finds the same Trash.
    EXPECT_EQ(GetTrashFolder()->GetOID(), trashID);
}

// Earlier builds kept the unsent mails in a cabinet child "Unsent", which
// then held the name of the Unsent folder's link. That child gives way to
// the folder; one whose map holds an element is only let go, the element
// kept.
TEST_F(MyFolderStoreTest, AnUnsentChildOfEarlierBuildsGivesWayToTheFolder) {
    // Both passes run in the same fixture and database, so the second starts from what the first
    // left behind. The trace text tells which pass a failure belongs to.
    for (const bool holdsElement : {false, true}) {
        SCOPED_TRACE(holdsElement ? "map with an element" : "empty map");
        HTarget* cabinet = GetPersonalCabinet();
        // The old layout is built by hand: cabinet, child "Unsent", and under it the map
        // "Elements". This must come before the first call to GetUnsentFolder in the pass, since
        // that call puts the folder's relation under the same name.
        HObject* holder = GetOrCreateChild(cabinet, "Unsent", HTYPE_TARGET, "Object");
        HObject* map = GetOrCreateChild(holder, "Elements", HTYPE_MAP, "MyFolderMap");
        uint32_t kept = 0;
        if (holdsElement) kept = NewMyFolderElement(map, "SentMail", Stamp(5), Stamp(5))->GetOID();
        const uint32_t holderID = holder->GetOID();
        const uint32_t cab = cabinet->GetOID();
        // The old layout is committed first, so the change is tested on stored data; the returned
        // text is not needed here.
        CommittedPersonalDatabase();

        // The first call replaces the child with the folder. The second must find that folder and
        // not make another.
        const uint32_t folder = GetUnsentFolder()->GetOID();
        EXPECT_EQ(GetUnsentFolder()->GetOID(), folder);
        EXPECT_EQ(GetUnsentMailMap(), GetFolderElements(GetUnsentFolder()));
        const std::string stored = CommittedPersonalDatabase();
        const std::string c = std::to_string(cab) + " Object ";
        EXPECT_TRUE(Contains(stored, c + "relation Unsent -> " + std::to_string(folder) +
                                         " back Cabinet kind 0 key empty"))
            << stored;
        EXPECT_EQ(stored.find(c + "object Unsent -> "), std::string::npos) << stored;
        // The leading newline pins the OID to the start of a line, so 7 is not found inside 17.
        // The old holder must be gone in the empty pass and still stored in the pass with an
        // element; comparing the two booleans covers both.
        EXPECT_EQ(stored.find("\n" + std::to_string(holderID) + " Object") != std::string::npos,
                  holdsElement)
            << stored;
        if (holdsElement) {
            EXPECT_NE(stored.find("\n" + std::to_string(kept) + " MyFolderElement"),
                      std::string::npos)
                << stored;
        }
        // Dropping the relation frees the name, so that the next pass can again make a child
        // called "Unsent".
        GetPersonalCabinet()->RemoveRelation("Unsent");
    }
}

TEST_F(MyFolderStoreTest, WithoutAPersonalDatabaseEverythingIs501) {
    // Without a login user there is no personal database to reach. The calls sit in lambdas so
    // that CodeOf runs them itself and can turn the failure into its code.
    system_->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([] { GetPersonalCabinet(); }), 501);
    EXPECT_EQ(CodeOf([] { GetTrashFolder(); }), 501);
}

TEST_F(MyFolderStoreTest, FoldersAndTheirRelations) {
    HTarget* root = GetRootFolder();
    HObject* made = NewObjectOfClass("MyFolder", GetMyFolderList());
    // Add answers 1 when the object went in. The check is an ASSERT because the lookups by ID that
    // follow depend on the folder being in the list.
    ASSERT_EQ(AsCollection(GetMyFolderList())->Add(made), 1);
    HTarget* work = GetMyFolderByID(made->GetOID());
    work->SetString("Name", "Work");
    // The folder is linked a second time, under the root's "Folders" with "Parent" as the way
    // back. The flat list and the tree of folders are separate links, and a new folder needs both.
    ASSERT_EQ(AsCollection(GetOrCreateRelation(root, "Folders", 2, "Parent", "Relation"))->Add(work),
              1);

    // For an unknown ID the Find function returns null, while the Get function fails with 501.
    // Callers choose between them by whether a missing folder is an error.
    EXPECT_EQ(FindMyFolder(work->GetOID()), work);
    EXPECT_EQ(FindMyFolder(999999), nullptr);
    EXPECT_EQ(CodeOf([] { GetMyFolderByID(999999); }), 501);
    // The cabinet is a real object with a valid OID but is not a member of the folder list, so
    // being in the database is not enough to pass as a folder.
    EXPECT_EQ(CodeOf([&] { GetFolderInList(GetMyFolderList(), GetPersonalCabinet()->GetOID()); }),
              501);
    // ID 0 stands for the root as well as the root's own OID does, so code that compares with only
    // one of them would miss the other.
    EXPECT_TRUE(IsRootFolderID(0));
    EXPECT_TRUE(IsRootFolderID(root->GetOID()));
    EXPECT_TRUE(IsRootFolder(root));
    EXPECT_FALSE(IsRootFolder(work));
    EXPECT_FALSE(IsRootFolderID(work->GetOID()));
    // ID 0 and the Inbox count as unnamed, while the folder called "Work" does not.
    EXPECT_TRUE(IsUnnamedFolderID(0));
    EXPECT_TRUE(IsUnnamedFolderID(GetInboxFolder()->GetOID()));
    EXPECT_FALSE(IsUnnamedFolderID(work->GetOID()));
    EXPECT_TRUE(IsTrashFolder(GetTrashFolder()->GetOID()));
    EXPECT_FALSE(IsTrashFolder(work->GetOID()));

    // The folder's relations: "Elements" by CTime and "WhatsNew" by MTime.
    HObject* elements = GetFolderElementsByID(work->GetOID());
    EXPECT_STREQ(ClassOf(elements), "MyFolderRelation");
    EXPECT_EQ(GetFolderElements(work), elements);
    EXPECT_EQ(GetFolderWhatsNewByID(work->GetOID()), GetFolderWhatsNew(work));
    HRelationItem* entry = nullptr;
    // The call fills the entry through its last argument, so the result is asserted before the
    // entry is read. The back name "WFolder" keeps the WhatsNew link apart from the element's
    // other links to folders.
    ASSERT_NE(work->GetRelationOfKind("WhatsNew", 4, &entry), nullptr);
    EXPECT_STREQ(entry->backName.GetText(), "WFolder");
    EXPECT_EQ(GetInboxElements(), GetFolderElements(GetInboxFolder()));
    EXPECT_EQ(GetSentFolderWhatsNew(), GetFolderWhatsNew(GetSentFolder()));

    HTarget* element = NewElement("Mail", 1700000000);
    // An element that is in no folder yet is a normal state: the answer is null or 0, not an
    // error.
    EXPECT_EQ(GetElementFolder(element), nullptr);
    EXPECT_EQ(GetElementFolderID(element->GetOID()), 0u);
    // Adding the element to the folder's Elements relation under its time stamp is all it takes
    // for the element to answer with its folder; nothing is set on the element by hand.
    ASSERT_EQ(AsMap(elements)->Add(Stamp(1700000000), element), 1);
    EXPECT_EQ(GetElementFolder(element), work);
    EXPECT_EQ(GetElementFolderID(element->GetOID()), work->GetOID());
    EXPECT_EQ(GetElementFolder(nullptr), nullptr);
}

// Only a filed element answers to an element ID: the ID of a folder, the
// cabinet, a filter or any other personal object is 501, never an object
// that an element operation would then change.
TEST_F(MyFolderStoreTest, ElementsByIDAreFiledElementsOnly) {
    HTarget* element = NewElement("Memo", 1700000000);
    EXPECT_STREQ(ClassOf(element), "MyFolderElement");
    EXPECT_EQ(element->GetValue("ElementType").GetText(), std::string("Memo"));
    EXPECT_EQ(element->GetValue("CTime").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(GetMyFolderElementByID(element->GetOID()), element);
    EXPECT_EQ(FindMyFolderElement(element->GetOID()), element);
    HTarget* other = NewMyFolderElement(GetMyFolderMap(), "Mail", Stamp(5), Stamp(6), "Object");
    EXPECT_STREQ(ClassOf(other), "Object") << "the creator may name the class";
    EXPECT_EQ(GetMyFolderElementByID(other->GetOID()), other);

    HObject* filters = GetOrCreateChild(GetPersonalCabinet(), "Filters", HTYPE_COLLECTION, "List");
    HObject* filter = NewObjectOfClass("Object", filters);
    ASSERT_EQ(AsCollection(filters)->Add(filter), 1);
    filter->SetString("ElementType", "Mail");  // not filed, whatever it holds
    const std::vector<uint32_t> notElements = {
        GetTrashFolder()->GetOID(), GetPersonalCabinet()->GetOID(), GetMyFolderMap()->GetOID(),
        filter->GetOID(), 999999, 0};
    // One rule serves the by-ID functions here: whatever is not a filed element is 501, be it a
    // folder, a plain object, an unused number or 0. Only the Find variant reports it as null.
    for (uint32_t id : notElements) {
        EXPECT_EQ(CodeOf([&] { GetMyFolderElementByID(id); }), 501) << id;
        EXPECT_EQ(FindMyFolderElement(id), nullptr) << id;
        EXPECT_EQ(CodeOf([&] { GetElementFolderID(id); }), 501) << id;
        EXPECT_EQ(CodeOf([&] { GetMessageDatabaseTypeByID(id); }), 501) << id;
    }
    // The object keeps its OID and only loses its type, yet it is no longer found. Together with
    // the filter above this shows that both are needed: being filed and having an ElementType.
    element->RemoveValue("ElementType");
    EXPECT_EQ(FindMyFolderElement(element->GetOID()), nullptr);

    // A time key that is no time stamp files nothing and is refused.
    EXPECT_EQ(CodeOf([] { NewMyFolderElement(GetMyFolderMap(), "Mail", HValue(5), HValue(5)); }),
              502);
    // The object passed first does not limit the search to its members: the Trash was not added to
    // the map in this test and is still found. These two functions are thus wider than the element
    // lookups and make no check for elements.
    EXPECT_EQ(GetTargetByID(GetMyFolderMap(), GetTrashFolder()->GetOID()), GetTrashFolder());
    EXPECT_EQ(LoadObjectByID(GetMyFolderMap(), 999999), nullptr);
    EXPECT_EQ(CodeOf([] { GetTargetByID(GetMyFolderMap(), 999999); }), 501);
}

// One row holds the values put on a fresh element and the answer expected from each predicate.
// Rows are filled by position, so a change in the order of the fields must be made in the rows
// too.
struct PredicateCase {
    const char* name;
    std::vector<std::pair<const char*, HValue>> values;
    bool mail, sentMail, message, memo, sentMessage, countedUnread, confirmed, useConfirm, out;
    // 1 is expected only for a message whose DatabaseType is "Distributed" in either case of
    // letters; other texts, a missing value and elements that are not messages give 0.
    int32_t databaseType;
};

TEST_F(MyFolderStoreTest, PredicatesOverElements) {
    const HValue one(1);
    const HValue text("Distributed");
    // The rows fix how the values combine. "received message" has no Sent, Read or Unconfirmed, so
    // it counts as unread and confirmed, and its DatabaseType gives 1. "own sent message" also
    // lacks Read but has Sent, so it is not counted as unread. The mail with the same DatabaseType
    // stays at 0, because that value matters for messages only.
    const std::vector<PredicateCase> cases = {
        {"memo lower case", {{"ElementType", HValue("memo")}}, false, false, false, true, false,
         false, false, false, false, 0},
        {"unread mail", {{"ElementType", HValue("Mail")}}, true, false, false, false, false, true,
         false, false, false, 0},
        {"read mail", {{"ElementType", HValue("MAIL")}, {"Read", one}}, true, false, false, false,
         false, false, false, false, false, 0},
        {"sent mail", {{"ElementType", HValue("SentMail")}}, false, true, false, false, false,
         false, false, false, false, 0},
        {"own sent message, unread", {{"ElementType", HValue("Message")}, {"Sent", one}}, false,
         false, true, false, true, false, true, false, false, 0},
        {"received message", {{"ElementType", HValue("message")}, {"DatabaseType", text}}, false,
         false, true, false, false, true, true, false, false, 1},
        {"unconfirmed, confirm asked, out",
         {{"ElementType", HValue("Message")},
          {"Unconfirmed", one},
          {"UseConfirm", one},
          {"Out", one},
          {"Read", one},
          {"DatabaseType", HValue("distributed")}},
         false, false, true, false, false, false, false, true, true, 1},
        {"other database type", {{"ElementType", HValue("Message")}, {"DatabaseType", HValue("Other")}},
         false, false, true, false, false, true, true, false, false, 0},
        {"mail with a database type", {{"ElementType", HValue("Mail")}, {"DatabaseType", text}},
         true, false, false, false, false, true, false, false, false, 0},
        {"garbage type", {{"ElementType", HValue(12)}, {"Sent", HValue("x")}}, false, false, false,
         false, false, false, false, false, false, 0},
        {"no type", {}, false, false, false, false, false, false, false, false, false, 0},
    };
    for (const PredicateCase& c : cases) {
        HTarget* e = NewElement("", 1700000000);
        // The type is removed first so that the row "no type" really runs without one; the other
        // rows set their own.
        e->RemoveValue("ElementType");
        for (const auto& [name, value] : c.values) e->SetValue(name, value);
        EXPECT_EQ(IsMailElement(e), c.mail) << c.name;
        EXPECT_EQ(IsSentMailElement(e), c.sentMail) << c.name;
        EXPECT_EQ(IsMessageElement(e), c.message) << c.name;
        EXPECT_EQ(IsMemoElement(e), c.memo) << c.name;
        EXPECT_EQ(IsSentMessageElement(e), c.sentMessage) << c.name;
        EXPECT_EQ(IsCountedUnread(e), c.countedUnread) << c.name;
        EXPECT_EQ(IsMessageConfirmed(e), c.confirmed) << c.name;
        EXPECT_EQ(IsUseConfirm(e), c.useConfirm) << c.name;
        EXPECT_EQ(IsMessageOut(e), c.out) << c.name;
        EXPECT_EQ(GetMessageDatabaseType(e), c.databaseType) << c.name;
        // The lookup by ID refuses objects that have no element type, so only rows with a known
        // type are asked, and the answer must agree with the one given for the pointer.
        if (c.message || c.mail || c.memo || c.sentMail) {
            EXPECT_EQ(GetMessageDatabaseTypeByID(e->GetOID()), c.databaseType) << c.name;
        }
    }
    // This check takes the name in its exact case, unlike IsMessageElement, which accepts
    // "message" in the rows above.
    EXPECT_TRUE(IsMessageTypeName("Message"));
    EXPECT_FALSE(IsMessageTypeName("message"));
    EXPECT_FALSE(IsMessageTypeName(nullptr));
    // A null element is neither read nor counted as unread, so one answer is not simply the
    // opposite of the other.
    EXPECT_EQ(IsElementRead(nullptr), 0);
    EXPECT_FALSE(IsCountedUnread(nullptr));
}

TEST_F(MyFolderStoreTest, OffsetItemCountsFromTheSmallestKey) {
    HObject* elements = GetInboxElements();
    HObject* rowSet = elements->GetObject("RowSet");
    ASSERT_NE(dynamic_cast<HMyFolderCollection*>(rowSet), nullptr);
    HArgs args;
    args.Add(HValue(0));
    // An empty answer is not the same as the integer 0: a relation with nothing in it yet answers
    // empty, while an offset past the end of a filled one answers 0.
    EXPECT_TRUE(rowSet->Invoke("GetOffsetItem", &args).IsEmpty()) << "no tree yet";

    std::vector<uint32_t> ids;
    // The keys go in out of order on purpose: ids[0] has 1700000020, ids[1] has 1700000000 and
    // ids[2] has 1700000010. Offset 0 must therefore give ids[1], which order of insertion would
    // not.
    for (int32_t t : {1700000020, 1700000000, 1700000010}) {
        HTarget* e = NewElement("Mail", t);
        ASSERT_EQ(AsMap(elements)->Add(Stamp(t), e), 1);
        ids.push_back(e->GetOID());
    }
    struct Case {
        int32_t offset;
        uint32_t id;
        int32_t key;
    };
    for (const Case& c : {Case{0, ids[1], 1700000000}, Case{1, ids[2], 1700000010},
                          Case{2, ids[0], 1700000020}, Case{3, 0, 0}, Case{100, 0, 0}}) {
        HArgs call;
        call.Add(HValue(c.offset));
        // The second argument names the CGI argument that receives the key of the item found. The
        // lower-case spellings below show that case matters neither for the method name nor for
        // that argument's name.
        call.Add(HValue("FirstKey"));
        const HValue& answer = rowSet->Invoke("getoffsetitem", &call);
        EXPECT_EQ(answer.GetType(), HValue::TYPE_INT) << c.offset;
        EXPECT_EQ(answer.GetDWord(), c.id) << c.offset;
        HProperty* argument = GetCGIArgs().Find("firstkey", nullptr);
        ASSERT_NE(argument, nullptr);
        if (c.id != 0) {
            EXPECT_EQ(argument->value.GetType(), HValue::TYPE_TIMESTAMP) << c.offset;
            EXPECT_EQ(argument->value.GetInt(), c.key) << c.offset;
        } else {
            // Past the end the argument still exists but is emptied. Offset 3 runs right after
            // offset 2 has stored 1700000020, so a key left over from the earlier call would show
            // up here.
            EXPECT_TRUE(argument->value.IsEmpty()) << c.offset;
        }
    }
    HArgs negative;
    // A negative offset answers empty, not 0 as one past the end does; missing arguments, a null
    // argument list and the method name "Fetch" answer empty too.
    negative.Add(HValue(-1));
    EXPECT_TRUE(rowSet->Invoke("GetOffsetItem", &negative).IsEmpty());
    HArgs none;
    EXPECT_TRUE(rowSet->Invoke("GetOffsetItem", &none).IsEmpty());
    EXPECT_TRUE(rowSet->Invoke("GetOffsetItem", nullptr).IsEmpty());
    EXPECT_TRUE(rowSet->Invoke("Fetch", &args).IsEmpty());
    auto* map = dynamic_cast<HBTreeMap<HTimeStampItem>*>(elements);
    ASSERT_NE(map, nullptr);
    // The map is marked as reverse, yet the offsets above ran from the smallest key upwards, so
    // GetOffsetItem must not be changed to follow this flag.
    EXPECT_EQ(map->GetReverse(), 1);
}

}  // namespace
