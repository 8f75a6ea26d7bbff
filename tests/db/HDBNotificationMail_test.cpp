// Notification of record operations: the alert files the notifiers queue
// (read back after the commit), the mails they send to a real aiosmtpd on
// loopback (read with Python's email package, the digest checked by the
// receiving rule in Python), POP before SMTP against a real dovecot, and
// the system-log line of a refused mail (read with Python's csv module).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DBEditorSupport.h"
#include "DBRecordSupport.h"
#include "NotifyMailServers.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "TestComponents.h"
#include "VESKTools/HSystemLog.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBNotificationMail.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordCommentEditor.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "odb/HObjectCasts.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HLogger.h"
#include "server/HMessageCatalog.h"
#include "server/HStringOps.h"
#include "system/HSystemSettings.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

namespace fs = std::filesystem;

// WriteIni stores this as the product ID, and the notifiers put it in front of each unique ID that
// the tests read back.
constexpr const char kProduct[] = "qorin-0000000001-00002-00003";
// The sender reads this text from the ini file and the Python reader gets it as an argument, so
// the digest only agrees if both sides use the same text.
constexpr const char kDigestText[] = "shared-notify-text-for-tests-0123456789ab";

// Started once per test suite and shared by its tests. The derived log suite inherits the two
// static functions and therefore starts its own set.
notify_servers::Servers* g_servers = nullptr;

using Mail = std::map<std::string, std::string>;

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A test sets up conditions, calls a notifier and reads back what came out. Mails have been sent
// when the notifier returns, so Mails() can follow directly; alert files appear only after
// system_->Commit(), which has to come before Alerts().
class NotifyMailTest : public RecordsFixture {
protected:
    static void SetUpTestSuite() { g_servers = new notify_servers::Servers(true); }
    static void TearDownTestSuite() {
        delete g_servers;
        g_servers = nullptr;
    }

    void SetUp() override {
        // Nothing queued by an earlier test reaches this one's commit.
        GetAlertManager().Reset();
        // Three users who take their notices on a smart phone.
        extraObjects = [this](HSQLiteDatabase& db) {
            auto* users = AsCollection(db.GetRootChild("Users"));
            for (int i = 0; i < 3; ++i) {
                HObject* user = db.CreateObject("User");
                const std::string name = "Smart" + std::to_string(i);
                user->SetString("Name", name.c_str());
                // The desk and phone addresses differ so that a test can tell which of the two a
                // mail went to.
                user->SetString("Mail", (name + "@desk.example.jp").c_str());
                user->SetInt("NotifySmart", 1);
                ASSERT_EQ(1, users->Add(user));
                HObject* smart = GetOrCreateChild(user, "Smart", HTYPE_TARGET, "Object");
                smart->SetString("Mail", (name + "@phone.example.jp").c_str());
                smartIDs_.push_back(user->GetOID());
            }
        };
        RecordsFixture::SetUp();
        // The servers outlive a test, so the mails saved by the one before are removed.
        g_servers->ClearMails();
        HDBApplication::GetDatabaseOrThrow(did_)->SetString("Name", "Orders");
        // The web server variables from which the addresses in the mails are built.
        setenv("SCRIPT_NAME", "/cgi-bin/q/q.cgi", 1);
        setenv("SERVER_NAME", "intra.example.jp", 1);
        setenv("SERVER_PORT", "80", 1);
        WriteIni(kDigestText);
        title_ = AddField("String", false);
        Field(title_)->SetString("Name", "Title");
        // The record gets its creator, modifier and change time here because the alert file
        // repeats them line by line.
        MakeRecords(12, 1, [&](uint32_t, HDBRecord* record) {
            record->SetItem(title_, HValue("Widget"));
            record->SetDWord("UID", UserID(0));
            record->SetString("Creater", "Taro");
            record->SetTimeStamp("MTime", system_->GetRequestTime());
            record->SetDWord("MID", UserID(0));
            record->SetString("Modifier", "Taro");
        });
        // Notification is off for a database without this value; UniqueIDsSettingsAndTheMailSwitch
        // removes it to show that.
        GetOrCreateChild(Inner(), "Notification", HTYPE_TARGET, "Object")->SetInt("Exec", 1);
        HObject* config = GetMailConfig();
        config->SetString("Mail", "orders@example.jp");
        config->SetString("SMTP", "127.0.0.1");
        // The server's port is known only at run time, so it is taken from g_servers.
        config->SetInt("SMTPPort", g_servers->smtpPort);
        // Waits are noted in slept_ instead of being carried out, which keeps the tests fast and
        // lets them check the length.
        GetDBNotifyMailServices().sleep = [this](int32_t seconds) { slept_.push_back(seconds); };
        // The alert files are written by the data system's commit.
        RegisterAlertFileHooks();
        SignIn(0);
    }
    void TearDown() override {
        // The sleep function set above captures this fixture and must not stay installed once the
        // fixture is gone.
        GetDBNotifyMailServices() = HDBNotifyMailServices();
        for (const char* name : {"SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT"}) unsetenv(name);
        RecordsFixture::TearDown();
    }

