// Included mails (forwarded messages taken out of a received mail), the
// schedule draft files and the removal of attachments, against mails built
// by Python's email package (tests/QorinObject/Mail/included_mails.py) and
// the stored records read back with Python's sqlite3 after the commit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailIncluded.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/Mail/MailTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/PersonalTools/HPersonalTools.h"
#include "QorinObject/Schedule/HVCalendar.h"
#include "QorinObject/Schedule/HVCalendarReader.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"

namespace {

namespace fs = std::filesystem;

std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source != nullptr ? source : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

std::string Str(const HValue& value) { return mail_test::Text(value); }

class MailIncludedTest : public mail_test::MailTest {
protected:
    // The oracle's mails and values (see included_mails.py).
    std::map<std::string, std::string> Oracle() {
        std::map<std::string, std::string> values;
        const std::string out = test_components::CommandOutput(
            "python3 '" + Source() + "/tests/QorinObject/Mail/included_mails.py' make");
        std::istringstream lines(out);
        std::string name, hex;
        while (lines >> name >> hex) values[name] = oracle::Unhex(hex);
        return values;
    }
    // A received mail filed as an element of the login user's folders, its
    // raw text in its data file, "Size" the raw size.
    uint32_t MailElement(const std::string& raw, const char* type = "Mail") {
        HValue time;
        time.SetTimeStamp(System().GetRequestTime() - 1000 + (++m_elements));
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), type, time, time, type);
        element->SetInt("Size", static_cast<int32_t>(raw.size()));
        WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(element->GetOID())},
                      raw);
        return element->GetOID();
    }
    std::string DataPath(uint32_t id, size_t user = 0) {
        return FileDirectory() + "/Personal/" + std::to_string(UserID(user)) + "/" +
               std::to_string(id);
    }
    HCollection* DraftList(const char* name) {
        return AsCollection(GetPersonalDraft()->GetObject(name));
    }
    // The committed personal database read by the Python reader.
    std::string StoredValues(const std::string& names) {
        return test_components::CommandOutput("python3 '" + Source() +
                                              "/tests/QorinObject/Mail/included_mails.py' read '" +
                                              PersonalPath(0) + "' " + names + " 2>&1");
    }
    // The oracle's values, its "ATTACHED" mail (a text body and two
    // attachments) not empty, once the tools that make and read the mails
    // are there; nothing otherwise.
    void RequireAttachedMail(std::map<std::string, std::string>* oracle) {
        REQUIRE_COMPONENT(test_components::HavePython("email,sqlite3"),
                          "python3 with email and sqlite3");
        REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
        *oracle = Oracle();
        ASSERT_FALSE((*oracle)["ATTACHED"].empty());
    }
    int m_elements = 0;
};

