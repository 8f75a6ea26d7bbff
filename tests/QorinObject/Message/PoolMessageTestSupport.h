#ifndef TESTS_QORINOBJECT_MESSAGE_POOLMESSAGETESTSUPPORT_H_
#define TESTS_QORINOBJECT_MESSAGE_POOLMESSAGETESTSUPPORT_H_

// Runs of the pool-message operations: four users, the forum fixture's
// stores, the message pool (DatabaseMax 10, every file writable) and the
// alert-file queue, both registered afresh; alert files are read back by the
// independent reader of tests/QorinObject/Notify.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "QorinObject/Message/ForumTestSupport.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "odb/HObjectCasts.h"
#include "system/HDatabaseManager.h"

namespace pool_test {

using forum_test::Values;
inline HCollection* Collection(HObject* object) { return AsCollection(object); }
inline HMap* Map(HObject* object) { return AsMap(object); }
inline HTarget* Target(HObject* object) { return AsTarget(object); }
inline HVector* Vector(HObject* object) { return AsVector(object); }

class PoolMessageTest : public forum_test::ForumTest {
protected:
    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"},
                {"Saburo", "saburo@example.jp"}};
    }

    void SetUp() override {
        ForumTest::SetUp();
        if (HasFatalFailure()) return;
        RegisterMessageDatabaseServices();
        RegisterAlertFileHooks();
        GetAlertManager().Reset();
        DestroyMessageDatabaseManager();
        OpenPool();
    }
    void TearDown() override {
        DestroyMessageDatabaseManager();
        GetAlertManager().Reset();
        ForumTest::TearDown();
    }

    // The pool of this run, its files and manager store writable.
    void OpenPool() {
        CreateMessageDatabaseManager();
        GetMessageDatabaseManager()->GetManagerFile().accessKind = HQorinDataSystem::kKindReadWrite;
        SetMessageDatabaseAccessMode(HValue(), HQorinDataSystem::kKindReadWrite);
    }
    // Commits the run (databases, pool, alert files) and starts the next one
    // as `user`.
    void CommitAll(int user = 0, int32_t next = kNow) {
        Commit(next, user);
        OpenPool();
    }

    int32_t U(size_t index) const { return static_cast<int32_t>(UserID(index)); }
    static HValue Int(int32_t n) { return HValue(n); }
    static HValue Time(int32_t seconds) {
        HValue value;
        value.SetTimeStamp(seconds);
        return value;
    }

    // A message written straight into a pool file: writer, recipients
    // ("UIDs" and "Names"), the usual stamps. Its file number goes to dbid.
    HObject* NewPoolMessage(size_t writer, const std::vector<size_t>& recipients, int32_t& dbid,
                            const char* data = "body") {
        HObject* set = GetNewDatabasePrivateMessages(dbid);
        HObject* message = NewObjectOfClass("Message", set);
        EXPECT_EQ(Collection(set)->Add(message), 1);
        message->SetValue("DBID", Int(dbid));
        message->SetString("DatabaseType", "Distributed");
        message->SetValue("UID", Int(U(writer)));
        message->SetString("Creator", Users()[writer].name);
        message->SetValue("CTime", Time(kNow - 100));
        message->SetValue("MTime", Time(kNow - 100));
        message->SetString("Subject", "Lunch");
        message->SetString("Data", data);
        HVector* uids = Vector(GetOrCreateChild(message, "UIDs", HTYPE_VECTOR, "Items"));
        HRecord* names =
            AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"));
        for (size_t r : recipients) {
            uids->Add(Int(U(r)));
            names->SetItem(UserID(r), HValue(Users()[r].name));
        }
        return message;
    }

    // --- Alert files. -----------------------------------------------------
    std::string NotifyDirectory(uint32_t user) const {
        return DataDirectory() + "/notify/" + std::to_string(user);
    }
    // The names in a user's alert directory, sorted, space-separated;
    // "(none)" without a directory.
    std::string AlertNames(uint32_t user) const {
        const std::string dir = NotifyDirectory(user);
        if (!std::filesystem::is_directory(dir)) return "(none)";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
        return out;
    }
    // The independent reader's "<field>=<text>" lines of one alert file.
    std::string ReadAlert(uint32_t user, const std::string& name) {
        return test_components::CommandOutput(
            "python3 " + Quote(message_test::Source() + "/tests/QorinObject/Notify/alert_file_reader.py") +
            " " + Quote(NotifyDirectory(user) + "/" + name) + " 2>&1");
    }
    static std::string NoticeName(const char* code, int32_t dbid, uint32_t oid) {
        return std::string(code) + "-Message-" + std::to_string(dbid) + "-" + std::to_string(oid) +
               ".msg";
    }
};

}  // namespace pool_test

#endif  // TESTS_QORINOBJECT_MESSAGE_POOLMESSAGETESTSUPPORT_H_
