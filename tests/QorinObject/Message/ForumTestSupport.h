#ifndef TESTS_QORINOBJECT_MESSAGE_FORUMTESTSUPPORT_H_
#define TESTS_QORINOBJECT_MESSAGE_FORUMTESTSUPPORT_H_

// Runs of the message-writing and forum operations (ModuleTestDriver.h):
// three users, two system groups (the second user a member of the first),
// the "Message", "Forum" and "Cabinet" databases opened read-write, a
// request time, the first user logged in; a run ends by commit (databases
// written, queued file actions applied) or abort.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/Message/HMessageStore.h"
#include "QorinObject/Message/MessageTestSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "TestComponents.h"

namespace forum_test {

using message_test::CodeOf;
using message_test::Values;
inline std::vector<int32_t> Values(HObject* list) { return Values(AsVector(list)); }

class ForumTest : public module_test::ModuleTest {
protected:
    static constexpr int32_t kNow = 1700000000;

    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"}};
    }

    void SetUp() override {
        ModuleTest::SetUp();
        if (HasFatalFailure()) return;
        MakeStore("cabinet.odbx", "Cabinet");
        MakeStore("message.odbx", "Message");
        MakeStore("forum.odbx", "Forum");
        AddGroups();
        StartRun(kNow);
    }

    void MakeStore(const std::string& file, const char* child) {
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((DataDirectory() + "/" + file).c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), child));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    // "Groups" with two groups; the second user belongs to the first.
    void AddGroups() {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open((DataDirectory() + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
        HObject* groups = db.CreateObject("Groups");
        ASSERT_NE(groups, nullptr);
        ASSERT_TRUE(db.SetRootChild(groups, "Groups"));
        for (uint32_t& id : m_groups) {
            HObject* group = db.CreateObject("Object");
            ASSERT_EQ(AsCollection(groups)->Add(group), 1);
            id = group->GetOID();
        }
        HObject* member = AsCollection(db.GetRootChild("Users"))->Lookup(UserID(1));
        ASSERT_NE(member, nullptr);
        ASSERT_NE(GetOrCreateRelation(member, "Groups", 3, "Users", "Relation"), nullptr);
        HObject* first = AsCollection(groups)->Lookup(m_groups[0]);
        HObject* users = GetOrCreateRelation(first, "Users", 3, "Groups", "Relation");
        ASSERT_EQ(AsCollection(users)->Add(member), 1);
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }

    // The run's request time and login (-1: nobody), the stores writable.
    void StartRun(int32_t now, int user = 0) {
        for (const char* name : {"Cabinet", "Message", "Forum"}) {
            System().SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
        }
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
        if (user >= 0) Login(static_cast<size_t>(user));
    }
    void Commit(int32_t next = kNow, int user = 0) {
        CommitRun();
        StartRun(next, user);
    }
    void Abort(int32_t next = kNow, int user = 0) {
        AbortRun();
        StartRun(next, user);
    }

    // A request argument as a request gives it (typed text form).
    static void Arg(HProperties& args, const char* name, const std::string& value) {
        args.Add(name)->value.SetText(value.c_str());
    }

    std::string Content(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Python(const std::string& code, const std::string& args = "") {
        return message_test::RunCommand("python3 -c " + Quote(code) + " " + args);
    }
    static std::string Quote(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    // The text of one committed object of a database file, as the
    // independent record reader of tests/odb prints it.
    std::string ReadRecord(const std::string& file, uint32_t oid) {
        return message_test::ReadRecord(DataDirectory() + "/" + file, oid,
                                        DataDirectory() + "/record.bin");
    }
    // Stored objects of a committed database file, counted by sqlite3.
    int CountObjects(const std::string& file) {
        return std::atoi(Python("import sqlite3,sys; print(sqlite3.connect(sys.argv[1])"
                                ".execute('SELECT count(*) FROM vesk_main').fetchone()[0])",
                                Quote(DataDirectory() + "/" + file))
                             .c_str());
    }

    uint32_t m_groups[2] = {};
};

}  // namespace forum_test

#endif  // TESTS_QORINOBJECT_MESSAGE_FORUMTESTSUPPORT_H_