TEST_F(MailIncludedTest, ForwardedMessageBecomesAnIncludedMail) {
    REQUIRE_COMPONENT(test_components::HavePython("email"), "python3 with email");
    REQUIRE_COMPONENT(!Source().empty(), "QORIN_SOURCE_DIR");
    auto oracle = Oracle();
    ASSERT_FALSE(oracle["FORWARD"].empty());
    Login(0);
    const uint32_t element = MailElement(oracle["FORWARD"]);

    // Part 0 is the text body, not a message: nothing is made.
    EXPECT_EQ(IncludeAttachedMail(element, 0), nullptr);
    EXPECT_EQ(IncludeAttachedMail(element, 7), nullptr);
    EXPECT_EQ(IncludeAttachedMail(999999, 1), nullptr);

    HMail* mail = IncludeAttachedMail(element, 1);
    ASSERT_NE(mail, nullptr);
    HCollection* list = DraftList("IncludedMails");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 1);
    const uint32_t id = mail->GetOID();
    // Written at once, the forwarded message's bytes as they stood.
    EXPECT_EQ(ReadFile(DataPath(id)), oracle["INNER"]);
    EXPECT_EQ(Str(mail->GetValue("ElementType")), "Mail");
    EXPECT_EQ(Str(mail->GetValue("Subject")), oracle["SUBJECT"]);
    EXPECT_EQ(Str(mail->GetValue("From")), oracle["FROM"]);
    EXPECT_EQ(Str(mail->GetValue("MessageId")), oracle["MESSAGEID"]);
    EXPECT_EQ(std::to_string(mail->GetValue("TimeStamp").GetInt()), oracle["TIMESTAMP"]);
    EXPECT_EQ(Str(mail->GetValue("To")), "taro@example.jp");
    EXPECT_EQ(Str(mail->GetValue("CT")).rfind("text/plain", 0), 0u) << Str(mail->GetValue("CT"));
    // The new mail reads its own source.
    mail->SetValue("Prefix", HValue("Personal"));
    mail->SetValue("Key", HValue(std::to_string(UserID(0)).c_str()));
    EXPECT_EQ(Str(mail->GetValue("Data")), "inner body line");

    CommitRun();
    Login(0);
    ClearIncludedMails();
    EXPECT_EQ(DraftList("IncludedMails")->GetCount(), 0);
    EXPECT_TRUE(fs::exists(DataPath(id)));  // queued, not yet applied
    CommitRun();
    EXPECT_FALSE(fs::exists(DataPath(id)));
    EXPECT_TRUE(fs::exists(DataPath(element)));

    // Only received mails of the login user: a sent mail is refused, and
    // without a login nothing is read at all.
    Login(0);
    const uint32_t sent = MailElement(oracle["FORWARD"], "SentMail");
    EXPECT_EQ(IncludeAttachedMail(sent, 1), nullptr);
    Logout();
    EXPECT_EQ(CodeOf([&] { IncludeAttachedMail(element, 1); }), 10102);
}

TEST_F(MailIncludedTest, NoDraftObjectNothingToClear) {
    Login(0);
    ClearIncludedMails();
    EXPECT_EQ(Personal()->GetObject("Draft"), nullptr);
}

TEST_F(MailIncludedTest, ReceivedMailKeepsNamesAndBody) {
    std::map<std::string, std::string> oracle;
    RequireAttachedMail(&oracle);
    const std::string& raw = oracle["ATTACHED"];
    if (raw.empty()) return;  // skipped or failed
    Login(0);
    const uint32_t element = MailElement(raw);
    const uint64_t before = 5000 + raw.size();
    SetReceivedTotal(static_cast<uint32_t>(before), 0);
    EXPECT_FALSE(RemoveAttachments(999999));
    EXPECT_TRUE(RemoveAttachments(element));
    const int32_t bodySize = std::stoi(oracle["BODYSIZE"]);
    EXPECT_EQ(GetReceivedTotal(), 5000u + static_cast<uint64_t>(bodySize));
    HTarget* mail = FindMyFolderElement(element);
    HCollection* files = AsCollection(mail->GetObject("Files"));
    ASSERT_NE(files, nullptr);
    std::string names, types;
    for (HIterator* it = files->GetIterator(); it->HasNext();) {
        HObject* entry = it->GetNext();
        names += (names.empty() ? "" : "|") + Str(entry->GetValue("FileName"));
        types += (types.empty() ? "" : "|") + Str(entry->GetValue("Type")) + "/" +
                 Str(entry->GetValue("SubType"));
    }
    EXPECT_EQ(names, oracle["NAMES"]);
    EXPECT_EQ(types, oracle["TYPES"]);
    const std::string fileIDs = std::to_string(mail->GetOID());
    CommitRun();
    EXPECT_FALSE(fs::exists(DataPath(element)));
    const std::string stored = StoredValues("ElementType Size _ReceptSizeLowPart");
    EXPECT_NE(stored.find(std::to_string(element) + " Mail string 'Mail' | int " +
                          std::to_string(bodySize) + " | missing"),
              std::string::npos)
        << stored;
    EXPECT_NE(stored.find("missing | missing | int " + std::to_string(5000 + bodySize)),
              std::string::npos)
        << stored;

    // A total smaller than the mail's old size never goes below zero.
    Login(0);
    const uint32_t second = MailElement(raw);
    SetReceivedTotal(10, 0);
    EXPECT_TRUE(RemoveAttachments(second));
    EXPECT_EQ(GetReceivedTotal(), static_cast<uint64_t>(bodySize));

    // An element that is neither a sent mail nor a "Mail" object.
    HValue time;
    time.SetTimeStamp(System().GetRequestTime());
    HTarget* memo = NewMyFolderElement(GetMyFolderMap(), "Memo", time, time, nullptr);
    EXPECT_EQ(CodeOf([&] { RemoveAttachments(memo->GetOID()); }), 501);
}