    // The whole file is written anew, so a test can call this again to change the digest text. An
    // empty text leaves the key without a value, and mails then carry an empty digest field.
    void WriteIni(const std::string& digestText) {
        std::ofstream(root_ + "qorin.ini") << "[Mail]\nNotifyDigestText=" << digestText
                                           << "\n[Server]\nProductID=" << kProduct << "\n";
    }
    // The reason for a missing server doubles as the flag: an empty string means that it runs.
    bool HaveSmtp() {
        return test_components::Available(g_servers->smtpMissing.empty(), g_servers->smtpMissing);
    }
    // The types count differently from the writer's kinds: type 1 matches an added record, which
    // is kind 0 in the writer and in the unique ID. Type 2 matches a change, type 3 a deletion, a
    // bulk one included, and type 10 a comment.
    HDBNotificationCondition* NewCondition(int32_t type, const char* subject = "%L %N") {
        HDBNotificationCondition* c =
            NewNotificationCondition(GetOrCreateNotificationConditions(Inner()));
        c->SetType(type);
        c->SetSubject(subject);
        return c;
    }
    // Looks the condition up again by ID. A notifier closes the database file, so a pointer taken
    // before it may no longer be used after it; tests keep the ID instead.
    HDBNotificationCondition* Condition(uint32_t oid) {
        return dynamic_cast<HDBNotificationCondition*>(
            AsCollection(GetNotificationConditions(Inner()))->Lookup(oid));
    }
    // The mails the server saved, parsed by Python.
    std::vector<Mail> Mails(const std::string& secret = kDigestText) {
        // The reader prints one line per mail with tab-separated key=value fields.
        const std::string out =
            CommandOutput("python3 '" + SourceDir() + "/tests/db/notify_mail_reader.py' '" +
                          g_servers->mails + "' '" + secret + "' 2>&1");
        std::vector<Mail> mails;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            Mail mail;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, '\t')) {
                // The split is at the first equals sign, so a value may contain more of them. A
                // traceback line usually has none, and the failure then shows the whole output.
                const size_t eq = field.find('=');
                if (eq == std::string::npos) ADD_FAILURE() << out;
                mail[field.substr(0, eq)] = field.substr(eq + 1);
            }
            mails.push_back(mail);
        }
        return mails;
    }
    // The alert files of a user after the commit: name -> lines.
    std::map<std::string, std::vector<std::string>> Alerts(uint32_t user) {
        std::map<std::string, std::vector<std::string>> out;
        const std::string dir = root_ + "/vesk5/data/notify/" + std::to_string(user);
        // A user without alerts has no directory, and iterating over a missing one would throw;
        // the empty map stands for no alerts.
        if (!fs::exists(dir)) return out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            HInternalAlertData alert;
            // The files are read with the product's own class, so a file that it can't parse fails
            // here.
            EXPECT_TRUE(alert.Read(entry.path().c_str()));
            std::vector<std::string>& lines = out[entry.path().filename().string()];
            for (HPosition p = alert.lines.GetHeadPosition(); p != nullptr;) {
                lines.push_back(alert.lines.GetNext(p).GetText());
            }
        }
        return out;
    }
    // Builds the text that a mail should carry with a new writer set up as the notifier's would
    // be. The tests thus check that the right kind, record and target were passed; the wording
    // itself is checked in the mail writer's tests. A target of 0 means a plain receiver.
    std::string ExpectedText(uint32_t conditionID, int32_t kind, int32_t number, uint32_t target,
                             bool subject) {
        HDBNotificationMailWriter writer(kind, Condition(conditionID));
        writer.SetDatabaseID(did_);
        writer.SetRecordNumber(number);
        writer.SetTargetUser(target);
        HString text;
        if (subject) {
            writer.MakeSubject(text);
        } else {
            writer.MakeBody(text);
        }
        // Line feeds at the end are cut so that they play no part in the comparison with the
        // received text, which is in hex as well.
        std::string bytes = text.GetText();
        while (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
        return Hex(bytes);
    }

    uint32_t title_ = 0;
    std::vector<uint32_t> smartIDs_;
    std::vector<int32_t> slept_;
};

