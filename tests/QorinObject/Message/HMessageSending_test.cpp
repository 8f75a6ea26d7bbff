// Sending private messages and posting to the forum, with the contents and
// attachments they take from the request.

#include "QorinObject/Message/HMessageSending.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "system/HRecordStamps.h"

namespace {

using forum_test::CodeOf;
using forum_test::Values;

// Sends private messages and forum posts as user 0 unless a test logs in another, and checks where
// they are filed and who may read their files. Upload and Draft supply attachments by the two ways
// the tests use, a request's upload and a stored draft. Rights and SentDist turn stored objects
// into values that are easy to compare.
class MessageSendingTest : public forum_test::ForumTest {
protected:
    // The name goes into both file paths, so two uploads of one test need different names. Each
    // ofstream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before AttachFile gets the path.
    HFileItem* Upload(HMultiPart& uploads, const char* name, const std::string& bytes) {
        const std::string path = DataDirectory() + "/upload-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        // The upload itself moves into the cabinet when the run commits.
        std::ofstream(DataDirectory() + "/sent-" + name, std::ios::binary) << bytes;
        HFileItem* item = uploads.Add("File");
        item->value.SetCString(name);
        EXPECT_TRUE(item->AttachFile("text/plain", path.c_str()));
        return item;
    }
    // The rights of an object's "Access" as name -> right.
    std::map<std::string, int32_t> Rights(HObject* object) {
        HProperties args;
        SetArgsFromAccess(object, "Access", &args);
        std::map<std::string, int32_t> out;
        HPosition pos = args.GetHeadPosition();
        while (pos != nullptr) {
            // GetNext moves pos on, so the loop ends when it becomes null.
            HProperty* item = args.GetNext(pos);
            out[item->name.GetText()] = item->value.GetInt();
        }
        return out;
    }
    // The form the "Access" arguments use for a user: his ID as decimal text.
    std::string Id(size_t user) { return std::to_string(UserID(user)); }
    // A draft file of the login user holding the bytes.
    uint32_t Draft(const char* name, const std::string& bytes) {
        HObject* draft = GetOrCreateChild(Personal(), "Draft", 0, "Object");
        HObject* files = GetOrCreateChild(draft, "Files", HTYPE_COLLECTION, "TreeSet");
        HObject* file = NewObjectOfClass("Object", files);
        // The file joins the collection before its ID is used, because the name of the data file
        // on disk is that ID.
        EXPECT_EQ(AsCollection(files)->Add(file), 1);
        file->SetString("FileName", name);
        file->SetTimeStamp("TimeStamp", kNow);
        WriteDataFile({"Personal", Id(0), std::to_string(file->GetOID())}, bytes);
        return file->GetOID();
    }
    // Null when the writer has no entry or the entry has no "SentDist". The tests use null to show
    // that nothing was counted.
    HObject* SentDist(uint32_t writer) {
        HTarget* entry = AsTarget(AsMap(GetPersonalUsers())->Lookup(HValue(static_cast<int32_t>(writer))));
        return entry != nullptr ? entry->GetRelationOfKind("SentDist", 4) : nullptr;
    }
};

// Follows one message through each place it is filed: the recipients' lists, the writer's My
// Folder, the distribution count, and the cabinet with its rights and bytes.
TEST_F(MessageSendingTest, SendingWithUploadsFilesEverything) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    HProperties args;
    Arg(args, "Subject", "Lunch");
    Arg(args, "Data", "at noon");
    // Rights a client adds to the form never reach the files.
    Arg(args, "All", "100");
    Arg(args, Id(2).c_str(), "100");
    HMultiPart uploads;
    Upload(uploads, "one.txt", "first upload\n");
    // The length is given because the first byte is zero; without it the string would be empty.
    // Three escaped bytes and the six of "second" make 9.
    Upload(uploads, "two.bin", std::string("\0\x01\x02second", 9));
    // User 1 is named twice on purpose. The double entry is kept: "UIDs" has three entries and his
    // "RIDs" holds the message twice, while user 2's holds it once.
    const uint32_t recipients[] = {UserID(1), UserID(2), UserID(1)};
    const uint32_t id = SendMessage(args, uploads, recipients, 3);
    HObject* message = GetMessage(id, 1);
    const int32_t u1 = static_cast<int32_t>(UserID(1));
    const int32_t u2 = static_cast<int32_t>(UserID(2));
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{u1, u2, u1}));
    HRecord* names = static_cast<HRecord*>(message->GetObject("Names")->QueryType(HTYPE_RECORD));
    EXPECT_STREQ(names->GetItem(UserID(1)).GetText(), "Hanako");
    EXPECT_STREQ(names->GetItem(UserID(2)).GetText(), "Jiro");
    EXPECT_EQ(Values(GetMessageUserList(UserID(1), "RIDs")),
              (std::vector<int32_t>{static_cast<int32_t>(id), static_cast<int32_t>(id)}));
    EXPECT_EQ(Values(GetMessageUserList(UserID(2), "RIDs")),
              (std::vector<int32_t>{static_cast<int32_t>(id)}));
    EXPECT_STREQ(message->GetValue("Creator").GetText(), "Taro");
    EXPECT_EQ(message->GetValue("CTime").GetInt(), kNow);
    // Without "UseConfirm" there is no "ReadTimes" at all, not an empty one.
    EXPECT_EQ(message->GetObject("ReadTimes"), nullptr);
    EXPECT_TRUE(message->GetValue("DisableFollow").IsEmpty());

    HObject* element = FindMessageElementByTime(GetMyFolderMap(), message, true);
    ASSERT_NE(element, nullptr);
    // The sent folder files the element under the message's creation time, so key and ID are
    // checked as a pair.
    EXPECT_TRUE(AsMap(GetSentFolderElements())->Contains(message->GetValue("CTime"), element->GetOID()));
    EXPECT_STREQ(element->GetValue("ElementType").GetText(), "Message");
    EXPECT_EQ(element->GetValue("EID").GetDWord(), id);
    EXPECT_EQ(element->GetValue("Sent").GetInt(), 1);
    EXPECT_EQ(element->GetValue("FileCount").GetInt(), 2);
    EXPECT_STREQ(element->GetValue("Subject").GetText(), "Lunch");
    EXPECT_TRUE(AsMap(GetSentFolderWhatsNew())->Contains(message->GetValue("CTime"), element->GetOID()));
    // One message counts once, however many recipients it was sent to.
    EXPECT_EQ(SentDist(UserID(0))->GetValue("Count").GetInt(), 1);

    const std::vector<int32_t> files = Values(message->GetObject("FileIDs"));
    ASSERT_EQ(files.size(), 2u);
    // The form asked for 100 for everybody and for user 2. The files still give the writer 100 and
    // each recipient 10, with no "All" entry.
    const std::map<std::string, int32_t> expected = {{Id(0), 100}, {Id(1), 10}, {Id(2), 10}};
    const uint32_t folder = GetMessageFileFolder()->GetOID();
    for (int32_t file : files) {
        EXPECT_EQ(Rights(GetCabinetFile(file)), expected);
        uint32_t in = 0;
        // Used here for its second argument, which receives the ID of the folder the file lies in.
        GetCabinetFileForReader(file, &in, nullptr);
        EXPECT_EQ(in, folder);
    }
    Commit();
    // The stored contents against the uploads, digested by Python.
    const std::string digest =
        "import hashlib,sys; print(*[hashlib.sha256(open(p,'rb').read()).hexdigest()[:16] "
        "for p in sys.argv[1:]])";
    const std::string cabinet = FileDirectory() + "/Cabinet/";
    EXPECT_EQ(Python(digest, Quote(cabinet + std::to_string(files[0])) + " " +
                                 Quote(cabinet + std::to_string(files[1]))),
              Python(digest, Quote(DataDirectory() + "/sent-one.txt") + " " +
                                 Quote(DataDirectory() + "/sent-two.bin")));
}