// The raw text goes at the commit: the body of a mail whose body was never
// shown is kept as "Data" first, the very bytes kept for one that was shown.
TEST_F(MailIncludedTest, RemovalKeepsABodyThatWasNeverShown) {
    std::map<std::string, std::string> oracle;
    RequireAttachedMail(&oracle);
    const std::string& raw = oracle["ATTACHED"];
    if (raw.empty()) return;  // skipped or failed
    Login(0);
    const uint32_t shown = MailElement(raw);
    const uint32_t unshown = MailElement(raw);
    HTarget* shownMail = FindMyFolderElement(shown);
    shownMail->SetValue("Prefix", HValue("Personal"));
    shownMail->SetValue("Key", HValue(std::to_string(UserID(0)).c_str()));
    const std::string body = Str(shownMail->GetValue("Data"));
    EXPECT_NE(body.find("the body text"), std::string::npos) << body;
    EXPECT_NE(body.find("second line"), std::string::npos) << body;
    EXPECT_TRUE(RemoveAttachments(shown));
    EXPECT_TRUE(RemoveAttachments(unshown));
    CommitRun();
    EXPECT_FALSE(fs::exists(DataPath(unshown)));

    // Both hold a stored "Data"; with the raw text gone it is the only
    // source of the body left.
    const std::string stored = "\n" + StoredValues("Data");
    for (uint32_t id : {shown, unshown}) {
        EXPECT_NE(stored.find("\n" + std::to_string(id) + " Mail string '"), std::string::npos)
            << id << stored;
    }
    Login(0);
    EXPECT_EQ(Str(FindMyFolderElement(shown)->GetValue("Data")), body);
    EXPECT_EQ(Str(FindMyFolderElement(unshown)->GetValue("Data")), body);
}

TEST_F(MailIncludedTest, SentMailLosesItsFileCopiesOnce) {
    REQUIRE_COMPONENT(test_components::HavePython("sqlite3"), "python3 with sqlite3");
    Login(0);
    const uint32_t element = MailElement("sent raw text", "SentMail");
    HTarget* sent = FindMyFolderElement(element);
    sent->SetInt("Size", 1000);
    HObject* files = GetOrCreateChild(sent, "Files", HTYPE_COLLECTION, "List");
    std::vector<uint32_t> entries;
    for (int32_t size : {300, 0, 200}) {
        HObject* entry = NewObjectOfClass("Object", files);
        ASSERT_EQ(AsCollection(files)->Add(entry), 1);
        if (size != 0) entry->SetInt("Size", size);
        WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(entry->GetOID())},
                      "copy");
        entries.push_back(entry->GetOID());
    }
    SetSentTotal(700, 0);
    EXPECT_TRUE(RemoveAttachments(element));
    EXPECT_EQ(sent->GetValue("Size").GetInt(), 500);
    EXPECT_EQ(GetSentTotal(), 200u);
    CommitRun();
    EXPECT_FALSE(fs::exists(DataPath(entries[0])));
    EXPECT_TRUE(fs::exists(DataPath(entries[1])));  // had no size: not a kept copy
    EXPECT_FALSE(fs::exists(DataPath(entries[2])));
    EXPECT_TRUE(fs::exists(DataPath(element)));

    // The second call finds no sizes and changes nothing.
    Login(0);
    sent = FindMyFolderElement(element);
    EXPECT_TRUE(RemoveAttachments(element));
    EXPECT_EQ(sent->GetValue("Size").GetInt(), 500);
    EXPECT_EQ(GetSentTotal(), 200u);

    // Sizes larger than the element's own end at 0, the total too.
    HObject* entry = NewObjectOfClass("Object", sent->GetObject("Files"));
    ASSERT_EQ(AsCollection(sent->GetObject("Files"))->Add(entry), 1);
    entry->SetInt("Size", 900);
    EXPECT_TRUE(RemoveAttachments(element));
    EXPECT_EQ(sent->GetValue("Size").GetInt(), 0);
    EXPECT_EQ(GetSentTotal(), 0u);
}

