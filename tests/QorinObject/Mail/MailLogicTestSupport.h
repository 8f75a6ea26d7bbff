#ifndef TESTS_QORINOBJECT_MAIL_MAILLOGICTESTSUPPORT_H_
#define TESTS_QORINOBJECT_MAIL_MAILLOGICTESTSUPPORT_H_

// Shared by the mail-logic tests (servers, accounts, sizes, settings): a
// module run with the e-mail services registered, request values, the
// allow/deny file, a scripted POP3 server on loopback, and checks of the
// exception class and code an operation raises.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Mail/HMailException.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/ModuleTestDriver.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "maillib/LoopbackServer.h"
#include "server/HObjectPath.h"
#include "system/HQorinException.h"

namespace mail_logic_test {

// "class code" of what `operation` raised: "MailException 1101",
// "ServerException 10204", ..., or "none".
inline std::string Raised(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const HToolsException& e) {
        return std::string(e.GetClassName()) + " " + std::to_string(e.GetCode());
    } catch (const HException& e) {
        return std::string(e.GetClassName());
    }
    return "none";
}

// The text of the exception `operation` raised ("" for none).
inline std::string RaisedText(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const HException& e) {
        char buffer[512];
        e.GetErrorMessage(buffer, sizeof buffer);
        return buffer;
    }
    return "";
}

// The source file an exception of `operation` records ("" for none).
inline std::string RaisedFile(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const HException& e) {
        return e.GetFile() != nullptr ? e.GetFile() : "";
    }
    return "";
}

// A POP3 server script: the greeting (with or without an APOP time stamp),
// then USER/PASS or APOP for one user, STAT and QUIT.
struct Pop3Script {
    std::string user = "alice";
    std::string password = "s3cret";
    std::string stamp = "<1896.697170952@dbc.mtview.ca.us>";
    bool withStamp = true;
    std::string refusal = "-ERR [AUTH] Authentication failed.";
    std::vector<std::string> commands;

    static std::string Md5Hex(const std::string& text) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            out += hex[digest[i] >> 4];
            out += hex[digest[i] & 15];
        }
        return out;
    }

    void Serve(loopback::Peer& peer) {
        peer.Send(withStamp ? "+OK POP3 ready " + stamp + "\r\n" : "+OK POP3 ready\r\n");
        std::string line;
        std::string givenUser;
        while (peer.ReadLine(&line)) {
            commands.push_back(line);
            const std::string verb = line.substr(0, line.find(' '));
            const std::string arg = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
            if (verb == "USER") {
                givenUser = arg;
                peer.Send("+OK\r\n");
            } else if (verb == "PASS") {
                peer.Send(givenUser == user && arg == password ? "+OK logged in\r\n" : refusal + "\r\n");
            } else if (verb == "APOP") {
                const bool ok = arg == user + " " + Md5Hex(stamp + password);
                peer.Send(ok ? "+OK logged in\r\n" : refusal + "\r\n");
            } else if (verb == "STAT") {
                peer.Send("+OK 0 0\r\n");
            } else if (verb == "QUIT") {
                peer.Send("+OK bye\r\n");
                return;
            } else {
                peer.Send("-ERR unknown command\r\n");
            }
        }
    }
};

// A loopback port nobody listens on (bound, then closed again).
inline int ClosedPort() {
    loopback::Server server([](loopback::Peer&) {}, 0);
    return server.port();
}

class MailLogicTest : public module_test::ModuleTest {
protected:
    void SetUp() override {
        module_test::ModuleTest::SetUp();
        RegisterMailServices();
        unsetenv("REQUEST_METHOD");
        // The system settings object every installation has, added to the
        // main database beside "Users".
        AbortRun();
        {
            HSQLiteDatabase db;
            ASSERT_TRUE(db.Open((DataDirectory() + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
            HObject* config = db.CreateObject("Object");
            ASSERT_NE(nullptr, config);
            ASSERT_TRUE(db.SetRootChild(config, "Config"));
            ASSERT_TRUE(db.Commit(0));
            ASSERT_TRUE(db.Close());
        }
        MainWritable();
        ASSERT_NE(nullptr, System().GetObject("Config"));
    }
    void TearDown() override {
        unsetenv("REQUEST_METHOD");
        module_test::ModuleTest::TearDown();
    }

    // The main database opens for writing in this run (a command-line run
    // opens it read only).
    void MainWritable() {
        ASSERT_EQ(1, SetDatabaseOpenMode("Tamvik", HQorinDataSystem::kKindReadWrite));
    }
    // Ends the run (commit or abort) and starts the next one writable, with
    // the user of `login` logged in.
    void NextRun(bool commit, size_t login = 0) {
        if (commit) {
            CommitRun();
        } else {
            AbortRun();
        }
        MainWritable();
        Login(login);
    }
    // Writes "mailserver.ini" into the installation directory.
    void WriteAllowFile(const std::string& text) {
        std::ofstream(InstallPath("mailserver.ini"), std::ios::binary) << text;
    }
    std::string InstallPath(const std::string& name) const {
        return std::string(RootDirectory().GetText()) + name;
    }
    // Request values, replacing the run's arguments.
    void SetArgs(const std::vector<std::pair<const char*, std::string>>& values) {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : values) AddArgument(name, value.c_str());
    }
    std::string ReplyString() {
        HProperty* item = GetCGIArgs().Find("ReplyString", nullptr);
        return item != nullptr ? item->value.GetText() : "(none)";
    }
    // Makes the login user a non-administrator in a web request: the
    // administrator list names another user.
    void BecomeNonAdministratorRequest(size_t loginIndex, size_t adminIndex) {
        std::ofstream(std::string(RootDirectory().GetText()) + "vesk5/data/admin")
            << "0123456789abcdef:0\n" << UserID(adminIndex) << "\n";
        Login(loginIndex);
        setenv("REQUEST_METHOD", "POST", 1);
    }
};

}  // namespace mail_logic_test

#endif  // TESTS_QORINOBJECT_MAIL_MAILLOGICTESTSUPPORT_H_