TEST_F(NotifyMailTest, RecordAddSendsOneMailForPlainAndOneEachForSmartReceivers) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    // Two plain addresses share one mail, while the three smart phone users of the second
    // condition get one each: 1 + 3 = 4.
    HDBNotificationCondition* plain = NewCondition(1);
    plain->AddAddress("ichiro@example.jp");
    plain->AddAddress("jiro@example.jp");
    HDBNotificationCondition* smart = NewCondition(1);
    for (uint32_t id : smartIDs_) smart->AddUID(id);
    // The IDs are taken before the notifier runs, since the pointers can't be relied on
    // afterwards.
    const uint32_t plainID = plain->GetOID();
    const uint32_t smartID = smart->GetOID();

    NotifyRecordAdded(did_, 12, false, 0);

    const std::vector<Mail> mails = Mails();
    ASSERT_EQ(4u, mails.size());
    HString url;
    MakeRecordURL(did_, 12, url, 0, false);
    std::map<std::string, Mail> byTo;
    // The key is the whole To field, so the shared mail appears once, under both addresses joined
    // by a comma.
    for (const Mail& mail : mails) byTo[mail.at("to")] = mail;
    ASSERT_EQ(1u, byTo.count("ichiro@example.jp,jiro@example.jp"));
    for (const auto& [to, mail] : byTo) {
        const bool isPlain = to.find("ichiro") != std::string::npos;
        const uint32_t condition = isPlain ? plainID : smartID;
        SCOPED_TRACE(to);
        EXPECT_EQ("orders@example.jp", mail.at("from"));
        EXPECT_EQ("Brenla Tamvik", mail.at("app"));
        EXPECT_EQ("9.0.0", mail.at("ver"));
        EXPECT_EQ("Brenla Tamvik 9.0", mail.at("mailer"));
        EXPECT_EQ(url.GetText(), mail.at("url"));
        // The parts are product, database, record, condition and kind. The condition is in it, so
        // the two conditions give different IDs for the same record.
        EXPECT_EQ(std::string(kProduct) + "-" + std::to_string(did_) + "-12-" +
                      std::to_string(condition) + "-0",
                  mail.at("uid"));
        // The request time in Tokyo.
        EXPECT_EQ("Sun, 13 Dec 2026 09:00:00 +0900", mail.at("date"));
        EXPECT_EQ("Taro", mail.at("name"));
        EXPECT_EQ("1", mail.at("digest_ok")) << mail.at("digest");
        EXPECT_EQ(ExpectedText(condition, 0, 12, 0, true), mail.at("subject"));
        // Finds the user behind a phone address, because the body for a smart phone depends on its
        // target.
        uint32_t target = 0;
        for (size_t i = 0; i < smartIDs_.size(); ++i) {
            if (to == "Smart" + std::to_string(i) + "@phone.example.jp") target = smartIDs_[i];
        }
        // A smart phone user's mail sent to the desk address would leave target at 0 and fail
        // here.
        EXPECT_EQ(isPlain, target == 0);
        EXPECT_EQ(ExpectedText(condition, 0, 12, target, false), mail.at("body"));
    }
}

TEST_F(NotifyMailTest, BulkMailOfAGuestWithoutDigestText) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    // Both the digest text and the sign-in have to be gone before the notifier runs, as it reads
    // them while it builds the mail.
    WriteIni("");
    SignOut();
    HDBNotificationCondition* condition = NewCondition(3);
    condition->AddAddress("ichiro@example.jp");
    const uint32_t id = condition->GetOID();

    NotifyRecordsDeletedAll(did_);

    const std::vector<Mail> mails = Mails("");
    ASSERT_EQ(1u, mails.size());
    HString url;
    // A bulk deletion has no single record to point to, so the mail links to the database's view.
    MakeViewURL(did_, url, 0, false);
    EXPECT_EQ(url.GetText(), mails[0].at("url"));
    // There is no record number in the ID, only database, condition and kind: for database 7 and
    // condition 30 it ends in "-7-30-3".
    EXPECT_EQ(std::string(kProduct) + "-" + std::to_string(did_) + "-" + std::to_string(id) + "-3",
              mails[0].at("uid"));
    // The reader gives the name as text, so Python encodes it back to cp932 and the comparison is
    // made on bytes.
    EXPECT_EQ(Hex("\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b\x83\x55\x81\x5b"),
              Hex(CommandOutput("python3 -c \"import sys; sys.stdout.buffer.write('" +
                                mails[0].at("name") + "'.encode('cp932'))\"")));
    EXPECT_EQ("", mails[0].at("digest")) << "no shared text, no digest field";
}

