// Receiving mails against a scripted POP3 mailbox on loopback: what is
// stored (values, data files byte for byte, folder entries, totals), the
// receive limit and the too-large list, the 100-message cap, "Leave" and
// the unique IDs, duplicates, notification slots, the order commit - DELE -
// QUIT and the failures around it; the new-mail count and its pop-up
// script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "MailLogicTestSupport.h"
#include "TestComponents.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "QorinObject/MyFolder/HMyFolderSpam.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HOutputBuffer.h"

namespace {

namespace fs = std::filesystem;
using mail_logic_test::ClosedPort;
using mail_logic_test::Raised;

// One message of the mailbox: its text (CR LF lines, not dot-stuffed) and
// its unique ID.
struct Message {
    std::string uid;
    std::string text;
    // Set only by QUIT. A deleted message stays in the vector, so indexes remain valid and a test
    // can still compare its text after the receive.
    bool deleted = false;
};

// A POP3 mailbox shared by the connections of one test. DELE marks, QUIT
// makes the marks final (RFC 1939); a dropped session forgets them.
struct Mailbox {
    std::vector<Message> messages;
    bool refuseUidl = false;
    bool refuseList = false;
    bool refuseDele = false;
    // Acts on PASS, not on STAT: the login is refused with a text that the session failure test
    // looks for in the reply.
    bool statError = false;
    // Each RETR counts it down, and the one that reaches 0 is cut off. With 3, two messages arrive
    // whole and the third breaks. At 0 it is off, so later RETRs are answered normally.
    int dropAtRetr = 0;  // 1-based RETR number that drops the connection
    // Counts sessions, so a test can show that a call answered without connecting.
    int connections = 0;
    std::vector<std::string> commands;
    std::mutex mutex;

    // Plays one session from greeting to QUIT. Deletion marks live in a local set, so every way
    // out other than QUIT forgets them, and the messages of a broken session are all there for the
    // next one.
    void Serve(loopback::Peer& peer) {
        ++connections;
        peer.Send("+OK ready\r\n");
        // Message numbers are positions in this snapshot, counted from 1, and stay fixed for the
        // whole session even after a DELE. With a, b, c in the mailbox and a already deleted,
        // number 1 means b.
        std::vector<size_t> live;
        for (size_t i = 0; i < messages.size(); ++i) {
            if (!messages[i].deleted) live.push_back(i);
        }
        std::set<size_t> marked;
        std::string line;
        while (peer.ReadLine(&line)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                commands.push_back(line);
            }
            // "RETR 3" splits into the verb RETR and the argument 3. A line without a blank is all
            // verb, its argument is empty and its number 0, which the range checks below refuse.
            const std::string verb = line.substr(0, line.find(' '));
            const std::string arg =
                line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            const size_t n = static_cast<size_t>(std::atoi(arg.c_str()));
            if (verb == "USER") {
                peer.Send("+OK\r\n");
            } else if (verb == "PASS") {
                peer.Send(statError ? "-ERR [AUTH] no such mailbox\r\n" : "+OK\r\n");
            } else if (verb == "STAT") {
                // Counts the bytes of the text before dot-stuffing, as LIST does, so both agree
                // with the size of the stored file.
                size_t total = 0;
                for (size_t i : live) total += messages[i].text.size();
                peer.Send("+OK " + std::to_string(live.size()) + " " + std::to_string(total) +
                          "\r\n");
            } else if (verb == "UIDL") {
                // An -ERR here ends only the command. The session goes on, so the client can
                // continue without unique IDs.
                if (refuseUidl) {
                    peer.Send("-ERR not supported\r\n");
                    continue;
                }
                std::string out = "+OK\r\n";
                // Only live messages are listed, and the numbers run from 1 without gaps, matching
                // what RETR and DELE accept in this session.
                for (size_t k = 0; k < live.size(); ++k) {
                    out += std::to_string(k + 1) + " " + messages[live[k]].uid + "\r\n";
                }
                peer.Send(out + ".\r\n");
            } else if (verb == "LIST") {
                if (refuseList) {
                    peer.Send("-ERR not supported\r\n");
                    continue;
                }
                std::string out = "+OK\r\n";
                for (size_t k = 0; k < live.size(); ++k) {
                    out += std::to_string(k + 1) + " " +
                           std::to_string(messages[live[k]].text.size()) + "\r\n";
                }
                peer.Send(out + ".\r\n");
            } else if (verb == "RETR" || verb == "TOP") {
                if (n < 1 || n > live.size()) {
                    peer.Send("-ERR no such message\r\n");
                    continue;
                }
                const std::string& text = messages[live[n - 1]].text;
                // TOP gives the header up to and including the blank line and ignores the
                // requested number of body lines. The text therefore has to contain a blank line,
                // which MakeMessage sees to.
                std::string body = verb == "TOP" ? text.substr(0, text.find("\r\n\r\n") + 4) : text;
                // The order of the tests matters: only a RETR with the counter armed may lower it.
                // The client gets +OK and half of the message without the closing dot, then the
                // session ends.
                if (verb == "RETR" && dropAtRetr > 0 && --dropAtRetr == 0) {
                    peer.Send("+OK\r\n" + body.substr(0, body.size() / 2));
                    return;
                }
                peer.Send("+OK\r\n" + Stuff(body) + ".\r\n");
            } else if (verb == "DELE") {
                if (refuseDele || n < 1 || n > live.size()) {
                    peer.Send("-ERR refused\r\n");
                    continue;
                }
                // Only a mark; the number stays valid, and the message goes when QUIT arrives.
                marked.insert(live[n - 1]);
                peer.Send("+OK\r\n");
            } else if (verb == "QUIT") {
                // The marks become final before the reply is sent, so a client that has seen "bye"
                // can rely on them.
                for (size_t i : marked) messages[i].deleted = true;
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown\r\n");
            }
        }
    }
    // Doubles a dot at the start of a line: ".line" goes out as "..line", while "a.b" stays as it
    // is. A text without a final line feed gets CR LF added, as the closing dot must stand on a
    // line of its own. Empty text stays empty.
    static std::string Stuff(const std::string& text) {
        std::string out;
        bool lineStart = true;
        for (char c : text) {
            if (lineStart && c == '.') out += '.';
            out += c;
            lineStart = c == '\n';
        }
        if (!out.empty() && out.back() != '\n') out += "\r\n";
        return out;
    }
    // In mailbox order, so the result can be compared directly with an expected list or with the
    // remembered IDs.
    std::vector<std::string> LiveUids() const {
        std::vector<std::string> out;
        for (const Message& m : messages) {
            if (!m.deleted) out.push_back(m.uid);
        }
        return out;
    }
    size_t Live() const { return LiveUids().size(); }
};

