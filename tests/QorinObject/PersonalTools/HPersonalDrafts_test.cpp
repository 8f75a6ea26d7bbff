// The login user's draft workspace, marks and assistant notices, run
// through the module test driver (its request time, uploads and commit).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/PersonalTools/HPersonalDrafts.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/PersonalTools/PersonalToolsTestSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "server/HObjectPath.h"

namespace {

// Turns a thrown HServerException into its code so that a test can compare it. 0 means that
// nothing was thrown; other exception types pass through and fail the test.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// A missing file reads as an empty string, so comparing with non-empty bytes also proves that the
// file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class PersonalDraftsTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The open run is dropped before the main configuration is written; each test then begins
        // its own run with Login.
        AbortRun();
        personal_tools_test::AddMainConfig(DataDirectory());
    }
    HCollection* Files() {
        return static_cast<HCollection*>(
            GetOrCreateChild(GetPersonalDraft(), "Files", HTYPE_COLLECTION, "List")
                ->QueryType(HTYPE_COLLECTION));
    }
    HObject* Config(const char* name) {
        return GetOrCreateChild(System().GetObject("Config"), name, HTYPE_TARGET, "Object");
    }
    // The path ends in the owner's object ID and the entry's object ID. `user` is the driver's
    // index of the user, not an ID.
    std::string DraftPath(uint32_t entry, size_t user = 0) {
        return FileDirectory() + "/Personal/" + std::to_string(UserID(user)) + "/" +
               std::to_string(entry);
    }
    // Stamps are compared with the request's time rather than the clock, so exact equality holds
    // however long a test takes.
    int32_t Now() { return System().GetRequestTime(); }
};

// An entry stamped exactly a day before the request is still in use; one
// second older it is handed out again under the same object ID, keeping
// its other values.
TEST_F(PersonalDraftsTest, EntriesAreReusedAfterOneDay) {
    Login(0);
    HObject* kept = AllocateDraftFileEntry();
    kept->SetString("FileName", "kept.txt");
    kept->SetTimeStamp("TimeStamp", Now() - kDraftFileKeepSeconds);
    HObject* old = AllocateDraftFileEntry();
    // The first entry has a name and a stamp that still counts, so it must not be handed out a
    // second time.
    EXPECT_NE(old, kept);
    old->SetString("FileName", "old.txt");
    old->SetTimeStamp("TimeStamp", Now() - kDraftFileKeepSeconds - 1);
    old->SetInt("Size", 7);
    const uint32_t oldID = old->GetOID();
    // In the same run: the request time is the one the stamps count from.
    HObject* reused = AllocateDraftFileEntry();
    EXPECT_EQ(reused->GetOID(), oldID);
    EXPECT_TRUE(reused->GetValue("FileName").IsEmpty());
    EXPECT_TRUE(reused->GetValue("TimeStamp").IsEmpty());
    // Only the name and the stamp are cleared on reuse. Whoever takes an entry has to overwrite
    // other values, such as this size, or they remain from the former file.
    EXPECT_EQ(reused->GetValue("Size").GetInt(), 7);
    // Now the reused entry has no name: it is answered until it gets one.
    EXPECT_EQ(AllocateDraftFileEntry()->GetOID(), oldID);
    reused->SetString("FileName", "new.txt");
    // A name without a time stamp (or with another kind of value) is free.
    reused->SetString("TimeStamp", "yesterday");
    EXPECT_EQ(AllocateDraftFileEntry()->GetOID(), oldID);
    // The allocation just above cleared the name again, so both name and stamp have to be set
    // before the entry counts as taken.
    reused->SetString("FileName", "new.txt");
    reused->SetTimeStamp("TimeStamp", Now());
    HObject* fresh = AllocateDraftFileEntry();
    EXPECT_NE(fresh->GetOID(), oldID);
    // Five of the six calls touched only two entries: the kept one, and the old one handed out
    // four times. The last call made the third.
    EXPECT_EQ(Files()->GetCount(), 3);
}

