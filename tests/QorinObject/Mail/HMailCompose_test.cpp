// The compose state kept between requests, the copying of a forwarded
// mail's attachments into draft files (mails built by Python's email
// package, the copies compared with get_payload(decode=True)), and the
// direct draft-file store.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailCompose.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/MailTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalDrafts.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "server/HObjectPath.h"
#include "TestComponents.h"

namespace {

// Turns the outcome of a call into a number: the code of a thrown HServerException, or 0 when the
// call returns normally. Any other exception type passes through to the test. The refusal checks
// below expect nonzero codes, so a call that is wrongly accepted fails them by giving 0.
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Opens the file in binary mode so that zero bytes and line ends come back as stored. A file that
// cannot be opened gives an empty string rather than an error, so a missing file shows up as a
// mismatch with the expected content.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class MailComposeTest : public mail_test::MailTest {
protected:
    HObject* MailChild(const char* name) {
        HObject* mail = Personal()->GetObject("Mail");
        return mail != nullptr ? mail->GetObject(name) : nullptr;
    }
    // Collects the integers of the list called name under holder. A null holder, a missing child
    // or a null vector skips the loop, so an empty result does not tell a missing list from an
    // empty one.
    std::vector<int32_t> IDsOf(HObject* holder, const char* name) {
        std::vector<int32_t> ids;
        HObject* list = holder != nullptr ? holder->GetObject(name) : nullptr;
        auto* vector = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR)) : nullptr;
        for (int32_t i = 0; vector != nullptr && i < vector->GetCount(); ++i) {
            ids.push_back(vector->GetAt(i).GetInt());
        }
        return ids;
    }
    // A received mail filed as an element of the login user's folders, its
    // raw text in its data file.
    uint32_t MailElement(const std::string& raw) {
        // The counter gives each mail its own stamp, all of them in the past: the first mail gets
        // the request time less 999, the second less 998.
        HValue time;
        time.SetTimeStamp(System().GetRequestTime() - 1000 + (++m_elements));
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time, "Mail");
        WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(element->GetOID())},
                      raw);
        return element->GetOID();
    }
    // Follows the same Personal/user/ID layout that MailElement passes to WriteDataFile. The user
    // is fixed to UserID(0), so it suits tests that log in as user 0.
    std::string DraftPath(uint32_t entry) {
        return FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
               std::to_string(entry);
    }
    // Starts at 0 in each test, because gtest builds a new fixture object for every one.
    int m_elements = 0;
};

// Input, preview and draft saves go to separate children of "Mail", and a save to one must not
// disturb the others. The pointer saved is fetched once and read again after later saves, so the
// test also relies on a new input save refilling the same object instead of replacing it.
TEST_F(MailComposeTest, SavedFormsKeepTheirOwnValues) {
    Login(0);
    AddArgument("To", "a@example.jp");
    AddArgument("Subject", "Hello");
    AddArgument("MessageEID", "12");
    AddArgument("File", "31");
    AddArgument("File", "32");
    // Not a number, so it must be dropped: the stored list is expected to hold just 31 and 32.
    AddArgument("File", "x");
    EXPECT_EQ(SaveMailInput(GetCGIArgs()), 1);
    HObject* saved = MailChild("SaveData");
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved->GetValue("To").GetText(), "a@example.jp");
    EXPECT_EQ(saved->GetValue("MessageEID").GetInt(), 12);
    EXPECT_EQ(IDsOf(saved, "FileIDs"), (std::vector<int32_t>{31, 32}));
    EXPECT_NE(GetPersonalDraft()->GetObject("Files"), nullptr);

    // The preview keeps its values apart and is not cleared first.
    GetCGIArgs().RemoveAll();
    AddArgument("To", "b@example.jp");
    AddArgument("MailIconType", "3");
    AddArgument("File", "40");
    EXPECT_EQ(SavePreviewData(GetCGIArgs()), 1);
    GetCGIArgs().RemoveAll();
    // This second preview sends neither "To" nor "File", yet both are expected to end up empty,
    // because the save writes its fields even when the request lacks them.
    AddArgument("Subject", "Preview subject");
    EXPECT_EQ(SavePreviewData(GetCGIArgs()), 1);
    HObject* preview = MailChild("PreviewData");
    EXPECT_STREQ(preview->GetValue("Subject").GetText(), "Preview subject");
    EXPECT_TRUE(preview->GetValue("To").IsEmpty());  // named by the save: stored empty
    EXPECT_EQ(IDsOf(preview, "FileIDs"), std::vector<int32_t>{});
    EXPECT_STREQ(saved->GetValue("To").GetText(), "a@example.jp");
    EXPECT_STREQ(saved->GetValue("Subject").GetText(), "Hello");
    EXPECT_EQ(IDsOf(saved, "FileIDs"), (std::vector<int32_t>{31, 32}));

    // A new input save clears what the earlier one stored.
    GetCGIArgs().RemoveAll();
    AddArgument("CC", "c@example.jp");
    SaveMailInput(GetCGIArgs());
    EXPECT_TRUE(saved->GetValue("MessageEID").IsEmpty());
    EXPECT_EQ(IDsOf(saved, "FileIDs"), std::vector<int32_t>{});

    // The draft takes "MID" only from a suspended mail.
    GetCGIArgs().RemoveAll();
    AddArgument("MID", "88");
    AddArgument("FromSusp", "0");
    AddArgument("TDID", "4");
    SaveMailDraft(GetCGIArgs());
    HObject* draft = MailChild("Draft");
    EXPECT_TRUE(draft->GetValue("MID").IsEmpty());
    EXPECT_EQ(draft->GetValue("TDID").GetInt(), 4);
    GetCGIArgs().RemoveAll();
    // The same "MID" is sent again with only the flag turned to 1, and now it is stored. With the
    // flag at 0 it stayed empty although "TDID" of the same request was taken.
    AddArgument("MID", "88");
    AddArgument("FromSusp", "1");
    SaveMailDraft(GetCGIArgs());
    EXPECT_EQ(draft->GetValue("MID").GetInt(), 88);

    Logout();
    EXPECT_EQ(CodeOf([&] { SaveMailInput(GetCGIArgs()); }), 10102);
}