// Alerts are written per user once, whatever else happens to the mails.
TEST_F(NotifyMailTest, AlertsOncePerUserWithTheirLines) {
    // User 1 is in both conditions and must still get one file; the smart phone user is only in
    // the second and must not be skipped with the repeated one.
    HDBNotificationCondition* first = NewCondition(1);
    first->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    HDBNotificationCondition* second = NewCondition(1);
    second->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    second->AddInternalUID(HValue(static_cast<int32_t>(smartIDs_[0])));
    // Mails on, but no SMTP host: no mail is tried.
    GetMailConfig()->SetString("SMTP", "");
    // The server counts connections over the whole suite, so the test compares before and after
    // instead of expecting 0.
    const int connections = g_servers->ConnectionCount();

    NotifyRecordAdded(did_, 12, false, 0);
    // The notifier only queues the alerts; this commit writes the files.
    system_->Commit();

    EXPECT_EQ(connections, g_servers->ConnectionCount());
    const auto hanako = Alerts(UserID(1));
    ASSERT_EQ(1u, hanako.size());
    const std::vector<std::string>& lines = hanako.begin()->second;
    // The lines are indexed below, so a wrong number has to stop the test. The last of the 18 is
    // the condition's type, here 1.
    ASSERT_EQ(18u, lines.size());
    const std::string now = std::to_string(system_->GetRequestTime());
    std::vector<std::string> expected = {
        "add", "Library", "", std::to_string(did_), "12", std::to_string(UserID(0)), "Taro",
        std::to_string(system_->GetRequestTime() - 12), std::to_string(UserID(0)), "Taro", now,
        "", "", "0", "0", "", "ts." + now, "1"};
    // An added record's alert names its creation as the change.
    expected[10] = expected[7];
    EXPECT_EQ(expected[1], lines[1]);
    for (size_t i = 2; i < expected.size(); ++i) EXPECT_EQ(expected[i], lines[i]) << "line " << i;
    EXPECT_EQ(1u, Alerts(smartIDs_[0]).size()) << "the second condition's new user";
    EXPECT_TRUE(Alerts(UserID(0)).empty()) << "the acting user";
}

TEST_F(NotifyMailTest, EmptySubjectAndAlertsOnlySendNothing) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    HDBNotificationCondition* add = NewCondition(1);
    // An empty subject switches the mail off for this condition although it has an address; the
    // alert is still written.
    add->SetString("Subject", "");
    add->AddAddress("ichiro@example.jp");
    add->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    HDBNotificationCondition* comment = NewCondition(10);
    comment->AddAddress("jiro@example.jp");
    comment->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    const int connections = g_servers->ConnectionCount();

    NotifyRecordAdded(did_, 12, false, 0);
    // The last argument asks for alerts only, so the address of the comment condition gets no mail
    // although its subject is filled.
    NotifyRecordComment(did_, 12, 0, true);
    system_->Commit();

    EXPECT_EQ(connections, g_servers->ConnectionCount());
    EXPECT_EQ(0, g_servers->MailCount());
    std::vector<std::string> codes;
    // The first two letters of a file name tell the operation: "ra" for the added record and "rf"
    // for the comment.
    for (const auto& [name, lines] : Alerts(UserID(1))) codes.push_back(name.substr(0, 2));
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ((std::vector<std::string>{"ra", "rf"}), codes);
}