// Builds a message with two Received headers on top, then `extra`, then the usual ones. `extra` is
// inserted as it stands, so each header in it has to end in CR LF. An empty `messageId` leaves the
// header out altogether.
std::string MakeMessage(const std::string& subject, const std::string& date,
                        const std::string& messageId, size_t bodyBytes,
                        const std::string& extra = "") {
    std::string text = "Received: from a.example by b.example; " + date + "\r\n" +
                       "Received: from c.example by a.example; " + date + "\r\n" + extra +
                       "From: Sender <sender@example.jp>\r\n"
                       "To: taro@example.jp\r\n"
                       "Subject: " + subject + "\r\n"
                       "Date: " + date + "\r\n";
    if (!messageId.empty()) text += "Message-Id: " + messageId + "\r\n";
    text += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    // The body is made of whole lines of 19 bytes, so `bodyBytes` is rounded up: 100 gives six
    // lines, or 114 bytes. Every line begins with a dot, so a client that fails to undo the
    // dot-stuffing cannot pass a byte comparison.
    std::string body;
    while (body.size() < bodyBytes) body += ".line of the body\r\n";
    return text + body;
}

// A notification reader that takes mails whose subject begins "NOTIFY".
class StubParser : public HNotifyMailParser {
public:
    // The header is taken by its length, without counting on a terminating NUL. The pattern
    // includes the CR LF before "Subject", so the header must not be the first line; in
    // MakeMessage others come before it.
    bool Parse(const char* header, int32_t headerLength, const char*, int32_t, int32_t,
               int32_t) override {
        const std::string text(header, static_cast<size_t>(headerLength));
        return text.find("\r\nSubject: NOTIFY") != std::string::npos;
    }
    // Claims success without keeping anything. What the notification test finds on disk was
    // therefore written by the receive and not by the parser.
    bool Store() override { return true; }
    void Clear() override {}
};

// Brings together the login user, the scripted mailbox's account and readers for what a receive
// leaves behind: mails, data files, remembered IDs, too-large entries and temporary files.
class MailReceiveTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    void TearDown() override {
        // The factory is set outside the fixture object and would outlast the test. Clearing it
        // keeps a StubParser from taking mails in the tests that follow.
        SetNotifyMailParserFactory(nullptr);
        MailLogicTest::TearDown();
    }
    // The server record and the login user's account on `port`.
    void Account(int port, bool leave = false, int receiveLimit = 0) {
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        ASSERT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record));
        record->SetString("Name", "Loopback");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("POP3Port", port);
        HObject* account = GetMailAccount();
        // The link from account to server is the record's OID. The schedule test later sets it to
        // 0 to stand for an account without a server.
        account->SetInt("MailServerID", static_cast<int32_t>(record->GetOID()));
        account->SetString("Name", "alice");
        account->SetString("_Password", "s3cret");
        account->SetString("Mail", "taro@example.jp");
        account->SetInt("Leave", leave ? 1 : 0);
        account->SetInt("MailCheck", 1);
        // In minutes: GetMailCheckInterval gives 600 seconds for it.
        account->SetInt("MailCheckInterval", 10);
        GetSystemMailSettings()->SetInt("ReceiveLimit", receiveLimit);
        // Two conditions that so far name only a header. The spam test adds a text and an
        // expression to the first; the others leave both out, and their mails go to the inbox.
        HObject* spam = GetSpamFilterConfig();
        spam->SetInt("ConditionCount", 2);
        spam->SetString("Type0", "Received");
        spam->SetString("Type1", "X-Spam-Flag");
        NextRun(true);
    }
    // Receives in a run that may commit (commit mark 2), then commits the
    // run; the exception's class and code, or "none".
    std::string Receive(bool commitRun = true) {
        // Without the mark the receive ends in ServerException 403 whatever the mailbox holds. It
        // is set before each receive, since one commit uses it up.
        static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(2);
        const std::string raised = Raised([] { ReceiveMails(false); });
        // A receive that raised must not be committed afterwards, or what it had stored before the
        // failure would stay.
        NextRun(commitRun && raised == "none");
        return raised;
    }
    HObject* MailSettings() { return GetPersonalMailSettings(); }
    // The stored mails in key order.
    std::vector<HObject*> Mails() {
        std::vector<HObject*> out;
        HObject* map = GetMyFolderMap();
        map->SetValue("CanIterate", HValue(1));
        HIterator* it = static_cast<HMap*>(map->QueryType(HTYPE_MAP))->GetIterator();
        while (it != nullptr && it->HasNext()) out.push_back(it->GetNext());
        // In the order they were stored.
        std::sort(out.begin(), out.end(), [](HObject* a, HObject* b) {
            return static_cast<HPersist*>(a->QueryType(HTYPE_PERSIST))->GetOID() <
                   static_cast<HPersist*>(b->QueryType(HTYPE_PERSIST))->GetOID();
        });
        return out;
    }
    // A list that does not exist yet reads as empty, so tests need not tell "never created" from
    // "no IDs".
    std::vector<std::string> Uids() {
        std::vector<std::string> out;
        HObject* list = MailSettings()->GetObject("UIDs");
        HVector* vector = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR)) : nullptr;
        for (int32_t i = 0; vector != nullptr && i < vector->GetCount(); ++i) {
            out.emplace_back(vector->GetAt(i).GetText());
        }
        return out;
    }
    // As with the IDs, a missing list gives no entries. The entries are objects with an OID of
    // their own, which DeleteErrorMails expects.
    std::vector<HObject*> ErrMails() {
        std::vector<HObject*> out;
        HObject* list = MailSettings()->GetObject("ErrMails");
        HCollection* c = list != nullptr ? static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION)) : nullptr;
        if (c == nullptr) return out;
        HIterator* it = c->GetIterator();
        while (it != nullptr && it->HasNext()) out.push_back(it->GetNext());
        return out;
    }
    // Read in binary mode from the file named by the mail's OID, so the result can be compared
    // byte for byte with the mailbox text.
    std::string SourceFile(HObject* mail) {
        std::ifstream in(FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
                             std::to_string(static_cast<HPersist*>(mail->QueryType(HTYPE_PERSIST))->GetOID()),
                         std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string UserDir() { return FileDirectory() + "/Personal/" + std::to_string(UserID(0)); }
    // rfind with position 0 is a test for the prefix "tmp". The error_code form makes a user
    // directory that does not exist count as having no such file, which is the case when a receive
    // failed before storing.
    bool TempFileLeft() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(UserDir(), ec)) {
            if (entry.path().filename().string().rfind("tmp", 0) == 0) return true;
        }
        return false;
    }
    std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    int Int(HObject* object, const char* name) { return object->GetValue(name).GetInt(); }
};

