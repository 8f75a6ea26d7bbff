// Write faults in the mail receipt: one message fetched from a POP3
// mailbox on loopback and stored, its raw file beside its record.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/MailLogicTestSupport.h"
#include "faults/WriteFaultLoop.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"

namespace {

const char kMessage[] =
    "From: Sender <sender@example.jp>\r\n"
    "To: taro@example.jp\r\n"
    "Subject: quarterly figures\r\n"
    "Date: Mon, 6 Jan 2025 10:00:00 +0900\r\n"
    "Message-Id: <q1@example.jp>\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n\r\n";

// The mailbox of one message, as every session finds it.
void ServeOneMessage(loopback::Peer& peer, const std::string& text) {
    peer.Send("+OK ready\r\n");
    std::string line;
    while (peer.ReadLine(&line)) {
        const std::string verb = line.substr(0, line.find(' '));
        if (verb == "STAT") {
            peer.Send("+OK 1 " + std::to_string(text.size()) + "\r\n");
        } else if (verb == "UIDL") {
            peer.Send("+OK\r\n1 q1\r\n.\r\n");
        } else if (verb == "LIST") {
            peer.Send("+OK\r\n1 " + std::to_string(text.size()) + "\r\n.\r\n");
        } else if (verb == "RETR" || verb == "TOP") {
            peer.Send("+OK\r\n" + text + ".\r\n");
        } else if (verb == "QUIT") {
            peer.Send("+OK bye\r\n");
            return;
        } else {
            peer.Send("+OK\r\n");
        }
    }
}

// Serves one session on a listening socket, in a thread of its own, until
// it ends or the server is destroyed.
class OneSession {
public:
    OneSession(int listener, const std::string& text)
        : m_thread([this, listener, text] { Serve(listener, text); }) {}
    ~OneSession() {
        m_done = true;
        m_thread.join();
    }
    OneSession(const OneSession&) = delete;
    OneSession& operator=(const OneSession&) = delete;

private:
    void Serve(int listener, const std::string& text) {
        while (!m_done) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) != 1) continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            loopback::Peer peer(fd);
            ServeOneMessage(peer, text);
            return;
        }
    }

    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class MailWriteFaults : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        // Listening here, before the runs: each run's process takes its one
        // session from this socket, so the port the account names stays.
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(listener_, 4));
        socklen_t length = sizeof address;
        ASSERT_EQ(0, getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length));
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override {
        if (listener_ >= 0) close(listener_);
        MailLogicTest::TearDown();
    }
    // The account of the first user, whose personal database exists
    // already (a first use makes one, whatever the run then does).
    void Account() {
        Login(0);
        ASSERT_NE(Personal(), nullptr);
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        ASSERT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record));
        record->SetString("Name", "Loopback");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("POP3Port", port_);
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID", static_cast<int32_t>(record->GetOID()));
        account->SetString("Name", "alice");
        account->SetString("_Password", "s3cret");
        account->SetString("Mail", "taro@example.jp");
        account->SetInt("Leave", 1);
        CommitRun();
    }
    int listener_ = -1;
    uint16_t port_ = 0;
};

TEST_F(MailWriteFaults, ReceivedMailStoredWithItsRawFile) {
    Account();
    std::string text = kMessage;
    while (text.size() < 20000) text += "a line of the quarterly figures\r\n";
    write_faults::ExpectNoWriteFaults("received mail stored", Root(), [&] {
        MainWritable();
        Login(0);
        OneSession session(listener_, text);
        static_cast<HSQLiteDatabase*>(PersonalDatabase())->SetCommitMark(2);
        ReceiveMails(false);
        CommitRun();
        return true;
    });
}

}  // namespace