// Unknown IDs are dropped as long as one known recipient remains; with none left the message is
// refused and nothing may be stored.
TEST_F(MessageSendingTest, UnknownRecipientsAreSkippedAndNobodyIsRefused) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    HMultiPart none;
    HProperties args;
    Arg(args, "Subject", "hi");
    const uint32_t some[] = {UserID(1), 77, 0xFFFFFFFBu};
    const uint32_t id = SendMessage(args, none, some, 3);
    EXPECT_EQ(Values(GetMessage(id, 1)->GetObject("UIDs")),
              std::vector<int32_t>{static_cast<int32_t>(UserID(1))});
    EXPECT_EQ(GetMessage(id, 1)->GetObject("FileIDs"), nullptr);
    // The good message has to be stored before counting, or the later commit would write it and
    // the two counts would differ.
    Commit();
    const int before = CountObjects("message.odbx");
    ASSERT_GT(before, 0);
    const uint32_t nobody[] = {77};
    EXPECT_EQ(CodeOf([&] { SendMessage(args, none, nobody, 1); }), 14801);
    // A count of 0 gives the same refusal, whatever the array holds.
    EXPECT_EQ(CodeOf([&] { SendMessage(args, none, nobody, 0); }), 14801);
    // Even a run that commits after the refusal stores nothing new.
    Commit();
    EXPECT_EQ(CountObjects("message.odbx"), before);
    Logout();
    // The first entry is a known user, so the refusal comes from the missing login. It has its own
    // code, 10102.
    EXPECT_EQ(CodeOf([&] { SendMessage(args, none, some, 1); }), 10102);
}

