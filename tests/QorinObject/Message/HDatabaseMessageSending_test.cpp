// Sending pool messages: the record in the picked data file (read back by
// the independent record reader), the writer's Sent element, the
// attachments and their rights, and the "create" notices on disk.

#include "QorinObject/Message/HDatabaseMessageSending.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Message/HMessageContents.h"
#include "QorinObject/Message/HMessageElementLookup.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMessageElementMarks.h"
#include "server/HMultipart.h"
#include "system/HRecordStamps.h"

namespace {

using pool_test::Collection;
using pool_test::Map;
using pool_test::Target;
using pool_test::Values;

// Sends messages with fixed texts through one helper and follows each to the places it must reach:
// the message record, the writer's Sent element, the attached cabinet files and the recipients'
// notices. Uploads and drafts are prepared by separate helpers, because a send can take its
// attachments from either. Objects are checked in memory right after the send, while the stored
// record and the notices are read after CommitAll. The data file number comes back through dbid
// and is needed with the message ID for later look-ups.
class DatabaseMessageSendingTest : public pool_test::PoolMessageTest {
protected:
    // The temporary stream is closed at the end of its statement, so the bytes are on disk before
    // the file is attached.
    void Upload(HMultiPart& uploads, const char* name, const std::string& bytes) {
        const std::string path = DataDirectory() + "/upload-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = uploads.Add("File");
        item->value.SetCString(name);
        EXPECT_TRUE(item->AttachFile("text/plain", path.c_str()));
    }
    // Builds a draft file in two parts: an object under the user's "Draft" and "Files" children,
    // and a data file named after that object's ID. The returned ID is what a "File" argument must
    // carry to attach the draft.
    uint32_t Draft(const char* name, const std::string& bytes) {
        HObject* draft = GetOrCreateChild(Personal(), "Draft", 0, "Object");
        HObject* files = GetOrCreateChild(draft, "Files", HTYPE_COLLECTION, "TreeSet");
        HObject* file = NewObjectOfClass("Object", files);
        EXPECT_EQ(Collection(files)->Add(file), 1);
        file->SetString("FileName", name);
        WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(file->GetOID())},
                      bytes);
        return file->GetOID();
    }
    // Turns the access record into a map from ID text to right, so a comparison does not depend on
    // the order of entries and also fails on an extra one.
    std::map<std::string, int32_t> Rights(HObject* object) {
        HProperties args;
        SetArgsFromAccess(object, "Access", &args);
        std::map<std::string, int32_t> out;
        HPosition pos = args.GetHeadPosition();
        while (pos != nullptr) {
            HProperty* item = args.GetNext(pos);
            out[item->name.GetText()] = item->value.GetInt();
        }
        return out;
    }
    // Gives null both for a writer without an entry and for an entry without the relation, so a
    // null result does not tell the two apart.
    HObject* SentDist(uint32_t writer) {
        HTarget* entry = Target(Map(GetPersonalUsers())->Lookup(Int(static_cast<int32_t>(writer))));
        return entry != nullptr ? entry->GetRelationOfKind("SentDist", 4) : nullptr;
    }
    // The time passed is kNow + 5, while the creation time stays at kNow. This lets the tests tell
    // "MTime" from "CTime" in the stored record.
    uint32_t Send(HProperties& args, HMultiPart& uploads, std::vector<uint32_t> to, int32_t& dbid) {
        return SendDatabaseMessage(args, uploads, kNow + 5, "Lunch", "at noon", "<p>at noon</p>",
                                   "Sales", "http://example.jp/", to.data(),
                                   static_cast<int32_t>(to.size()), dbid);
    }
};