TEST_F(NotifyMailTest, CommentAlertCarriesOneFlatLine) {
    // 300 bytes: line breaks of all three kinds and double-byte characters
    // placed so that one straddles the 128-byte limit.
    std::string text = "ab\r\ncd\ref\n";
    while (text.size() < 126) text += "x";
    while (text.size() < 300) text += "\x82\xa0";  // Shift_JIS hiragana A
    text.resize(300);
    HDBRecordComments* comments = GetOrCreateRecordComments(RecordNumber(12));
    const uint32_t commentID = comments->AddComment(1, text.c_str());
    HDBNotificationCondition* comment = NewCondition(10);
    comment->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    GetMailConfig()->SetString("SMTP", "");

    // Passing false allows mails, so it is the empty SMTP host set above that keeps the test from
    // sending one.
    NotifyRecordComment(did_, 12, commentID, false);
    system_->Commit();

    const auto alerts = Alerts(UserID(1));
    ASSERT_EQ(1u, alerts.size());
    const std::vector<std::string>& lines = alerts.begin()->second;
    ASSERT_EQ(19u, lines.size());
    const std::string& data = lines[12];
    // CR LF becomes one space, and so do a lone CR and a lone LF, which turns the first 10 bytes
    // into 9.
    EXPECT_EQ("ab cd ef ", data.substr(0, 9));
    EXPECT_LE(data.size(), 128u);
    // Flattening shortens the 126 single bytes at the front to 125. The first double-byte
    // character then fills bytes 126 and 127, and the next would need 128 and 129, so the text
    // ends at 127.
    EXPECT_EQ(127u, data.size()) << "the character across the limit is left out whole";
    HString cut;
    // Cutting again at the same limit must change nothing; half a character at the end would be
    // removed and show up as a difference.
    TruncateSjis(data.c_str(), 128, cut, 0, true);
    EXPECT_EQ(data, cut.GetText()) << "no split character";
    // A comment's alert has one line more than that of an added record: the comment's number at
    // index 18.
    EXPECT_EQ(std::to_string(commentID), lines[18]);
    EXPECT_EQ("10", lines[17]);

    // Each CR LF pair gives its own space, so two pairs leave two spaces; runs are not merged.
    HString flat;
    FlattenAlertComment("a\r\n\r\nb", flat);
    EXPECT_STREQ("a  b", flat.GetText());
}

// A refused receiver: one system-log line with code 5 and the server's
// answer; the operation itself stands.
class NotifyMailLogTest : public NotifyMailTest {
protected:
    // The settings and the message texts are written before the logger is reset, so that the next
    // logger starts with them. MailNotifyError=1 turns this log entry on, and the catalogue gives
    // the words that the tests look for: code 5 is "Refused" and code 10 is "POP".
    void SetUp() override {
        NotifyMailTest::SetUp();
        fs::create_directories(root_ + "vesk5/data/log");
        std::ofstream(root_ + "vesk5/data/log/logger.ini")
            << "[Global]\nStoreLimit=00\n[CustomApp]\nMailNotifyError=1\n";
        Catalogue("logger/customapp/mailnotifyerror.ini",
                  "DID=ID\nCustomAppName=Name\nDetail=Detail\n5=Refused\n10=POP\n");
        HLogger::Reset();
        // Setting a null writer returns the one in place, which TearDown puts back; the real
        // writer is registered after that.
        previous_ = HSetSystemLogWriter(nullptr);
        RegisterSystemLogWriter();
    }
    // The writer, the logger and the catalogue are shared by the process, so they are put back
    // before the base class clears its own state.
    void TearDown() override {
        HSetSystemLogWriter(previous_);
        HLogger::Reset();
        DestroyMessageCatalog();
        NotifyMailTest::TearDown();
    }
    std::vector<std::string> LogLines() {
        // Entries may still be waiting in the logger, so they are written out before the file is
        // read.
        if (!HLogger::Instance()->Flush()) ADD_FAILURE() << "flush";
        std::string dayFile;
        // Without a log directory nothing has been logged, and the result is empty. The tests
        // expect a single day file; with several, the last one listed is read.
        if (fs::exists(root_ + "vesk5/log/system")) {
            for (const auto& file : fs::directory_iterator(root_ + "vesk5/log/system")) {
                dayFile = file.path().string();
            }
        }
        if (dayFile.empty()) return {};
        // Python's csv module takes the quoting apart. Only rows for this event are kept, and of
        // each only the last column, the detail text.
        const std::string out = CommandOutput(
            "python3 -c \"import csv,sys\n"
            "for r in csv.reader(open(sys.argv[1],newline='',encoding='cp932')):\n"
            "  if r[1:3]==['CustomApp','MailNotifyError']: print(r[-1])\" '" +
            dayFile + "'");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool HavePop() {
        return test_components::Available(g_servers->popMissing.empty(), g_servers->popMissing);
    }
    // Can be called again within a test to change just the password. The wait is given in
    // milliseconds and is no multiple of 1000, so that the rounding shows.
    void PopBeforeSmtp(const char* password) {
        HObject* config = GetMailConfig();
        config->SetInt("POPBeforeSMTP", 1);
        config->SetString("POP3", "127.0.0.1");
        config->SetInt("POP3Port", g_servers->popPort);
        config->SetInt("APOP", 1);
        config->SetString("Name", notify_servers::kPopUser);
        config->SetString("_Password", password);
        config->SetInt("WaitingTimeBeforeSMTP", 2500);
    }
    HSystemLogWriter previous_ = nullptr;
};

TEST_F(NotifyMailLogTest, RefusedReceiverIsLoggedAndTheRecordStays) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    HDBNotificationCondition* condition = NewCondition(1);
    // The test server answers this address with a 550 error.
    condition->AddAddress("refuse@example.jp");
    condition->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));

    NotifyRecordAdded(did_, 12, false, 0);
    system_->Commit();

    EXPECT_EQ(0, g_servers->MailCount());
    EXPECT_EQ(1u, Alerts(UserID(1)).size()) << "alerts are not lost";
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(1u, lines.size()) << lines[0] << "\n" << lines.back();
    // The detail is built from ID, database name and the catalogue's word for the code, followed
    // by the server's answer in brackets.
    const std::string head = "(ID)" + std::to_string(did_) + "(Name)Orders(Detail)Refused(";
    EXPECT_EQ(head, lines[0].substr(0, head.size()));
    EXPECT_EQ(head + "550 5.1.1 mailbox unavailable)", lines[0]);
    // The record is looked for after a restart, which shows that it is in the file and not just in
    // memory.
    Restart();
    EXPECT_NE(nullptr, RecordNumber(12));
}

