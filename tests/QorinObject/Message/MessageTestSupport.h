#ifndef TESTS_QORINOBJECT_MESSAGE_MESSAGETESTSUPPORT_H_
#define TESTS_QORINOBJECT_MESSAGE_MESSAGETESTSUPPORT_H_

// Shared by the message tests: a real data system over an installation in a
// temporary directory: tamvik.odbx with "Users" (three users) and "Config",
// message.odbx and forum.odbx with their roots, both opened read-write; the
// message module's services registered afresh, without a pool manager until
// a test makes one. Python's sqlite3 and the readers of tests/odb read the
// committed files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"
#include "QorinObject/Message/HMessageStore.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HDatabaseManager.h"
#include "system/HQorinDataSystem.h"
#include "TestComponents.h"

namespace message_test {

namespace fs = std::filesystem;

// The code of the HServerException the call raises, 0 when none.
inline int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

inline std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command + " 2>&1");
}

inline std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source == nullptr ? std::string(".") : std::string(source);
}

inline HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

inline HMap* AsMap(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HMap*>(object->QueryType(HTYPE_MAP));
}

inline HVector* AsVector(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
}

inline HRecord* AsRecord(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

inline std::vector<int32_t> Values(HVector* list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; list != nullptr && i < list->GetCount(); ++i) {
        out.push_back(list->GetAt(i).GetInt());
    }
    return out;
}

// The record reader's text (tests/odb/record_reader.py) of one committed
// object of a database file; the object's bytes pass through scratch.
inline std::string ReadRecord(const std::string& path, uint32_t oid, const std::string& scratch) {
    std::string extract = "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                          "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM "
                          "vesk_main WHERE oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
                          path + "' " + std::to_string(oid) + " '" + scratch + "'";
    std::string out = RunCommand(extract);
    out += RunCommand("python3 '" + Source() + "/tests/odb/record_reader.py' '" + scratch + "'");
    std::remove(scratch.c_str());
    return out;
}

// Python processes that hold SQLite's exclusive lock on files until ended
// by their process ID.
class ForeignLocks {
public:
    explicit ForeignLocks(const std::vector<std::string>& paths) {
        std::string ready = paths.front() + ".ready";
        std::string script =
            "import sqlite3,sys,time\n"
            "cs=[sqlite3.connect(p,isolation_level=None) for p in sys.argv[2:]]\n"
            "[c.execute('BEGIN EXCLUSIVE') for c in cs]\n"
            "open(sys.argv[1],'w').close()\n"
            "time.sleep(600)\n";
        std::vector<std::string> args = {"python3", "-c", script, ready};
        args.insert(args.end(), paths.begin(), paths.end());
        m_pid = fork();
        if (m_pid == 0) {
            test_components::RestoreDefaultSignals();
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        // A loaded machine may take long to start python3: up to a minute.
        for (int i = 0; i < 6000 && !fs::exists(ready); ++i) usleep(10000);
        m_ready = fs::exists(ready);
        fs::remove(ready);
    }
    ~ForeignLocks() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ForeignLocks(const ForeignLocks&) = delete;
    ForeignLocks& operator=(const ForeignLocks&) = delete;
    bool IsReady() const { return m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_message_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        HServerContext::Instance().Reset();
        HDataSystemContext::Instance().Reset();
        RegisterMessageDatabaseServices();
        DestroyMessageDatabaseManager();
        ResetMessageStatusFileManager();
        ResetGeneralObjects();
        ResetBaseDirectories();
        RootDirectory() = (root_ + "/").c_str();
        data_ = root_ + "/vesk5/data";
        files_ = root_ + "/vesk5/file";
        fs::create_directories(data_);
        fs::create_directories(files_);
        MakeMainDatabase();
        MakeStore("message.odbx", "Message");
        MakeStore("forum.odbx", "Forum");
        system_ = std::make_unique<HQorinDataSystem>();
        system_->SetDatabaseKind("Message", HQorinDataSystem::kKindReadWrite);
        system_->SetDatabaseKind("Forum", HQorinDataSystem::kKindReadWrite);
    }
    void TearDown() override {
        if (system_ != nullptr) system_->Close();
        system_.reset();
        DestroyMessageDatabaseManager();
        ResetMessageStatusFileManager();
        HDataSystemContext::Instance().Reset();
        RegisterMessageDatabaseServices();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        HSetCurrentTime(0);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // tamvik.odbx: "Users" with three users, "Config", and one user object
    // outside "Users" (a user deleted from the system).
    void MakeMainDatabase() {
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((data_ + "/tamvik.odbx").c_str(), 3));
        HObject* users = maker.CreateObject("Users");
        ASSERT_NE(users, nullptr);
        ASSERT_TRUE(maker.SetRootChild(users, "Users"));
        for (uint32_t& id : users_) {
            HObject* user = maker.CreateObject("User");
            ASSERT_NE(user, nullptr);
            ASSERT_TRUE(AsCollection(users)->Add(user));
            id = user->GetOID();
        }
        HObject* gone = maker.CreateObject("Object");
        ASSERT_TRUE(maker.SetRootChild(gone, "Gone"));
        goneUser_ = gone->GetOID();
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Config"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    void MakeStore(const std::string& file, const char* child) {
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((data_ + "/" + file).c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), child));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    // The pool, made the way the data system makes it, its files writable.
    HDistDatabaseManager* MakePool() {
        CreateMessageDatabaseManager();
        HDistDatabaseManager* pool = GetMessageDatabaseManager();
        pool->GetManagerFile().accessKind = HQorinDataSystem::kKindReadWrite;
        SetMessageDatabaseAccessMode(HValue(), HQorinDataSystem::kKindReadWrite);
        return pool;
    }

    // Ends the pool as a process end would (closing every file) and makes
    // the next process's pool.
    HDistDatabaseManager* NextRun() {
        CloseMessageDatabases(0);
        DestroyMessageDatabaseManager();
        return MakePool();
    }

    std::string PoolFile(int key) const {
        return data_ + "/message/message" + std::to_string(key) + ".odbx";
    }

    // A new private message in the default database: writer, recipients
    // ("UIDs"), "CTime".
    HObject* NewPrivateMessage(uint32_t writer, const std::vector<uint32_t>& recipients) {
        HObject* messages = GetMessages(1);
        HObject* message = NewObjectOfClass("Object", messages);
        EXPECT_EQ(AsCollection(messages)->Add(message), 1);
        message->SetInt("UID", static_cast<int32_t>(writer));
        HVector* uids = AsVector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"));
        for (uint32_t id : recipients) uids->Add(HValue(static_cast<int32_t>(id)));
        message->SetTimeStamp("CTime", 1700000000);
        return message;
    }

    // The record reader's text of one committed object of a database file.
    std::string ReadRecord(const std::string& path, uint32_t oid) {
        return message_test::ReadRecord(path, oid, root_ + "/record.bin");
    }

    std::string root_;
    std::string data_;
    std::string files_;
    uint32_t users_[3] = {};
    uint32_t goneUser_ = 0;
    std::unique_ptr<HQorinDataSystem> system_;
};

}  // namespace message_test

#endif  // TESTS_QORINOBJECT_MESSAGE_MESSAGETESTSUPPORT_H_