TEST_F(DatabaseMessageSendingTest, MessageLandsInTheFreshPoolsHighestFile) {
    HProperties args;
    HMultiPart none;
    // Starts at a value that is no file number, so the 10 expected below must have been set by the
    // send.
    int32_t dbid = -1;
    const uint32_t id = Send(args, none, {UserID(1), UserID(2)}, dbid);
    EXPECT_EQ(dbid, 10);
    HObject* message = GetDatabaseMessage(dbid, id);
    EXPECT_STREQ(message->GetValue("Receivers").GetText(), "Hanako");
    EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{U(1), U(2)}));
    // Neither child is made without need: "ReadTimes" appears when "UseConfirm" is given, and
    // "FileIDs" when there are attachments, as the later tests show.
    EXPECT_EQ(message->GetObject("ReadTimes"), nullptr);
    EXPECT_EQ(message->GetObject("FileIDs"), nullptr);

    HObject* element = FindMessageElement(GetMyFolderMap(), dbid, id, message->GetValue("CTime"), true);
    ASSERT_NE(element, nullptr);
    // The element must be filed under the message's creation time in both Sent maps, not under the
    // later modification time.
    EXPECT_TRUE(Map(GetSentFolderElements())->Contains(message->GetValue("CTime"), element->GetOID()));
    EXPECT_TRUE(Map(GetSentFolderWhatsNew())->Contains(message->GetValue("CTime"), element->GetOID()));
    // The count covers both recipients, while "Receivers" holds just the first one's name.
    EXPECT_EQ(element->GetValue("ReceiversCount").GetInt(), 2);
    EXPECT_STREQ(element->GetValue("Receivers").GetText(), "Hanako");
    EXPECT_STREQ(element->GetValue("AlertData").GetText(), "at noon");
    EXPECT_EQ(element->GetValue("DBID").GetInt(), 10);
    EXPECT_EQ(element->GetValue("FileCount").GetInt(), 0);
    EXPECT_TRUE(element->GetValue("UseConfirm").IsEmpty());
    EXPECT_EQ(SentDist(UserID(0))->GetValue("Count").GetInt(), 1);
    // Nothing went to the default message database's user lists.
    EXPECT_EQ(GetMessageUser(UserID(1), 1)->GetObject("RIDs"), nullptr);
    // The record and the notices are read from here on, after the run's changes have been written.
    CommitAll();

    const std::string record = ReadRecord("message/message10.odbx", id);
    for (const std::string& line : std::vector<std::string>{"class Message", "property DBID int 10", "property DatabaseType string Distributed",
          "property Subject string Lunch", "property HtmlData string <p>at noon</p>",
          "property URL string http://example.jp/", "property Group string Sales",
          "property MTime timestamp " + std::to_string(kNow + 5),
          "property CTime timestamp " + std::to_string(kNow),
          "property Receivers string Hanako"}) {
        EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
    }
    // Found again through the file's "PrivateMessages" in the next run.
    EXPECT_NE(FindDatabaseMessage(10, id), nullptr);
    const std::string name = NoticeName("c", 10, id);
    // User 0 wrote the message and is not a recipient, so he gets no notice.
    EXPECT_EQ(AlertNames(UserID(0)), "(none)");
    EXPECT_EQ(AlertNames(UserID(1)), name);
    EXPECT_EQ(AlertNames(UserID(2)), name);
    const std::string notice = ReadAlert(UserID(1), name);
    EXPECT_NE(notice.find("action=create\n"), std::string::npos) << notice;
    // The four lines are matched as one piece, so their order matters as well as their values.
    EXPECT_NE(notice.find("extra=Hanako\nextra=0\nextra=2\nextra=\n"), std::string::npos) << notice;
}

TEST_F(DatabaseMessageSendingTest, OnlyToTheWriterHimself) {
    HProperties args;
    args.Add("UseConfirm")->value.SetText("1");
    HMultiPart none;
    int32_t dbid = 0;
    const uint32_t id = Send(args, none, {UserID(0)}, dbid);
    HObject* message = GetDatabaseMessage(dbid, id);
    // With nobody else in the list, the writer's own name is shown.
    EXPECT_STREQ(message->GetValue("Receivers").GetText(), "Taro");
    EXPECT_NE(message->GetObject("ReadTimes"), nullptr);
    HObject* element = FindMessageElement(GetMyFolderMap(), dbid, id, message->GetValue("CTime"), true);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetValue("UseConfirm").GetInt(), 1);
    // A message sent just to oneself leaves no "SentDist" relation, whereas the send to two others
    // above counted 1.
    EXPECT_EQ(SentDist(UserID(0)), nullptr);
    CommitAll();
    // The writer is a recipient: his own notice.
    EXPECT_EQ(AlertNames(UserID(0)), NoticeName("c", dbid, id));
}