// Takes three messages in one session and checks the result from several sides: the commands the
// server saw, the rows read by an independent decoder, the values through the object layer, the
// files, and the totals.
TEST_F(MailReceiveTest, StoresEachMessageWithItsValuesFileAndTotals) {
    Mailbox box;
    box.messages = {
        {"u1", MakeMessage("first", "Mon, 6 Jan 2025 10:00:00 +0900", "<a@x>", 100,
                           "Reply-To: back@example.jp\r\nOrganization: Org\r\nCc: c@example.jp\r\n")},
        {"u2", MakeMessage("second", "Mon, 6 Jan 2025 10:00:01 +0900", "<b@x>", 3000)},
        {"u3", MakeMessage("third", "broken date", "", 10)},
    };
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    // Taken before the receive as the lower bound for the third mail, whose Date cannot be read.
    const int32_t before = static_cast<int32_t>(time(nullptr));
    ASSERT_EQ("none", Receive());
    // The mailbox is changed by the server's side while a session runs, so it may be read here
    // only after the join.
    server.Join();
    EXPECT_EQ(0u, box.Live()) << "every received message is deleted after the commit";
    // DELE only after every RETR; QUIT last.
    std::vector<std::string> verbs;
    for (const std::string& c : box.commands) verbs.push_back(c.substr(0, 4));
    ASSERT_GE(verbs.size(), 4u);
    EXPECT_EQ("QUIT", verbs.back());
    // Without any DELE both searches would end at end() and the check would pass; the empty
    // mailbox checked above rules that out.
    const auto firstDele = std::find(verbs.begin(), verbs.end(), "DELE");
    EXPECT_EQ(verbs.end(), std::find(firstDele, verbs.end(), "RETR"));

    // The committed rows as Python's sqlite3 and the record decoder read
    // them (before this run opens the personal database).
    const char* source = getenv("QORIN_SOURCE_DIR");
    std::string rows;
    // Without Python or the source directory the decoder part alone is left out; the remaining
    // checks still run.
    const bool decoder = test_components::Available(
        source != nullptr && test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    if (decoder) {
        rows = test_components::CommandOutput(
            std::string("python3 '") + source + "/tests/QorinObject/Mail/mail_rows_reader.py' '" +
            PersonalPath(0) + "' TimeStamp Subject Received:Count Received:0 Received:1 CT Size 2>&1");
    }

    const std::vector<HObject*> mails = Mails();
    std::string expectedRows;
    // Builds each line as the script prints it, so the values must come in the order of the names
    // passed above: TimeStamp, Subject, Received:Count, the two Received headers, CT, Size.
    for (HObject* mail : mails) {
        expectedRows += std::to_string(static_cast<HPersist*>(mail->QueryType(HTYPE_PERSIST))->GetOID()) +
                        ": ts " + std::to_string(mail->GetValue("TimeStamp").GetInt());
        for (const char* name : {"Subject"}) expectedRows += " | string '" + Text(mail, name) + "'";
        expectedRows += " | int " + std::to_string(Int(mail, "Received:Count"));
        for (const char* name : {"Received:0", "Received:1", "CT"}) {
            expectedRows += " | string '" + Text(mail, name) + "'";
        }
        expectedRows += " | int " + std::to_string(Int(mail, "Size")) + "\n";
    }
    if (decoder) {
        EXPECT_EQ(expectedRows, rows);
    }
    ASSERT_EQ(3u, mails.size());
    HObject* first = mails[0];
    EXPECT_EQ("first", Text(first, "Subject"));
    EXPECT_EQ("Mail", Text(first, "ElementType"));
    // 10:00:00 at +0900 is 01:00:00 UTC on 6 January 2025, which is 1736125200. The zone of the
    // Date header has to be applied for this to match.
    EXPECT_EQ(1736125200, first->GetValue("TimeStamp").GetInt());
    EXPECT_EQ(1736125200, first->GetValue("CTime").GetInt());
    EXPECT_EQ("Sender <sender@example.jp>", Text(first, "From"));
    EXPECT_EQ("taro@example.jp", Text(first, "To"));
    EXPECT_EQ("c@example.jp", Text(first, "Cc"));
    EXPECT_EQ("back@example.jp", Text(first, "ReplyTo"));
    EXPECT_EQ("Org", Text(first, "Organization"));
    EXPECT_EQ("<a@x>", Text(first, "MessageId"));
    EXPECT_EQ("Mon, 6 Jan 2025 10:00:00 +0900", Text(first, "Date"));
    EXPECT_EQ("text/plain; charset=us-ascii", Text(first, "CT"));
    EXPECT_EQ(2, Int(first, "Received:Count"));
    // Comparing rfind from position 0 with 0 tests for a prefix. Index 0 is the topmost Received
    // header, so the order of the message is kept.
    EXPECT_EQ(0, Text(first, "Received:0").rfind("from a.example", 0));
    EXPECT_EQ(0, Text(first, "Received:1").rfind("from c.example", 0));
    // The filter settings name this header but the mail has none, so nothing may be stored under
    // it.
    EXPECT_TRUE(first->GetValue("X-Spam-Flag").IsEmpty());
    // A mail whose Date cannot be read is stamped with the time of receipt.
    HObject* third = mails[2];
    EXPECT_EQ("third", Text(third, "Subject"));
    EXPECT_GE(third->GetValue("TimeStamp").GetInt(), before);
    EXPECT_TRUE(third->GetValue("MessageId").IsEmpty());

    int64_t total = 0;
    for (size_t i = 0; i < mails.size(); ++i) {
        const std::string source = SourceFile(mails[i]);
        // Index i fits both lists: the mailbox keeps deleted messages in place, and Mails()
        // follows the order of storing.
        EXPECT_TRUE(box.messages[i].text == source) << "message " << i;
        // Size covers headers and body together, the same bytes as the data file.
        EXPECT_EQ(static_cast<int>(source.size()), Int(mails[i], "Size"));
        EXPECT_EQ(Int(mails[i], "CTime"), Int(mails[i], "MTime"));
        total += static_cast<int64_t>(source.size());
    }
    EXPECT_EQ(static_cast<uint64_t>(total), GetReceivedTotal());
    EXPECT_EQ(3, Int(GetInboxFolder(), "UnreadCount"));
    // Nothing is left waiting on the server, so the count of new mails ends at 0, while the three
    // stored ones are unread in the inbox.
    EXPECT_EQ(0, Int(MailSettings(), "NewMails"));
    EXPECT_FALSE(TempFileLeft());
}

TEST_F(MailReceiveTest, ReceiveLimitTakesWhatFitsAndListsTooLargeMessages) {
    Mailbox box;
    box.messages = {{"a", MakeMessage("600", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 1500)},
                    {"b", MakeMessage("500", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 1400)},
                    {"c", MakeMessage("300", "Mon, 6 Jan 2025 10:00:02 +0900", "<3@x>", 700)},
                    {"d", MakeMessage("big one", "Mon, 6 Jan 2025 10:00:03 +0900", "<4@x>", 4000)}};
    // Sizes with headers: about 1870, 1770, 1070 and 4370 bytes; a limit of
    // 3 KiB takes the first and third, leaves the second for later, and
    // lists the fourth.
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 2);
    // The limit of 3 stands for 3072 bytes. The server expects two sessions: the receive, and the
    // deletion of the listed message.
    Account(server.port(), false, 3);
    // These two lines check the premise of the test. The sizes depend on the headers MakeMessage
    // writes, and a change there should show up here before it confuses the results below.
    ASSERT_LE(box.messages[0].text.size() + box.messages[2].text.size(), 3072u);
    ASSERT_GT(box.messages[0].text.size() + box.messages[1].text.size(), 3072u);
    ASSERT_EQ("none", Receive());
    // A message that does not fit does not end the run: b is passed over, and the smaller c after
    // it is still taken.
    EXPECT_EQ((std::vector<std::string>{"b", "d"}), box.LiveUids());
    std::vector<HObject*> mails = Mails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ("600", Text(mails[0], "Subject"));
    EXPECT_EQ("300", Text(mails[1], "Subject"));
    // Both messages still on the server count, the postponed b and the listed d. After d has been
    // deleted further down, the count is 1.
    EXPECT_EQ(2, Int(MailSettings(), "NewMails"));
    std::vector<HObject*> errors = ErrMails();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("d", Text(errors[0], "UID"));
    EXPECT_EQ(static_cast<int>(box.messages[3].text.size()), Int(errors[0], "Size"));
    EXPECT_EQ("big one", Text(errors[0], "Subject"));
    EXPECT_EQ("Sender <sender@example.jp>", Text(errors[0], "From"));
    // Three seconds after 1736125200, from the message's own Date and not from the time it was
    // listed.
    EXPECT_EQ(1736125203, errors[0]->GetValue("TimeStamp").GetInt());

    // The listed message goes from the server and the list.
    const uint32_t id = static_cast<HPersist*>(errors[0]->QueryType(HTYPE_PERSIST))->GetOID();
    bool answered = false;
    // The return value and the exception are checked apart, as a call could also answer false
    // without raising.
    ASSERT_EQ("none", Raised([&] { answered = DeleteErrorMails(&id, 1); }));
    EXPECT_TRUE(answered);
    NextRun(true);
    server.Join();
    EXPECT_EQ((std::vector<std::string>{"b"}), box.LiveUids());
    EXPECT_TRUE(ErrMails().empty());
    EXPECT_EQ(1, Int(MailSettings(), "NewMails"));
}