// The Python script supplies both the raw mails and the decoded attachments, so the C++ decoding
// is compared with an independent one. Each mail is filed as a folder element, forwarded, and its
// copies are then looked up in the draft's "Files" collection and on disk.
TEST_F(MailComposeTest, ForwardedAttachmentsBecomeDraftFiles) {
    REQUIRE_COMPONENT(oracle::HavePython(), "python3 with email");
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    REQUIRE_COMPONENT(source != nullptr, "QORIN_SOURCE_DIR");
    bool ok = false;
    std::ifstream script(std::string(source) + "/tests/QorinObject/Mail/forward_mail.py");
    std::stringstream text;
    text << script.rdbuf();
    const std::string out = mail_test::RunPythonScript(text.str(), "", &ok, "");
    ASSERT_TRUE(ok);
    struct Mail {
        std::string raw;
        std::vector<std::pair<std::string, std::string>> files;
    };
    std::vector<Mail> mails;
    std::istringstream lines(out);
    std::string kind, first, second;
    // The output is a run of blank-separated words: "MAIL" with one hex word for the raw mail, and
    // any other kind with two, the file name and its bytes. A file line belongs to the last mail
    // read, so a "MAIL" line has to come first.
    while (lines >> kind) {
        if (kind == "MAIL") {
            lines >> first;
            mails.push_back({oracle::Unhex(first), {}});
        } else {
            lines >> first >> second;
            mails.back().files.emplace_back(oracle::Unhex(first), oracle::Unhex(second));
        }
    }
    // Two mails are needed for the check after the loop: a list that went on growing would hold
    // the files of both instead of those of the second.
    ASSERT_EQ(mails.size(), 2u);

    Login(0);
    std::vector<std::vector<uint32_t>> copied;
    for (const Mail& mail : mails) {
        HObject* list = CopyForwardFiles(MailElement(mail.raw));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list, MailChild("ForwardFileIDs"));
        std::vector<uint32_t> ids;
        for (int32_t id : IDsOf(Personal()->GetObject("Mail"), "ForwardFileIDs")) ids.push_back(id);
        // Stops the test on a difference in length, since the loop below uses one index for both
        // lists and expects the copies in the mail's own order.
        ASSERT_EQ(ids.size(), mail.files.size());
        HCollection* files = static_cast<HCollection*>(
            GetPersonalDraft()->GetObject("Files")->QueryType(HTYPE_COLLECTION));
        for (size_t i = 0; i < ids.size(); ++i) {
            HObject* entry = files->Lookup(ids[i]);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(std::string(entry->GetValue("FileName").GetText()), mail.files[i].first);
            EXPECT_EQ(entry->GetValue("TimeStamp").GetInt(), System().GetRequestTime());
            // Written at once, not at the commit.
            EXPECT_EQ(ReadFile(DraftPath(ids[i])), mail.files[i].second) << mail.files[i].first;
        }
        copied.push_back(ids);
    }
    // Each forward starts the list afresh.
    EXPECT_EQ(IDsOf(Personal()->GetObject("Mail"), "ForwardFileIDs").size(), copied[1].size());

    // Not a mail element: null.
    EXPECT_EQ(CopyForwardFiles(0), nullptr);
    // The Inbox has a real object ID, but it is a folder and not a mail element.
    EXPECT_EQ(CopyForwardFiles(GetInboxFolder()->GetOID()), nullptr);
}