// The limit of an upload follows its kind: "Mail" (any case) the mail send
// limit, anything else the cabinet's attached-file limit; a part exactly at
// the limit is taken, 0 limits nothing.
TEST_F(PersonalDraftsTest, UploadLimitsByKind) {
    Login(0);
    // The configured limits count in units of 1,024 bytes, so 1 lets a part of 1,024 bytes through
    // and refuses one of 1,025.
    Config("Mail")->SetInt("SendLimit", 1);            // 1,024 bytes
    Config("Cabinet")->SetInt("AttachedFileLimit", 2);  // 2,048 bytes
    // Each limit is tried at its exact size and one byte above. "Mails" with 1,500 bytes is over
    // the mail limit but under the cabinet's, so being taken shows that the kind must match as a
    // whole word. The third case passes the mail limit only because of noLimit.
    struct Case {
        size_t size;
        const char* kind;
        bool noLimit;
        bool taken;
    } cases[] = {
        {1024, "mail", false, true},  {1025, "MAIL", false, false}, {1025, "Mail", true, true},
        {2048, "Memo", false, true},  {2049, "Memo", false, false}, {2048, nullptr, false, true},
        {2049, nullptr, false, false}, {1500, "Mails", false, true},
    };
    std::vector<std::pair<uint32_t, std::string>> stored;
    int n = 0;
    for (const Case& c : cases) {
        // n goes up here, so the first part is filled with "a" and named f1.bin. Different bytes
        // per part make a mix-up of entries visible after the commit.
        const std::string bytes(c.size, static_cast<char>('a' + n++));
        HFileItem* part = AddUpload("File", ("f" + std::to_string(n) + ".bin").c_str(),
                                    "application/octet-stream", bytes);
        const uint32_t id = AddDraftUpload(part, c.noLimit, c.kind);
        EXPECT_EQ(id != 0, c.taken) << c.size << " " << (c.kind ? c.kind : "(none)");
        // A refused part gives the ID 0 and has no entry to look at.
        if (id == 0) continue;
        HObject* entry = Files()->Lookup(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetValue("TimeStamp").GetInt(), Now());
        EXPECT_STREQ(entry->GetValue("FileName").GetText(), ("f" + std::to_string(n) + ".bin").c_str());
        stored.emplace_back(id, bytes);
    }
    // Nothing too large took an entry.
    EXPECT_EQ(Files()->GetCount(), static_cast<int32_t>(stored.size()));
    // The upload becomes the data file with the commit.
    EXPECT_FALSE(std::filesystem::exists(DraftPath(stored[0].first)));
    // The bytes are compared only after this commit, as an upload has no file under its entry's ID
    // before it.
    CommitRun();
    for (const auto& [id, bytes] : stored) EXPECT_EQ(ReadFile(DraftPath(id)), bytes) << id;

    Login(0);
    // The 100,000 bytes below are far above both former limits, so they pass only if 0 really
    // switches the limit off.
    Config("Cabinet")->SetInt("AttachedFileLimit", 0);
    Config("Mail")->SetInt("SendLimit", 0);
    EXPECT_NE(AddDraftUpload(AddUpload("File", "big.bin", "", std::string(100000, 'x')), false,
                             nullptr),
              0u);
    EXPECT_NE(AddDraftUpload(AddUpload("File", "big.bin", "", std::string(100000, 'x')), false,
                             "mail"),
              0u);
}

// A copy is queued only from data the login user may read.
TEST_F(PersonalDraftsTest, FileCopiesOnlyFromReadableData) {
    Login(0);
    const int32_t me = static_cast<int32_t>(UserID(0));
    const int32_t other = static_cast<int32_t>(UserID(1));
    WriteDataFile({"Personal", std::to_string(me), "77"}, "mine");
    WriteDataFile({"Personal", std::to_string(other), "78"}, "theirs");
    // The word and the two numbers name the source just as the file was written: "Personal", then
    // the owner, then 77.
    const uint32_t id = AddDraftFileCopy("copy.txt", "Personal", me, 77);
    ASSERT_NE(id, 0u);
    EXPECT_STREQ(Files()->Lookup(id)->GetValue("FileName").GetText(), "copy.txt");
    // Counted before the refused calls, so that a call which throws but leaves an entry behind is
    // noticed.
    const int32_t count = Files()->GetCount();
    // The list holds another user's file, an owner of 0 and data that the user has no access to.
    // The last two use the user's own valid numbers, so only the word can make them fail.
    struct Refused {
        const char* word;
        int32_t id1;
        int32_t id2;
    } refused[] = {
        {"Personal", other, 78}, {"Personal", 0, 77}, {"Project", 999999, 0},
        {"Address", 5, 0},       {"Report", 1, 0},    {"../Personal", me, 77},
        {nullptr, me, 77},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(CodeOf([&] { AddDraftFileCopy("x", r.word, r.id1, r.id2); }), 501)
            << (r.word ? r.word : "(null)") << " " << r.id1;
    }
    EXPECT_EQ(Files()->GetCount(), count);
    CommitRun();
    // As with uploads, the copy is read after the commit and under the new entry's ID, not under
    // 77.
    EXPECT_EQ(ReadFile(DraftPath(id)), "mine");
}