TEST_F(MailReceiveTest, HostileServerInputIsStoredOrRefusedWithoutFault) {
    Mailbox box;
    std::string received;
    // These headers follow the two that MakeMessage writes. The total is 10002, hop 0 has index 2
    // and hop 9999 has index 10001.
    for (int i = 0; i < 10000; ++i) received += "Received: hop " + std::to_string(i) + "\r\n";
    // The length of 8 is given because a plain literal would end at the NUL. The stored subject
    // has a blank in its place.
    std::string withNul = MakeMessage(std::string("nul\0byte", 8), "Mon, 6 Jan 2025 10:00:01 +0900",
                                      "<n@x>", 10);
    box.messages = {{std::string(200, 'u'), MakeMessage("hops", "Mon, 6 Jan 2025 10:00:00 +0900",
                                                        "<h@x>", 10, received)},
                    {"v", withNul}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    // "Leave" is on so that the unique IDs are remembered; the last check needs the one of 200
    // characters back uncut.
    Account(server.port(), true);
    ASSERT_EQ("none", Receive());
    server.Join();
    const std::vector<HObject*> mails = Mails();
    ASSERT_EQ(2u, mails.size());
    EXPECT_EQ(10002, Int(mails[0], "Received:Count"));
    EXPECT_EQ("hop 9999", Text(mails[0], "Received:10001"));
    EXPECT_EQ("nul byte", Text(mails[1], "Subject"));
    EXPECT_EQ((std::vector<std::string>{std::string(200, 'u'), "v"}), Uids());
}

TEST_F(MailReceiveTest, SpamFilterTakesMatchingMailsBeforeTheFilters) {
    Mailbox box;
    box.messages = {{"a", MakeMessage("clean", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)},
                    {"b", MakeMessage("junk", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 10,
                                      "Received: from spam-relay.example\r\n")}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    HObject* spam = GetSpamFilterConfig();
    // The first condition already names the Received header. Only the second message carries a
    // Received line with this text, so only that one may match.
    spam->SetString("Text0", "spam-relay");
    spam->SetString("Expr0", "CO");
    GetPersonalCabinet()->SetInt("UseTrash", 1);
    SetArgs({});
    SetSpamFilterFromArgs(GetCGIArgs(), GetTrashFolder()->GetOID());
    NextRun(true);
    ASSERT_EQ("none", Receive());
    server.Join();
    const std::vector<HObject*> mails = Mails();
    ASSERT_EQ(2u, mails.size());
    ASSERT_NE(nullptr, GetElementFolder(mails[0]));
    ASSERT_NE(nullptr, GetElementFolder(mails[1]));
    // The clean mail goes to the inbox and the matching one straight to the trash; both are
    // stored, so the filter moves mails and does not drop them.
    EXPECT_EQ(GetInboxFolder()->GetOID(), GetElementFolder(mails[0])->GetOID());
    EXPECT_EQ(GetTrashFolder()->GetOID(), GetElementFolder(mails[1])->GetOID());
}

TEST_F(MailReceiveTest, DiskBelowTheReserveStoresAndDeletesNothing) {
    Mailbox box;
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    // A reserve larger than the disk can have free, so the receive has to stop with code 103
    // whatever machine runs the test. The message then stays on the server, and no temporary file
    // remains.
    System().SetOption("MinimumDiskFreeSpace", "999999GB");
    EXPECT_EQ("ServerException 103", Receive());
    server.Join();
    EXPECT_EQ(1u, box.Live());
    EXPECT_TRUE(Mails().empty());
    EXPECT_FALSE(TempFileLeft());
}

TEST_F(MailReceiveTest, AtMostHundredMessagesARun) {
    Mailbox box;
    // All messages share one date, so only their distinct Message-Ids keep them from counting as
    // duplicates of each other.
    for (int i = 0; i < 150; ++i) {
        box.messages.push_back({"m" + std::to_string(i),
                                MakeMessage("n" + std::to_string(i),
                                            "Mon, 6 Jan 2025 10:00:00 +0900",
                                            "<" + std::to_string(i) + "@x>", 20)});
    }
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 2);
    Account(server.port());
    ASSERT_EQ("none", Receive());
    // The first run stops at 100, deletes just those and reports the other 50 as new. The second
    // run takes the 50 and brings the count to 0.
    EXPECT_EQ(50u, box.Live());
    EXPECT_EQ(100u, Mails().size());
    EXPECT_EQ(50, Int(MailSettings(), "NewMails"));
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(0u, box.Live());
    EXPECT_EQ(150u, Mails().size());
    EXPECT_EQ(0, Int(MailSettings(), "NewMails"));
}

TEST_F(MailReceiveTest, LeaveKeepsMessagesAndRemembersTheirIDs) {
    Mailbox box;
    for (int i = 0; i < 3; ++i) {
        box.messages.push_back({"id-" + std::to_string(i),
                                MakeMessage("s", "Mon, 6 Jan 2025 10:00:0" + std::to_string(i) + " +0900",
                                            "<" + std::to_string(i) + "@x>", 20)});
    }
    // Two receives and one count.
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 3);
    Account(server.port(), true);
    ASSERT_EQ("none", Receive());
    // The remembered IDs follow the order of the server's list, and a second receive neither adds
    // to them nor repeats them.
    EXPECT_EQ(box.LiveUids(), Uids());
    EXPECT_EQ(3u, Mails().size());
    ASSERT_EQ("none", Receive());
    EXPECT_EQ(3u, Mails().size()) << "a second receive takes nothing new";
    EXPECT_EQ(box.LiveUids(), Uids());
    EXPECT_EQ(0, CheckNewMails(false, false, true, false));
    server.Join();
    EXPECT_EQ(3u, box.Live());
    // `commands` collects the lines of all three sessions, so this covers the count as well as
    // both receives.
    for (const std::string& c : box.commands) EXPECT_NE(0u, c.rfind("DELE", 0)) << c;
}