// Pairs a message to oneself that asks for confirmation with a message to another user that does
// not.
TEST_F(MessageSendingTest, SentDistributionAndConfirmation) {
    HMultiPart none;
    HProperties args;
    Arg(args, "UseConfirm", "1");
    const uint32_t self[] = {UserID(0)};
    const uint32_t toSelf = SendMessage(args, none, self, 1);
    // A message to oneself leaves no distribution entry. The count of 1 at the end therefore
    // belongs to the second message.
    EXPECT_EQ(SentDist(UserID(0)), nullptr);
    HObject* readTimes = GetMessage(toSelf, 1)->GetObject("ReadTimes");
    ASSERT_NE(readTimes, nullptr);
    // The record exists but has no time for user 0: having written the message does not count as
    // having read it.
    EXPECT_EQ(static_cast<HRecord*>(readTimes->QueryType(HTYPE_RECORD))->GetItem(UserID(0)).IsEmpty(),
              true);
    HProperties off;
    // The value is looked at, not just the presence of the argument; "0" behaves like leaving it
    // out.
    Arg(off, "UseConfirm", "0");
    const uint32_t other[] = {UserID(2)};
    // Gives the second message a creation time of its own.
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000010"), 1);
    const uint32_t toOther = SendMessage(off, none, other, 1);
    EXPECT_EQ(GetMessage(toOther, 1)->GetObject("ReadTimes"), nullptr);
    EXPECT_EQ(SentDist(UserID(0))->GetValue("Count").GetInt(), 1);
}

