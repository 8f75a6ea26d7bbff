// libFuzzer target for storing a received mail: a scripted POP3 server on
// 127.0.0.1 answers the session (greeting, USER, PASS, STAT "1 message",
// then the input's LIST and RETR replies), and StoreReceivedMail takes the
// message into a time-stamp map of a scratch database. The input is cut at
// the first 0xFF byte into the LIST reply and the RETR reply.
//
// Beyond "no crash": a stored mail's data file holds what the server sent
// (never more than the RETR reply), its "Received:Count" matches the
// numbered "Received" values, and a failed retrieval leaves no temporary
// file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "ScriptedServer.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "maillib/Pop3Client.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

const std::string kSeparator = "\xFF";

const std::string& Root() {
    static const std::string root = [] {
        const std::string dir = fuzz::TempPath("mail_receive_fuzz");
        const std::string command = "mkdir -p '" + dir + "/vesk5/file/Personal/1'";
        if (std::system(command.c_str()) != 0) fuzz::Fail("cannot make the data tree");
        SetStandardBaseDirectories();
        RootDirectory() = (dir + "/").c_str();
        return dir;
    }();
    return root;
}

fuzz::ScriptedServer& Server() {
    static fuzz::ScriptedServer* server = new fuzz::ScriptedServer(false);
    return *server;
}

void Run(const std::string& list, const std::string& retr) {
    const std::string files = Root() + "/vesk5/file/Personal/1/";
    const std::string dbPath = Root() + "/scratch.odbx";
    unlink(dbPath.c_str());
    HSQLiteDatabase database;
    if (!database.Create(dbPath.c_str(), HDatabase::kReadWrite)) fuzz::Fail("scratch database");
    HObject* map = database.CreateObject("TimeStampMap");
    if (map == nullptr || !database.SetRootChild(map, "Elements")) fuzz::Fail("element map");

    fuzz::ScriptedServer& server = Server();
    server.Serve({"+OK ready\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n", list, retr,
                  "+OK bye\r\n"});
    Pop3Client client;
    Pop3ClientInit(&client);
    if (!Pop3ClientSetServer(&client, "user", "secret", "127.0.0.1", server.port(), 0)) {
        fuzz::Fail("client settings");
    }
    int32_t result = 0;
    HMail* mail = nullptr;
    if (Pop3ClientStat(&client, 0) == 1) {
        HValue stamp;
        int64_t size = 0;
        try {
            result = StoreReceivedMail(&client, map, 0, "Personal", "1", stamp, size, &mail,
                                       {"Received", "Resent-From", "X-Spam", "Subject"},
                                       nullptr);
        } catch (const HException&) {
            result = -1;
        }
        if (result == kReceiveStored) {
            fuzz::Check(mail != nullptr, "a stored mail is answered");
            fuzz::Check(size <= static_cast<int64_t>(retr.size()), "the file holds the reply");
            const std::string source = fuzz::ReadFile(
                files + std::to_string(static_cast<HPersist*>(mail)->GetOID()));
            fuzz::Check(static_cast<int64_t>(source.size()) == size, "the size is the file's");
            const int32_t count = mail->GetValue("Received:Count").GetInt();
            fuzz::Check(count >= 0, "a count");
            for (int32_t k = 0; k < count; ++k) {
                HString key;
                key.Format("Received:%d", k);
                fuzz::Check(mail->GetValue(key.GetText()).GetType() == HValue::TYPE_STRING,
                            "every counted Received value is stored");
            }
        }
        Pop3ClientQuit(&client);
    }
    Pop3ClientFree(&client);
    server.Finish();
    if (result != kReceiveDuplicate && result != 0) {
        struct stat info {};
        fuzz::Check(stat((files + ReceiveTempFileName()).c_str(), &info) != 0,
                    "no temporary file stays");
    }
    // Stored mails' files are removed with the scratch database.
    if (mail != nullptr) {
        unlink((files + std::to_string(static_cast<HPersist*>(mail)->GetOID())).c_str());
    }
    unlink((files + ReceiveTempFileName()).c_str());
    database.Close();
    unlink(dbPath.c_str());
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string list = "+OK\r\n1 120\r\n.\r\n";
    seeds.push_back(list + kSeparator +
                    "+OK\r\nReceived: a\r\nReceived: b\r\n\tc\r\nResent-From: x@y\r\n"
                    "Subject: s\r\nDate: Mon, 6 Jan 2025 10:00:00 +0900\r\n"
                    "Message-Id: <a@b>\r\n\r\n..body\r\n.\r\n");
    seeds.push_back(list + kSeparator + "+OK\r\nSubject: no body\r\n.\r\n");
    seeds.push_back(list + kSeparator + "-ERR gone\r\n");
    seeds.push_back("-ERR no list" + kSeparator + "+OK\r\n\r\n.\r\n");
    seeds.push_back(list + kSeparator + "+OK\r\nSubject: cut");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, kSeparator, 2);
    Run(parts[0], parts.size() > 1 ? parts[1] : "");
    return 0;
}