// A duplicate needs both the same Message-Id and the same second. "two" repeats "one" and is
// dropped. "three" differs from it in case alone and is kept, and so are "four" and "five", which
// have no ID to compare.
TEST_F(MailReceiveTest, DuplicateMessageIdOfTheSameSecondIsStoredOnce) {
    Mailbox box;
    const std::string date = "Mon, 6 Jan 2025 10:00:00 +0900";
    box.messages = {{"a", MakeMessage("one", date, "<same@x>", 10)},
                    {"b", MakeMessage("two", date, "<same@x>", 10)},
                    {"c", MakeMessage("three", date, "<SAME@x>", 10)},
                    {"d", MakeMessage("four", date, "", 10)},
                    {"e", MakeMessage("five", date, "", 10)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(0u, box.Live()) << "a duplicate counts as taken";
    std::vector<std::string> subjects;
    for (HObject* mail : Mails()) subjects.push_back(Text(mail, "Subject"));
    EXPECT_EQ((std::vector<std::string>{"one", "three", "four", "five"}), subjects);
    EXPECT_FALSE(TempFileLeft());
}

TEST_F(MailReceiveTest, DroppedConnectionCommitsAndDeletesNothing) {
    Mailbox box;
    for (int i = 0; i < 4; ++i) {
        box.messages.push_back({"u" + std::to_string(i),
                                MakeMessage("s", "Mon, 6 Jan 2025 10:00:00 +0900",
                                            "<" + std::to_string(i) + "@x>", 5000)});
    }
    // Two messages have arrived whole when the third breaks off. They must not be kept either,
    // since the commit comes only after the whole run.
    box.dropAtRetr = 3;
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    EXPECT_EQ("MailException 1103", Receive());
    server.Join();
    EXPECT_EQ(4u, box.Live());
    EXPECT_TRUE(Mails().empty());
    EXPECT_FALSE(TempFileLeft());
    // The running total belongs to the same run and is undone with the mails.
    EXPECT_EQ(0u, GetReceivedTotal());
}

// The two failures need different codes: 11102 when the server refuses the login, 1102 when no
// connection comes about.
TEST_F(MailReceiveTest, SessionFailuresMapToMailErrors) {
    struct Case {
        const char* name;
        std::function<void(Mailbox&)> setup;
        bool closedPort;
        int32_t code;
    } cases[] = {
        {"refused login", [](Mailbox& b) { b.statError = true; }, false, 11102},
        {"nobody listening", [](Mailbox&) {}, true, 1102},
    };
    for (const Case& c : cases) {
        Mailbox box;
        c.setup(box);
        std::unique_ptr<loopback::Server> server;
        // Used as it is for the case without a listener; the other case replaces it with the port
        // of a real server.
        int port = ClosedPort();
        if (!c.closedPort) {
            server = std::make_unique<loopback::Server>([&](loopback::Peer& p) { box.Serve(p); }, 1);
            port = server->port();
        }
        Account(port);
        // Set here as in Receive(), so the commit rule cannot answer with 403 in place of the mail
        // error under test.
        static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(2);
        // Starts at 0, which stays if nothing is thrown, and -1 marks an exception of another
        // class. Neither equals an expected code, so both fail the comparison.
        int32_t code = 0;
        try {
            ReceiveMails(false);
        } catch (const HMailException& e) {
            code = e.GetCode();
        } catch (...) {
            code = -1;
        }
        EXPECT_EQ(c.code, code) << c.name;
        if (!c.closedPort) {
            // The server's own words have to reach the caller, so a refused login can be explained
            // to the user.
            EXPECT_NE(std::string::npos, ReplyString().find("no such mailbox")) << c.name;
        }
        NextRun(false);
    }
}

TEST_F(MailReceiveTest, WithoutUidlEveryMessageIsTakenAndNothingListed) {
    Mailbox box;
    box.refuseUidl = true;
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 3000)},
                    {"b", MakeMessage("y", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 3000)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    // The limit is 1024 bytes and each message has more than 3000. Both are still taken and
    // neither is listed, so the limit does not apply when the server gives no unique IDs.
    Account(server.port(), false, 1);
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(2u, Mails().size());
    EXPECT_TRUE(ErrMails().empty());
    EXPECT_EQ(0u, box.Live());
}

TEST_F(MailReceiveTest, EmptyMailboxResetsTheState) {
    Mailbox box;
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    // Leftovers of earlier runs. A mailbox without messages has to overwrite both counts, not
    // merely leave them alone.
    MailSettings()->SetInt("NewMails", 7);
    MailSettings()->SetInt("NotifyMails", 2);
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(0, Int(MailSettings(), "NewMails"));
    EXPECT_EQ(0, Int(MailSettings(), "NotifyMails"));
    EXPECT_TRUE(Uids().empty());
}

// The commit comes before the DELE, so a refused DELE leaves a message in both places. The next
// receive recognises it by Message-Id and date, stores no second copy and deletes it then.
TEST_F(MailReceiveTest, FailedDeleteAfterCommitLeavesMailsToBeDroppedAsDuplicates) {
    Mailbox box;
    box.refuseDele = true;
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)},
                    {"b", MakeMessage("y", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 10)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 2);
    Account(server.port());
    // The refused DELE is not an error of the receive: the mails are already committed by then.
    ASSERT_EQ("none", Receive());
    EXPECT_EQ(2u, box.Live());
    // "Leave" is off, so no IDs are remembered. Recognising the messages in the second run rests
    // on the duplicate check alone.
    EXPECT_TRUE(Uids().empty());
    box.refuseDele = false;
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(2u, Mails().size()) << "the second run's copies are duplicates";
    EXPECT_EQ(0u, box.Live());
}