TEST_F(DatabaseMessageSendingTest, UploadsWinOverDraftsAndRightsIgnoreTheRequest) {
    HProperties args;
    // Rights a client adds to the form never reach the files.
    args.Add("All")->value.SetText("100");
    args.Add(std::to_string(UserID(3)).c_str())->value.SetText("100");
    // The draft is offered under the same "File" name as the uploads, so the send has to choose
    // between them.
    args.Add("File")->value.SetText(std::to_string(Draft("draft.txt", "draft")).c_str());
    HMultiPart uploads;
    Upload(uploads, "one.txt", "first");
    Upload(uploads, "two.txt", "second");
    int32_t dbid = 0;
    const uint32_t id = Send(args, uploads, {UserID(1), UserID(0)}, dbid);
    HObject* message = GetDatabaseMessage(dbid, id);
    const std::vector<int32_t> files = Values(message->GetObject("FileIDs"));
    // Two uploads and one draft give 2 files, not 3.
    ASSERT_EQ(files.size(), 2u);
    // User 0 is both writer and recipient and keeps the writer's 100 rather than the recipient's
    // 10. User 3 must be missing, although the request asked for 100 for him.
    const std::map<std::string, int32_t> expected = {{std::to_string(UserID(0)), 100},
                                                     {std::to_string(UserID(1)), 10}};
    for (int32_t file : files) {
        EXPECT_EQ(Rights(GetCabinetFile(file)), expected);
        EXPECT_STREQ(GetCabinetFile(file)->GetValue("Group").GetText(), "Sales");
    }
    HObject* element = FindMessageElement(GetMyFolderMap(), dbid, id, message->GetValue("CTime"), true);
    EXPECT_EQ(element->GetValue("FileCount").GetInt(), 2);
    // The draft was not used.
    HObject* drafts = Personal()->GetObject("Draft")->GetObject("Files");
    // The draft is looked up by the ID still held in the arguments, which shows that the send left
    // it in place.
    EXPECT_STREQ(Collection(drafts)->Lookup(args.Find("File", nullptr)->value.GetDWord())
                     ->GetValue("FileName").GetText(),
                 "draft.txt");

    // Drafts alone become attachments; a missing draft refuses the send.
    HProperties draftArgs;
    draftArgs.Add("File")->value.SetText(std::to_string(Draft("d2.txt", "two")).c_str());
    HMultiPart none;
    // No uploads this time, so the draft named in the arguments is the one attachment. The call
    // also overwrites dbid, so the first message should not be looked up through it any more.
    const uint32_t second = Send(draftArgs, none, {UserID(2)}, dbid);
    EXPECT_EQ(Values(GetDatabaseMessage(dbid, second)->GetObject("FileIDs")).size(), 1u);
    HProperties missing;
    missing.Add("File")->value.SetText("999999");
    EXPECT_EQ(forum_test::CodeOf([&] { Send(missing, none, {UserID(2)}, dbid); }), 501);
}

TEST_F(DatabaseMessageSendingTest, RefusalsBeforeAnythingIsMade) {
    HProperties args;
    HMultiPart none;
    int32_t dbid = 0;
    // An unknown user as sole recipient is refused with the same code as an empty list.
    EXPECT_EQ(forum_test::CodeOf([&] { Send(args, none, {987654u}, dbid); }), 14801);
    EXPECT_EQ(forum_test::CodeOf([&] { Send(args, none, {}, dbid); }), 14801);
    // The commit comes before the check for the data file; otherwise a file that was still waiting
    // to be written would go unnoticed.
    CommitAll();
    // No data file was picked, so none was made.
    EXPECT_FALSE(std::filesystem::exists(DataDirectory() + "/message/message10.odbx"));
    // The recipient is valid here, so the different code comes from the missing login.
    Logout();
    EXPECT_EQ(forum_test::CodeOf([&] { Send(args, none, {UserID(1)}, dbid); }), 10102);
    HProperties list;
    // Setting the same name twice adds a second entry instead of replacing the first, hence the
    // count of 2. A null list is accepted and changes nothing.
    SetArgumentValue(&list, "7", HValue(10));
    SetArgumentValue(&list, "7", HValue(100));
    SetArgumentValue(nullptr, "7", HValue(1));
    EXPECT_EQ(list.GetCount(), 2);
}

}  // namespace