TEST_F(PersonalDraftsTest, MessageIDsAndCSVItems) {
    Login(0);
    HObject* message = GetDraftMessage();
    EXPECT_NE(message->GetObject("UIDs"), nullptr);
    EXPECT_NE(message->GetObject("FileIDs"), nullptr);
    // Asking again gives the same object, so the draft message is made once and then kept.
    EXPECT_EQ(GetDraftMessage(), message);

    const uint32_t ids[] = {5, 9, 2};
    EXPECT_EQ(SetDraftIDs(ids, 3), 3);
    auto* list = static_cast<HVector*>(GetPersonalDraft()->GetObject("IDs")->QueryType(HTYPE_VECTOR));
    ASSERT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetAt(1).GetType(), HValue::TYPE_INT);
    EXPECT_EQ(list->GetAt(1).GetInt(), 9);
    // A count of 0 empties the stored list instead of leaving the old IDs. `list` was fetched
    // before and sees the change, so the vector is refilled in place.
    EXPECT_EQ(SetDraftIDs(ids, 0), 0);
    EXPECT_EQ(list->GetCount(), 0);
    // A null array is taken as no IDs, whatever count comes with it.
    EXPECT_EQ(SetDraftIDs(nullptr, 3), 0);

    HStringList texts;
    // Only text made wholly of digits that fits a 32-bit integer becomes a number: "007" turns
    // into 7, while 99999999999 is above 2,147,483,647 and stays text. A sign or an empty text
    // also keeps the string type.
    for (const char* t : {"12", "a1", "", "007", "99999999999", "-3"}) texts.AddTailChars(t);
    SetDraftCSVItems(texts);
    auto* items =
        static_cast<HVector*>(GetPersonalDraft()->GetObject("CSVItems")->QueryType(HTYPE_VECTOR));
    ASSERT_EQ(items->GetCount(), 6);
    struct Expect {
        int32_t type;
        const char* text;
    } expect[] = {{HValue::TYPE_INT, "12"},    {HValue::TYPE_STRING, "a1"},
                  {HValue::TYPE_STRING, ""},   {HValue::TYPE_INT, "7"},
                  {HValue::TYPE_STRING, "99999999999"}, {HValue::TYPE_STRING, "-3"}};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(items->GetAt(i).GetType(), expect[i].type) << i;
        EXPECT_STREQ(items->GetAt(i).GetText(), expect[i].text) << i;
    }
}

TEST_F(PersonalDraftsTest, MarksByDataAndSubID) {
    Login(0);
    const uint32_t first = AddMark("Doc", 5, 0, HValue("x"));
    // Adding a mark that exists returns the ID of the first one and changes nothing: "Supl" is
    // still "x" below, not "y".
    EXPECT_EQ(AddMark("Doc", 5, 0, HValue("y")), first);
    HObject* entry = FindMark("Doc", 5, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetValue("Supl").GetText(), "x");
    EXPECT_EQ(entry->GetValue("Version").GetType(), HValue::TYPE_TIMESTAMP);
    EXPECT_EQ(entry->GetValue("Version").GetInt(), Now());

    // Sub IDs tell marks of one data item apart.
    const uint32_t three = AddMark("Topic", 5, 3, HValue(1));
    const uint32_t four = AddMark("Topic", 5, 4, HValue(2));
    EXPECT_NE(three, four);
    EXPECT_EQ(AddMark("Topic", 5, 4, HValue(9)), four);
    EXPECT_EQ(FindMark("Topic", 5, 0)->GetOID(), three);  // sub ID 0: the first
    // A sub ID other than 0 must match exactly; it does not fall back to another mark of the same
    // data.
    EXPECT_EQ(FindMark("Topic", 5, 7), nullptr);
    // Removing sub ID 4 must leave its neighbour 3 under the same data ID, which the next checks
    // confirm.
    EXPECT_NE(RemoveMark("Topic", 5, 4), 0);
    EXPECT_EQ(FindMark("Topic", 5, 4), nullptr);
    ASSERT_NE(FindMark("Topic", 5, 3), nullptr);
    EXPECT_EQ(FindMark("Topic", 5, 3)->GetOID(), three);
    // The result tells whether something was removed; a mark that does not exist gives 0 and no
    // exception.
    EXPECT_EQ(RemoveMark("Topic", 6, 0), 0);
    EXPECT_EQ(FindMark("Other", 5, 0), nullptr);
    EXPECT_EQ(FindMark("", 5, 0), nullptr);
    // An empty word is simply not found when searching, but adding one is refused with 501.
    EXPECT_EQ(CodeOf([] { AddMark("", 1, 0, HValue()); }), 501);
    CommitRun();

    // A new run after the commit, so the mark is found from stored data. Only object IDs are
    // carried over, not pointers from the former run.
    Login(0);
    EXPECT_EQ(FindMark("Topic", 5, 3)->GetOID(), three);
    EXPECT_NE(RemoveAllMarks(), 0);
    EXPECT_EQ(FindMark("Topic", 5, 3), nullptr);
    // Removing all marks empties the collection but leaves it in place as the "Marks" child.
    EXPECT_EQ(Personal()->GetObject("Marks"), GetPersonalMarks());
}