// The server lets the mails go only once they are in the file: a COMMIT
// the file refuses (here the file-size limit, as on a full disk) ends the
// receive with 403 and sends no DELE.
TEST_F(MailReceiveTest, RefusedCommitDeletesNothingFromTheServer) {
    Mailbox box;
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 2);
    Account(server.port());
    // A first receive makes the stores the run writes to.
    ASSERT_EQ("none", Receive());
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)},
                    {"b", MakeMessage("y", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 10)}};
    static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(2);
    std::string raised;
    {
        // The block bounds the lowered limit to the receive itself, so NextRun and the checks
        // after it can write files again.
        test_components::LoweredFileSizeLimit limit(8192);
        ASSERT_TRUE(limit.IsLowered());
        raised = Raised([] { ReceiveMails(false); });
    }
    // Ends the refused run without a commit, so the check for stored mails below reads what really
    // reached the file.
    NextRun(false);
    server.Join();
    EXPECT_EQ("ServerException 403", raised);
    EXPECT_EQ(2u, box.Live()) << "no mail may leave the server before it is in the file";
    EXPECT_TRUE(Mails().empty());
}

// Two states of the commit mark are refused alike: none set, and 1. Only 2, as Receive() sets it,
// lets a receive through. In both cases the message has to stay on the server.
TEST_F(MailReceiveTest, CommitRulesRefuseAReceiveThatCannotCommit) {
    Mailbox box;
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 2);
    Account(server.port());
    // A command-line run without the request's commit mark.
    EXPECT_EQ("ServerException 403", Raised([] { ReceiveMails(false); }));
    NextRun(false);
    EXPECT_EQ(1u, box.Live());
    EXPECT_TRUE(Mails().empty());
    // Committed once in this request: a second receive is refused.
    static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(1);
    EXPECT_EQ("ServerException 403", Raised([] { ReceiveMails(false); }));
    NextRun(false);
    server.Join();
    EXPECT_EQ(1u, box.Live());
}