TEST_F(MailComposeTest, StoredDraftFilesAndTheirSizes) {
    Login(0);
    // The length is given explicitly because of the zero byte in the middle: 5 letters, the zero
    // and 5 letters make 11. A length taken from the text alone would stop at 5.
    const std::string bytes("draft\0bytes", 11);
    const uint32_t id = StoreDraftFile(UserID(0), bytes.data(), 11, "a.bin");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(ReadFile(DraftPath(id)), bytes);
    HCollection* files = static_cast<HCollection*>(
        GetPersonalDraft()->GetObject("Files")->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(files->Lookup(id)->GetValue("Size").GetInt(), 11);
    EXPECT_STREQ(files->Lookup(id)->GetValue("FileName").GetText(), "a.bin");
    // Null data and a zero length are each refused with ID 0. The count checked below stays at 1,
    // so no refused call leaves an entry behind.
    EXPECT_EQ(StoreDraftFile(UserID(0), nullptr, 3, "b"), 0u);
    EXPECT_EQ(StoreDraftFile(UserID(0), "x", 0, "b"), 0u);
    // Another user's tree is never written.
    EXPECT_EQ(StoreDraftFile(UserID(1), "x", 1, "b"), 0u);
    EXPECT_EQ(files->GetCount(), 1);

    EXPECT_EQ(GetPersonalFileSize(UserID(0), id), 11);
    // Puts a real file in the other user's tree, so that the refusal for that user cannot be
    // explained by the file being absent.
    WriteDataFile({"Personal", std::to_string(UserID(1)), "5"}, "theirs");
    struct Refused {
        uint32_t user;
        uint32_t object;
    } refused[] = {{UserID(0), 999999}, {UserID(1), 5}, {0, id}, {UserID(0), 0}};
    for (const Refused& r : refused) {
        EXPECT_EQ(CodeOf([&] { GetPersonalFileSize(r.user, r.object); }), 10302)
            << r.user << "/" << r.object;
    }
}

// With line breaking on and a limit of 10, the 16 letters of "Data" are stored as 10, a line break
// and the remaining 6.
TEST_F(MailComposeTest, MailsKeptAsFolderMemos) {
    Login(0);
    HObject* settings = GetPersonalMailSettings();
    settings->SetInt("AutoNewLine", 1);
    settings->SetInt("MaxRows", 10);
    AddArgument("MemoFID", "Work");  // names no folder: Unsent
    AddArgument("Subject", "Kept");
    AddArgument("To", "a@example.jp");
    AddArgument("Data", "abcdefghijklmnop");
    AddArgument("SigID", "3");
    // ID 0 asks for a new element; the later call passes an existing ID and must get the same one
    // back.
    const uint32_t id = SaveMailToFolder(GetCGIArgs(), 0);
    HTarget* element = FindMyFolderElement(id);
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->GetValue("DataType").GetText(), "Mail");
    EXPECT_STREQ(element->GetValue("Data").GetText(), "abcdefghij\nklmnop");
    EXPECT_STREQ(element->GetValue("To").GetText(), "a@example.jp");
    EXPECT_EQ(element->GetValue("SigID").GetInt(), 3);
    EXPECT_EQ(GetElementFolder(element)->GetOID(), GetUnsentFolder()->GetOID());

    // An empty "MemoFID" is the Inbox.
    GetCGIArgs().RemoveAll();
    AddArgument("MemoFID", "");
    AddArgument("Subject", "Inbox memo");
    const uint32_t inbox = SaveMailToFolder(GetCGIArgs(), 0);
    EXPECT_EQ(GetElementFolder(FindMyFolderElement(inbox))->GetOID(), GetInboxFolder()->GetOID());

    // Saving again: the same element, stamped now and re-keyed in its
    // folder's change map.
    HMap* whatsNew =
        static_cast<HMap*>(GetFolderWhatsNew(GetUnsentFolder())->QueryType(HTYPE_MAP));
    HValue now, earlier;
    now.SetTimeStamp(System().GetRequestTime());
    earlier.SetTimeStamp(System().GetRequestTime() - 100);
    // Moves the entry back by 100 seconds. The request time does not change within the test, so
    // without this the save would stamp the same time again and a re-keying could not be seen. The
    // result 1 also shows that the first save had filed the entry under the request time.
    ASSERT_EQ(whatsNew->ChangeKey(now, id, earlier), 1);
    // Keeps the element's own time equal to its key in the change map before saving again.
    element->SetValue("MTime", earlier);
    GetCGIArgs().RemoveAll();
    AddArgument("Subject", "Changed");
    AddArgument("Data", "short");
    EXPECT_EQ(SaveMailToFolder(GetCGIArgs(), id), id);
    EXPECT_STREQ(element->GetValue("Subject").GetText(), "Changed");
    EXPECT_EQ(element->GetValue("MTime").GetInt(), System().GetRequestTime());
    EXPECT_EQ(whatsNew->Contains(now, id), 1);
    EXPECT_EQ(whatsNew->Contains(earlier, id), 0);

    // Only a mail-type memo can be saved again.
    FindMyFolderElement(inbox)->SetString("DataType", "Message");
    // Three refusals share one code: an element of another type, an ID that names nothing, and a
    // folder. The added 0u gives the last value the same unsigned type as the others, which the
    // braced list needs.
    for (uint32_t other : {inbox, 999999u, 0u + GetInboxFolder()->GetOID()}) {
        EXPECT_EQ(CodeOf([&] { SaveMailToFolder(GetCGIArgs(), other); }), 501) << other;
    }
}

}  // namespace