// Posts four times to the box of group 0 and checks each place a post is filed, then the refusals
// for groups, categories and rights.
TEST_F(MessageSendingTest, PostingFilesThePostEverywhere) {
    HMultiPart none;
    struct Case {
        const char* canFollow;
        int32_t disable;
    } cases[] = {{nullptr, 1}, {"0", 1}, {"1", 0}, {"7", 0}};
    // "DisableFollow" is the reverse of "CanFollow": a missing argument or "0" gives 1, while "1"
    // and "7" give 0. Following has to be switched on by the writer.
    HObject* broadcast = nullptr;
    for (const Case& c : cases) {
        HProperties args;
        Arg(args, "Subject", "news");
        Arg(args, "URL", "http://example.jp/");
        if (c.canFollow != nullptr) Arg(args, "CanFollow", c.canFollow);
        const uint32_t id = PostForumMessage(args, none, 0, 0);
        HObject* post = GetMessage(id, 0);
        EXPECT_EQ(post->GetValue("DisableFollow").GetInt(), c.disable);
        EXPECT_STREQ(post->GetValue("URL").GetText(), "http://example.jp/");
        broadcast = FindForumBox(0, 0);
        ASSERT_NE(broadcast, nullptr);
        HValue key;
        key.SetTimeStamp(kNow);
        // The posts share the time kNow as their key, so the ID has to be checked with it to tell
        // them apart.
        EXPECT_TRUE(AsMap(AsTarget(broadcast)->GetRelationOfKind("Messages", 4))->Contains(key, id));
        EXPECT_TRUE(AsMap(AsTarget(broadcast)->GetRelationOfKind("WhatsNew", 4))->Contains(key, id));
        EXPECT_TRUE(AsMap(AsTarget(GetMessageRoot(0))->GetRelationOfKind("PublicWhatsNew", 4))
                        ->Contains(key, id));
        HCollection* sent = AsCollection(AsTarget(GetMessageUser(UserID(0), 0))->GetRelationOfKind("Sent", 2));
        // The newest post stands at the head of the writer's "Sent", so each round finds its own
        // ID there.
        EXPECT_EQ(sent->GetHead()->GetOID(), id);
    }
    // No files: no attachment folder.
    EXPECT_EQ(FindHiddenFolder("Forum", broadcast->GetOID()), nullptr);
    // One step for each of the four posts above.
    EXPECT_EQ(AsTarget(GetMessageRoot(0))->GetValue("UpdateIndex").GetInt(), 4);

    HProperties args;
    // An unknown group is refused with the code for missing rights, and the next line makes sure
    // that no box was created for it on the way.
    EXPECT_EQ(CodeOf([&] { PostForumMessage(args, none, 987654, 0); }), 10103);
    EXPECT_EQ(FindForumBox(987654, 0), nullptr);
    EXPECT_EQ(CodeOf([&] { PostForumMessage(args, none, 0, 4242); }), 14814);
    // Everybody gets 20 on the box, which is too little to post, so a post that worked in the loop
    // is now refused.
    GetOrCreateChild(broadcast, "Access", 0, "Access")->SetInt("All", 20);  // below creating
    EXPECT_EQ(CodeOf([&] { PostForumMessage(args, none, 0, 0); }), 10103);

    // From a page a category the writer may not read is refused.
    HProperties members;
    // User 2 is the one member named, so the login user, user 0, may not read this category.
    Arg(members, "UID", Id(2));
    const uint32_t closed = CreateForumCategory("Closed", members)->GetOID();
    HServer server;
    // With a server set the run counts as a request, and the category's rights are checked against
    // the login user. Cleared again, the same post goes through.
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(CodeOf([&] { PostForumMessage(args, none, 0, closed); }), 10103);
    HServerContext::Instance().SetServer(nullptr);
    EXPECT_NE(PostForumMessage(args, none, 0, closed), 0u);  // the command line may
}

// The folder for a box's attachments takes its readers from the box when it is made; a posted file
// has rights of its own.
TEST_F(MessageSendingTest, ForumAttachmentFolderKeepsAClosedBoxClosed) {
    HObject* box = GetForumBox(m_groups[0], 0);
    HProperties closed;
    Arg(closed, "All", "0");
    Arg(closed, Id(1).c_str(), "100");
    SetAccessFromArgs(box, "Access", &closed);
    HTarget* folder = GetForumBoxFileFolder(box);
    // Rights from the box are cut down to reading: user 1 has 100 on the box but 10 on the folder.
    // "All" stays at 0, so the folder is as closed as the box.
    const std::map<std::string, int32_t> expected = {{"All", 0}, {Id(1), 10}};
    EXPECT_EQ(Rights(folder), expected);
    // Rights changed on the folder later must last. The second call has to return the same folder
    // without copying the box's rights over it again.
    HProperties changed;
    Arg(changed, "All", "100");
    SetAccessFromArgs(folder, "Access", &changed);
    EXPECT_EQ(GetForumBoxFileFolder(box), folder);
    EXPECT_EQ(Rights(folder), (std::map<std::string, int32_t>{{"All", 100}}));
    // A box without "Access" is open: everybody reads its files.
    EXPECT_EQ(Rights(GetForumBoxFileFolder(GetForumBox(0, 0))),
              (std::map<std::string, int32_t>{{"All", 10}}));

    HMultiPart uploads;
    Upload(uploads, "p.txt", "post file");
    HProperties args;
    Arg(args, "All", "100");
    // User 0 is no member of the box, and the "All" right he puts into the form does not help him.
    EXPECT_EQ(CodeOf([&] { PostForumMessage(args, uploads, m_groups[0], 0); }), 10103);
    Login(1);  // the box's member
    // The uploads are the ones from the refused post. The refusal must not have used them up, as
    // the one file checked below shows.
    const uint32_t post = PostForumMessage(args, uploads, m_groups[0], 0);
    const std::vector<int32_t> files = Values(GetMessage(post, 0)->GetObject("FileIDs"));
    ASSERT_EQ(files.size(), 1u);
    // The file itself names only the writer, with 100. Neither the form's "All" nor an entry for
    // other readers is written to it.
    EXPECT_EQ(Rights(GetCabinetFile(files[0])),
              (std::map<std::string, int32_t>{{Id(1), 100}}));
}