TEST_F(PersonalDraftsTest, AssistantNoticesRenewInPlace) {
    Login(0);
    AddArgument("MessageId", "m-1");
    AddArgument("Subject", "First");
    AddArgument("URL", "https://example.jp/a");
    AddArgument("Category", "News");
    // A time argument is text: "ts." followed by the seconds.
    const std::string stamp = "ts." + std::to_string(Now() - 500);
    AddArgument("TimeStamp", stamp.c_str());
    EXPECT_EQ(AddAssistantMessage(GetCGIArgs()), 1);
    HObject* assistant = Personal()->GetObject("Assistant");
    ASSERT_NE(assistant, nullptr);
    // Notices are kept in a map under their message ID, which is how a second message finds the
    // one to renew.
    auto* messages = static_cast<HMap*>(assistant->GetObject("Messages")->QueryType(HTYPE_MAP));
    HObject* notice = messages->Lookup(HValue("m-1"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->GetValue("TimeStamp").GetInt(), Now() - 500);
    // The default expiry counts from the request, not from the given stamp.
    EXPECT_EQ(notice->GetValue("Expire").GetInt(), Now() + kAssistantExpireSeconds);
    EXPECT_STREQ(notice->GetValue("URL").GetText(), "https://example.jp/a");
    EXPECT_STREQ(notice->GetValue("MessageId").GetText(), "m-1");
    const uint32_t id = notice->GetOID();

    // The same message ID: the same notice, renewed, once in the time index.
    GetCGIArgs().RemoveAll();
    AddArgument("MessageId", "m-1");
    AddArgument("Subject", "Second");
    // The leading space is part of the case: a script address behind white space must be dropped
    // too, so "URL" ends up empty and does not keep the former link.
    AddArgument("URL", " javascript:alert(1)");
    const std::string expire = "ts." + std::to_string(Now() + 60);
    AddArgument("Expire", expire.c_str());
    EXPECT_EQ(AddAssistantMessage(GetCGIArgs()), 1);
    notice = messages->Lookup(HValue("m-1"));
    EXPECT_EQ(notice->GetOID(), id);
    EXPECT_STREQ(notice->GetValue("Subject").GetText(), "Second");
    EXPECT_TRUE(notice->GetValue("URL").IsEmpty());
    // An argument that is missing on renewal clears the old value; "News" does not survive.
    EXPECT_TRUE(notice->GetValue("Category").IsEmpty());
    // With no stamp given, the request's time is used.
    EXPECT_EQ(notice->GetValue("TimeStamp").GetInt(), Now());
    EXPECT_EQ(notice->GetValue("Expire").GetInt(), Now() + 60);
    auto* whatsNew = static_cast<HMap*>(
        static_cast<HTarget*>(assistant)->GetRelation("WhatsNew")->QueryType(HTYPE_MAP));
    ASSERT_NE(whatsNew, nullptr);
    HValue before, after;
    before.SetTimeStamp(Now() - 500);
    after.SetTimeStamp(Now());
    // The index is keyed by time, so a renewal has to take the notice out under its old stamp
    // before adding it under the new one; otherwise it would be listed twice.
    EXPECT_EQ(whatsNew->ContainsKey(before), 0);
    EXPECT_EQ(whatsNew->Contains(after, id), 1);
    CommitRun();

    // Without a login there is no personal data.
    EXPECT_EQ(CodeOf([] { GetPersonalMarks(); }), 501);
}

}  // namespace