TEST_F(NotifyMailLogTest, PopBeforeSmtpLogsInWaitsAndSends) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    REQUIRE_COMPONENT(HavePop(), g_servers->popMissing);
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    HDBNotificationCondition* condition = NewCondition(2);
    condition->AddAddress("ichiro@example.jp");

    // When the login fails, the notifier neither waits nor talks to the SMTP server, and logs code
    // 10. The password must not appear in that line.
    PopBeforeSmtp("wrong-password");
    NotifyRecordModified(did_, 12, {}, false, 0);
    EXPECT_EQ(0, g_servers->MailCount());
    EXPECT_TRUE(slept_.empty());
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("(ID)" + std::to_string(did_) + "(Name)Orders(Detail)POP", lines[0]);
    EXPECT_EQ(std::string::npos, lines[0].find("wrong-password"));

    PopBeforeSmtp(notify_servers::kPopPassword);
    NotifyRecordModified(did_, 12, {}, false, 0);
    EXPECT_EQ(1, g_servers->MailCount());
    EXPECT_EQ(std::vector<int32_t>{2}, slept_) << "2500 ms are 2 whole seconds";
    // Still the one line from the failed attempt: a mail that goes out adds none.
    EXPECT_EQ(1u, LogLines().size());
    // Called directly, the login returns 0 on success and an error number when the password is
    // wrong.
    EXPECT_EQ(0, PopBeforeSmtpLogin(notify_servers::kPopUser, notify_servers::kPopPassword,
                                    "127.0.0.1", g_servers->popPort, 0, 1));
    EXPECT_EQ(13893, PopBeforeSmtpLogin(notify_servers::kPopUser, "x", "127.0.0.1",
                                        g_servers->popPort, 0, 1));
}

// The record editor keeps its field list and value editors across the
// notifier, which commits and closes the database file: nothing of the old
// file is touched afterwards (AddressSanitizer watches), and the add, the
// change and the deletion each reach the receivers.
TEST_F(NotifyMailTest, RecordEditorOperationsNotifyThroughTheRealNotifiers) {
    REQUIRE_COMPONENT(HaveSmtp(), g_servers->smtpMissing);
    // One condition each for adding, changing and deleting, so three operations make three mails
    // and three alerts.
    for (int32_t type : {1, 2, 3}) {
        HDBNotificationCondition* condition = NewCondition(type);
        condition->AddAddress(("type" + std::to_string(type) + "@example.jp").c_str());
        condition->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    }
    InputTable inputs;
    inputs[title_].text = "Gadget";
    // The same editor object serves all three operations, so what it keeps has to survive the
    // notifier that runs inside each of them.
    TableRecordEditor editor(did_, inputs);
    int32_t number = 0;
    try {
        number = editor.AddRecord(nullptr);
        ASSERT_GT(number, 0);
        // The edit lock is taken before the change; 0 means that it was obtained. The record is
        // looked up anew because AddRecord has already run a notifier.
        ASSERT_EQ(0, RecordNumber(number)->TryEditLock("S1"));
        editor.ModifyRecord(number);
        editor.DeleteRecord(number);
    } catch (HException& e) {
        char text[256] = {};
        e.GetErrorMessage(text, sizeof text);
        FAIL() << e.GetClassName() << " " << text << " " << e.GetFile() << ":" << e.GetLine();
    } catch (int code) {
        FAIL() << "code " << code;
    }
    // The mails are counted before the commit and the alerts after it, since only the alert files
    // wait for the commit.
    EXPECT_EQ(3, g_servers->MailCount());
    system_->Commit();
    std::vector<std::string> codes;
    for (const auto& [name, lines] : Alerts(UserID(1))) codes.push_back(name.substr(0, 2));
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ((std::vector<std::string>{"ra", "rd", "rm"}), codes);
}