TEST_F(MailIncludedTest, ScheduleFileReplacesTheDraftFiles) {
    Login(0);
    const std::string vcs = "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n";
    const uint32_t pooled = StoreScheduleDraftFile(vcs.c_str(), UserID(0));
    ASSERT_NE(pooled, 0u);
    EXPECT_EQ(ReadFile(DataPath(pooled)), vcs);
    EXPECT_EQ(Str(DraftList("Files")->Lookup(pooled)->GetValue("FileName")), "schedule.vcs");
    // Another user's ID stores nothing.
    EXPECT_EQ(StoreScheduleDraftFile(vcs.c_str(), UserID(1)), 0u);
    EXPECT_FALSE(AttachScheduleFile(vcs.c_str(), UserID(1)));
    EXPECT_EQ(DraftList("Files")->GetCount(), 1);

    ASSERT_TRUE(AttachScheduleFile(vcs.c_str(), UserID(0)));
    HCollection* files = DraftList("Files");
    ASSERT_EQ(files->GetCount(), 1);
    HObject* entry = files->GetHead();
    EXPECT_NE(entry->GetOID(), pooled);
    EXPECT_EQ(Str(entry->GetValue("FileName")), "schedule.vcs");
    EXPECT_EQ(entry->GetValue("Size").GetInt(), static_cast<int32_t>(vcs.size()));
    EXPECT_EQ(ReadFile(DataPath(entry->GetOID())), vcs);
    EXPECT_EQ(Str(GetPersonalMailSettings()->GetObject("Draft")->GetValue("Subject")),
              "\x83\x58\x83\x50\x83\x57\x83\x85\x81\x5b\x83\x8b\x82\xcc\x93\x5d\x91\x97");
    const uint32_t attached = entry->GetOID();
    CommitRun();
    EXPECT_FALSE(fs::exists(DataPath(pooled)));
    EXPECT_TRUE(fs::exists(DataPath(attached)));

    // Clearing for another user's ID empties the list but deletes none of
    // that user's files.
    WriteDataFile({"Personal", std::to_string(UserID(1)), std::to_string(attached)}, "theirs");
    Login(0);
    ClearDraftFiles(UserID(1));
    EXPECT_EQ(DraftList("Files")->GetCount(), 0);
    CommitRun();
    EXPECT_TRUE(fs::exists(DataPath(attached, 1)));
}

TEST_F(MailIncludedTest, CalendarPartsOnlyOfOwnReceivedMails) {
    const std::string raw =
        "From: a@example.jp\r\nTo: taro@example.jp\r\nSubject: meeting\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nsee the event\r\n"
        "--b1\r\nContent-Type: text/calendar\r\n\r\n"
        "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n"
        "DTSTART:20261210T010000Z\r\nDTEND:20261210T020000Z\r\nSUMMARY:Review\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n--b1--\r\n";
    HVCalendarReader reader;
    HVCalendarRecord record;
    EXPECT_EQ(CodeOf([&] { ImportScheduleFromMailPart(1, 1, reader, record); }), 10102);
    Login(0);
    const uint32_t element = MailElement(raw);
    EXPECT_EQ(CodeOf([&] { ImportScheduleFromMailPart(element, 0, reader, record); }), 501);
    EXPECT_EQ(CodeOf([&] { ImportScheduleFromMailPart(999999, 1, reader, record); }), 501);
    const uint32_t sent = MailElement(raw, "SentMail");
    EXPECT_EQ(CodeOf([&] { ImportScheduleFromMailPart(sent, 1, reader, record); }), 501);
    HVCalendarReader good;
    EXPECT_TRUE(ImportScheduleFromMailPart(element, 1, good, record));
}

}  // namespace