// Notifications go to ten numbered slots. The first ten fill 1 to 10, and the eleventh overwrites
// slot 1, so the last ID is 1 while the count of notifications still says 11.
TEST_F(MailReceiveTest, EleventhNotificationReusesTheFirstSlot) {
    SetNotifyMailParserFactory([] { return std::make_unique<StubParser>(); });
    Mailbox box;
    for (int i = 1; i <= 11; ++i) {
        box.messages.push_back({"n" + std::to_string(i),
                                MakeMessage("NOTIFY " + std::to_string(i),
                                            "Mon, 6 Jan 2025 10:00:00 +0900",
                                            "<n" + std::to_string(i) + "@x>", 10)});
    }
    box.messages.push_back({"plain", MakeMessage("ordinary", "Mon, 6 Jan 2025 10:00:00 +0900", "<p@x>", 10)});
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    ASSERT_EQ("none", Receive());
    server.Join();
    EXPECT_EQ(1, Int(MailSettings(), "NotifyMailLastID"));
    EXPECT_EQ(11, Int(MailSettings(), "NotifyMails"));
    // Only the ordinary message becomes a stored mail; those the parser took are not in the folder
    // map.
    ASSERT_EQ(1u, Mails().size());
    const std::string dir = FileDirectory() + "/NotifyMail/" + std::to_string(UserID(0)) + "/";
    std::ifstream in(dir + "1", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    // Index 10 is the eleventh message, so slot 1 holds the newest text and not the first one. No
    // eleventh file may appear.
    EXPECT_TRUE(box.messages[10].text == s.str());
    for (int slot = 2; slot <= 10; ++slot) EXPECT_TRUE(fs::exists(dir + std::to_string(slot)));
    EXPECT_FALSE(fs::exists(dir + "11"));
}

// Slots run from 1 to 10. The next slot is the stored one plus one, so 9 gives 10, while 10 wraps
// to 1 and -5 also gives 1. Setting keeps a value in the range, and 11 or -3 becomes 1.
TEST_F(MailReceiveTest, NotifySlotArithmetic) {
    const struct {
        int32_t stored;
        int32_t next;
        int32_t set;
        int32_t kept;
    } cases[] = {{0, 1, 0, 1}, {1, 2, 10, 10}, {9, 10, 11, 1}, {10, 1, -3, 1}, {-5, 1, 5, 5}};
    for (const auto& c : cases) {
        GetPersonalMailSettings()->SetInt("NotifyMailLastID", c.stored);
        EXPECT_EQ(c.next, NextNotifyMailID()) << c.stored;
        SetNotifyMailLastID(c.set);
        EXPECT_EQ(c.kept, GetPersonalMailSettings()->GetValue("NotifyMailLastID").GetInt()) << c.set;
    }
}

TEST_F(MailReceiveTest, CheckNewMailsCountsUnknownMessagesOnItsSchedule) {
    Mailbox box;
    box.messages = {{"a", MakeMessage("x", "Mon, 6 Jan 2025 10:00:00 +0900", "<1@x>", 10)},
                    {"b", MakeMessage("y", "Mon, 6 Jan 2025 10:00:01 +0900", "<2@x>", 10)},
                    {"c", MakeMessage("z", "Mon, 6 Jan 2025 10:00:02 +0900", "<3@x>", 10)}};
    loopback::Server server([&](loopback::Peer& p) { box.Serve(p); }, 1);
    Account(server.port());
    HVector* uids = static_cast<HVector*>(
        GetOrCreateChild(MailSettings(), "UIDs", HTYPE_VECTOR, "Items")->QueryType(HTYPE_VECTOR));
    // With b known, only a and c count as new out of three messages.
    uids->Add(HValue("b"));
    EXPECT_EQ(2, CheckNewMails(true, false, true, false));
    EXPECT_EQ(2, Int(MailSettings(), "NewMails"));
    EXPECT_FALSE(MailSettings()->GetValue("MailCheckedTime").IsEmpty());
    // Right after a check neither the recent nor the interval flag connects.
    MailSettings()->SetInt("NewMails", 5);
    // The planted 5 tells a stored answer from a fresh count, which would give 2. The server also
    // serves just one session.
    EXPECT_EQ(5, CheckNewMails(true, false, true, false));
    EXPECT_EQ(5, CheckNewMails(false, true, false, false));
    EXPECT_EQ(600, GetMailCheckInterval());
    server.Join();
    EXPECT_EQ(1, box.connections);
    // Checking at login refused by the administrator.
    MailSettings()->RemoveValue("MailCheckedTime");
    GetSystemMailSettings()->SetInt("DenyMailCheckAtLogin", 1);
    // The time of the last check has been removed, so the schedule no longer holds the call back.
    // The 5 shows that the refusal at login did.
    EXPECT_EQ(5, CheckNewMails(false, true, false, true));
    GetSystemMailSettings()->SetInt("DenyMailCheck", 1);
    // An interval of 0 means no checking at all, whatever the account asks for.
    EXPECT_EQ(0, GetMailCheckInterval());
    // No POP3 server: -1.
    GetMailAccount()->SetInt("MailServerID", 0);
    // Without a server the result is -1, to be told from "no new mails", and the stored count is
    // reset to 0.
    EXPECT_EQ(-1, CheckNewMails(false, false, true, false));
    EXPECT_EQ(0, Int(MailSettings(), "NewMails"));
}

TEST_F(MailReceiveTest, MailCheckScriptTextAndUnsafeURLs) {
    // Runs the writer with output buffering on and returns the text it wrote. The buffer is
    // cleared before and after, so one call's script cannot show up in the next one's result.
    auto script = [](const char* url, int32_t deny, int32_t check) {
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
        WriteMailCheckScript(url, deny, check);
        HString out;
        GetOutputContents(out);
        ClearOutputBuffer();
        return std::string(out.GetText());
    };
    EXPECT_EQ(
        "<script language=\"JavaScript\" type=\"text/javascript\"> \n<!-- \n"
        "function CheckMail(){ \n wndCheck = window.open('/cgi-bin/q.cgi"
        "?page=MailCheckPopup&notimecard=1&_Child=1', 'MailCheck', "
        "'width=300,height=120,toolbar=0,status=0,resizable=yes'); \n}\n CheckMail();\n"
        "// -->\n</script>\n",
        script("/cgi-bin/q.cgi", 0, 1));
    // An empty script in three cases: checking denied, checking not wanted, and no URL.
    EXPECT_EQ("", script("/q.cgi", 1, 1));
    EXPECT_EQ("", script("/q.cgi", 0, 0));
    EXPECT_EQ("", script(nullptr, 0, 1));
    EXPECT_NE("", script("https://host.example/q.cgi", 0, 1));
    // Schemes that would run as script in the window. The check must not depend on case, and it
    // must see through a tab inside the scheme or a leading blank, which browsers drop from a URL.
    for (const char* bad : {"javascript:alert(1)", "JavaScript:x", "data:text/html,x",
                            "java\tscript:alert(1)", " javascript:x", "vbscript:x"}) {
        EXPECT_EQ("", script(bad, 0, 1)) << bad;
    }
    // Quote, angle brackets, ampersand and backslash are written as \x escapes. The URL then
    // cannot end the JavaScript string, and no closing script tag appears in the page to end the
    // element early.
    const std::string escaped = script("/q.cgi?a='</script><b>\"&\\", 0, 1);
    EXPECT_NE(std::string::npos,
              escaped.find("open('/q.cgi?a=\\x27\\x3C/script\\x3E\\x3Cb\\x3E\\x22\\x26\\x5C?page="));
    EXPECT_EQ(std::string::npos, escaped.find("</script><b>"));
    // -1 reads the settings: the account checks, nothing denies.
    loopback::Server unused([](loopback::Peer&) {}, 0);
    Account(ClosedPort());
    // Compare with the next call: once the administrator's refusal is set, the same arguments give
    // nothing.
    EXPECT_NE("", script("/q.cgi", -1, -1));
    GetSystemMailSettings()->SetInt("DenyMailCheck", 1);
    EXPECT_EQ("", script("/q.cgi", -1, -1));
}

}  // namespace