TEST_F(NotifyMailTest, UniqueIDsSettingsAndTheMailSwitch) {
    HString id;
    MakeNotifyUniqueID(id, 7, 12, 30, 1);
    EXPECT_EQ(std::string(kProduct) + "-7-12-30-1", id.GetText());
    // A record number of 0 is left out of the ID together with its hyphen.
    MakeNotifyUniqueID(id, 7, 0, 30, 3);
    EXPECT_EQ(std::string(kProduct) + "-7-30-3", id.GetText());

    // The global value counts as on when it is missing and also when it is 2; just 0 turns mails
    // off. The database's own Exec value is needed as well: without it mails stay off although the
    // global value is 2.
    EXPECT_TRUE(IsNotificationMailEnabled(Inner()));
    GetMailConfig()->SetInt("AvailableLibraryMail", 0);
    EXPECT_FALSE(IsNotificationMailEnabled(Inner()));
    GetMailConfig()->SetInt("AvailableLibraryMail", 2);
    EXPECT_TRUE(IsNotificationMailEnabled(Inner()));
    Inner()->GetObject("Notification")->RemoveValue("Exec");
    EXPECT_FALSE(IsNotificationMailEnabled(Inner()));

    // Blanks around the address are removed before it is stored, and NotifyURL is set to 1 along
    // with it.
    SetMailNotifyURL("  http://intra.example.jp/q.cgi  ");
    HObject* settings = DBRoot()->GetObject("MailNotifyURL");
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(1, settings->GetValue("NotifyURL").GetInt());
    EXPECT_STREQ("http://intra.example.jp/q.cgi", settings->GetValue("NotifyURLString").GetText());
    int32_t code = 0;
    try {
        // Nothing is left of this text after trimming, so it is refused with code 10204. Turning
        // the address off takes ClearMailNotifyURL, which sets the flag to 0 and empties the
        // string.
        SetMailNotifyURL("   ");
    } catch (HServerException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(10204, code);
    ClearMailNotifyURL();
    EXPECT_EQ(0, settings->GetValue("NotifyURL").GetInt());
    EXPECT_TRUE(settings->GetValue("NotifyURLString").IsEmpty());

    // With no conditions in the database there is nothing to collect, and the function returns
    // false.
    HDBConditionList mail, alert;
    EXPECT_FALSE(CollectNotificationConditions(mail, alert, 11, did_, nullptr, {}));
    EXPECT_FALSE(CollectNotificationConditions(mail, alert, 0, did_, nullptr, {}));
}

// A notifier reads the database through a read view that it closes again:
// what the request changes after a notification reaches the writable file
// and is there in the next request (through the real notifiers, with no
// conditions, so nothing but the view is at work).
class WritesAfterNotificationTest : public RecordsFixture {
protected:
    // The test database is a second one beside the base fixture's, made with a single text field
    // S.
    void SetUp() override {
        RecordsFixture::SetUp();
        sales_ = NewDatabase("Sales");
        s_ = AddFieldTo(sales_, "String");
        HDBField::FindByID(SalesInner(), s_)->SetString("Name", "S");
    }
    // Fetched again at each use, because a notifier or a commit closes the file and an object from
    // before it can't be used afterwards.
    HObject* SalesInner() { return HDBDatabase::GetInner(sales_, 0); }
    HDBRecord* SalesRecord(uint32_t number) {
        HMap* records = Map(SalesInner()->GetObject("Records"));
        HValue key;
        key.SetDWord(number);
        // Both a database without a record table and an unknown number give null, which Texts()
        // relies on to leave out the gaps.
        return records != nullptr ? AsDBRecord(records->Lookup(key)) : nullptr;
    }
    // S of the records numbered 1 to 8 that exist.
    std::map<uint32_t, std::string> Texts() {
        std::map<uint32_t, std::string> texts;
        // Only the numbers 1 to 8 are tried, so a record with a higher number would not show here;
        // the test compares the record count as well.
        for (uint32_t n = 1; n <= 8; ++n) {
            if (HDBRecord* record = SalesRecord(n)) texts[n] = record->GetItem(s_).GetText();
        }
        return texts;
    }

    uint32_t sales_ = 0;
    uint32_t s_ = 0;
};

TEST_F(WritesAfterNotificationTest, ChangesAfterANotifierAreCommitted) {
    // Each case commits its starting records, runs its request and reads the outcome in the next
    // one, so only what reached the file counts.
    struct Case {
        const char* name;
        std::vector<const char*> values;  // S of records 1, 2, ... committed before
        std::function<void()> request;
        std::map<uint32_t, std::string> after;  // read back in the next request
        int32_t comments;                       // of record 1 in the next request
    };
    const Case cases[] = {
        {"a record made after deleting all",
         {"before"},
         [&] {
             DeleteAllRecords(sales_, "", "", HValue());
             // The number 0 lets the database choose. The expected result is record 1, so
             // numbering starts again once all records are gone.
             HDBRecord* record = CreateDBRecordInDatabase(SalesInner(), 0);
             ASSERT_NE(nullptr, record);
             record->SetItem(s_, HValue("after"));
         },
         {{1, "after"}},
         0},
        {"deleting all after a selective deletion",
         {"a", "b", "a"},
         [&] {
             // Deletes the records whose text matches "a", here 1 and 3, and leaves 2. The second
             // deletion follows a notifier within the same request and must still reach the file.
             DeleteAllRecords(sales_, "a", "", HValue());
             EXPECT_EQ((std::map<uint32_t, std::string>{{2, "b"}}), Texts());
             DeleteAllRecords(sales_, "", "", HValue("ALL"));
         },
         {},
         0},
        {"a comment deleted after it was announced",
         {"x"},
         [&] {
             HDBRecordCommentEditor editor(sales_, 1);
             const uint32_t comment = editor.AddComment("hello", 1, 1);
             ASSERT_NE(0u, comment);
             // AddComment has already announced the comment and closed the read view by now; the
             // deletion has to go to the writable file.
             editor.DeleteComment(comment);
         },
         {{1, "x"}},
         0},
        {"a comment announced and kept",
         {"x"},
         [&] { HDBRecordCommentEditor(sales_, 1).AddComment("hello", 1, 1); },
         {{1, "x"}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, and each counts on its records being numbered from 1.
        ClearRecordsOfDatabase(sales_, 1);
        for (const char* value : c.values) {
            CreateDBRecordInDatabase(SalesInner(), 0)->SetItem(s_, HValue(value));
        }
        // Ends the request, so the starting records are in the file before the tested request
        // opens it.
        CommitRun();
        try {
            c.request();
        } catch (HException& e) {
            char text[256] = {};
            e.GetErrorMessage(text, sizeof text);
            ADD_FAILURE() << e.GetClassName() << " " << text;
        }
        CommitRun();
        // The count also catches records beyond number 8, which Texts() doesn't see.
        EXPECT_EQ(static_cast<int32_t>(c.after.size()), Count(SalesInner()->GetObject("Records")));
        EXPECT_EQ(c.after, Texts());
        if (HDBRecord* record = SalesRecord(1)) {
            HCollection* comments = AsCollection(GetRecordComments(sales_, 1));
            EXPECT_EQ(c.comments, comments != nullptr ? comments->GetCount() : 0);
            // A missing value reads as 0 and counts as 1, the number of a first comment. With one
            // comment kept the next is 2; after a deleted comment it has to be 1 again.
            EXPECT_EQ(c.comments + 1, std::max(1, record->GetValue("NextCommentNumber").GetInt()));
        }
        // Closes what the checks have opened, so the next case begins with a new request.
        CommitRun();
    }
}

// The good path is what it was: a notification with nothing changed after it
// leaves the committed file as it was, byte for byte.
TEST_F(WritesAfterNotificationTest, ANotificationAloneLeavesTheFileAsItWas) {
    CreateDBRecordInDatabase(SalesInner(), 0)->SetItem(s_, HValue("kept"));
    CommitRun();
    // Reads the file from disk at each call, in binary mode so that no byte is changed on the way.
    auto bytes = [&] {
        std::ifstream in(DatabaseFile(sales_), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = bytes();
    // Two failed reads would give two equal empty strings, so the first is checked for content.
    ASSERT_FALSE(before.empty());
    NotifyRecordAdded(sales_, 1, false, 0);
    NotifyRecordModified(sales_, 1, {s_}, false, 0);
    NotifyRecordsDeletedAll(sales_);
    // The three notifiers before this line must each have closed their view, or the database would
    // still be listed as open.
    EXPECT_EQ(0u, system_->GetOpenApplicationFiles().count(sales_)) << "the read view is closed";
    NotifyMailImported(sales_, 1);
    EXPECT_EQ(1u, system_->GetOpenApplicationFiles().count(sales_))
        << "the mail import reads the writable file, which stays open";
    CommitRun();
    EXPECT_EQ(before, bytes());
}

}  // namespace