// The writer replaces text and attachment of a sent message. Then the two refusals follow: a
// recipient, and a writer who has deleted his message.
TEST_F(MessageSendingTest, WriterChangesAPrivateMessage) {
    HMultiPart none;
    const uint32_t to[] = {UserID(1), UserID(2)};
    HProperties first;
    const uint32_t a = Draft("a.txt", "aaaa");
    // A draft is attached by passing its ID as "File", in contrast to the uploads of the request
    // used above.
    Arg(first, "File", std::to_string(a));
    Arg(first, "Subject", "v1");
    const uint32_t id = SendMessage(first, none, to, 2);
    HObject* message = GetMessage(id, 1);
    const std::vector<int32_t> initial = Values(message->GetObject("FileIDs"));
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_STREQ(GetCabinetFile(initial[0])->GetValue("FileName").GetText(), "a.txt");

    // The first attachment goes to the trash; a new draft is attached.
    ASSERT_EQ(RemoveCabinetFile(initial[0], "", true, true, true), 1);
    HProperties change;
    const uint32_t b = Draft("b.txt", "bb");
    Arg(change, "File", std::to_string(b));
    // The form tries to set the writer to 0 and everybody to 100. The file still ends with 100 for
    // the writer, 10 for each recipient and no "All".
    Arg(change, Id(0).c_str(), "0");   // the writer named with another right
    Arg(change, "All", "100");
    ASSERT_EQ(System().SetOption("TimeStamp", "ts.1700000300"), 1);
    // Returns the ID of the message it changed. The time passed in is the one found in
    // "ContentsMTime" below.
    EXPECT_EQ(ModifyPrivateMessage(change, id, 1700000300, "v2", "text", "<p>text</p>", "Sales"),
              id);
    const std::vector<int32_t> now = Values(message->GetObject("FileIDs"));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], initial[0]);
    EXPECT_EQ(Rights(GetCabinetFile(now[0])),
              (std::map<std::string, int32_t>{{Id(0), 100}, {Id(1), 10}, {Id(2), 10}}));
    EXPECT_STREQ(message->GetValue("Subject").GetText(), "v2");
    EXPECT_EQ(message->GetValue("ContentsMTime").GetInt(), 1700000300);
    EXPECT_STREQ(message->GetValue("ContentsModifier").GetText(), "Taro");
    EXPECT_STREQ(message->GetValue("ModifierGroup").GetText(), "Sales");
    // A recipient learns of the change through "WIDs", a list apart from the "RIDs" used for
    // delivery.
    EXPECT_EQ(Values(GetMessageUserList(UserID(2), "WIDs")),
              std::vector<int32_t>{static_cast<int32_t>(id)});

    Login(1);  // a recipient may not change it
    EXPECT_EQ(CodeOf([&] { ModifyPrivateMessage(change, id, 1700000400, "x", "", "", ""); }),
              14817);
    Login(0);
    // Marks the message as deleted by its writer. He then gets 14817, the same code as the
    // recipient, and the subject is still "v2" after both attempts.
    GetIDList(message, "DeleteUIDs")->Add(HValue(static_cast<int32_t>(UserID(0))));
    EXPECT_EQ(CodeOf([&] { ModifyPrivateMessage(change, id, 1700000400, "x", "", "", ""); }),
              14817);
    EXPECT_STREQ(message->GetValue("Subject").GetText(), "v2");
}

}  // namespace