namespace {

// The pop-up script as chromium runs it: it opens the pop-up page of the
// URL, and a URL with quotes, tags and backslashes stays one string.
TEST_F(MailReceiveTest, MailCheckScriptOpensThePopupInChromium) {
    // The browser shows what the text comparison above cannot: how the escapes are read back when
    // the script is parsed and run.
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    REQUIRE_COMPONENT(test_components::PythonHas("json"), "python3");
    char dir[] = "/tmp/qorin_mailcheck_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // The second URL tries to close both the string and the script element and to call alert. If
    // the escaping holds, all of it arrives as part of the opened address.
    const std::vector<std::string> urls = {"/cgi-bin/q.cgi",
                                           "/q.cgi?a='</script><b>x</b>\"&\\\\'+alert(1)+'"};
    // Both outputs in one page, one after the other: each script runs when
    // it is parsed.
    const std::string files = std::string(dir) + "/out-0";
    std::ofstream page(files, std::ios::binary);
    for (const std::string& url : urls) {
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
        WriteMailCheckScript(url.c_str(), 0, 1);
        HString out;
        GetOutputContents(out);
        ClearOutputBuffer();
        page << out.GetText();
    }
    // Closing flushes the page to disk; the browser is a separate process and would otherwise read
    // an incomplete file.
    page.close();
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    const std::string script =
        std::string(source != nullptr ? source : "../..") + "/tests/QorinObject/Mail/mailcheck_browser.py";
    int status = 0;
    const std::string report =
        test_components::CommandOutput("python3 " + script + " " + files + " 2>&1", &status);
    // Removed before the checks, so a failing comparison does not leave the directory behind. The
    // report is already in memory.
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    EXPECT_EQ(0, status);
    const std::string suffix = "?page=MailCheckPopup&notimecard=1&_Child=1";
    // One "open" line for each script, in page order, each ending in the pop-up's query. In the
    // second, alert(1) appears as plain text inside the address.
    EXPECT_EQ("page 0: 0\nopen /cgi-bin/q.cgi" + suffix +
                  "\nopen /q.cgi?a='</script><b>x</b>\"&\\\\\\\\'+alert(1)+'" + suffix +
                  "\n",
              report);
}

}  // namespace
