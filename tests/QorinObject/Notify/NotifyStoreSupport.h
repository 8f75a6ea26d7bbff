/*
 * Builds a small main database on disk, opens a data system over it and logs in the first of its
 * two users, so that derived tests start with personal data to write to. The base fixture has to
 * be set up first, as it makes the directory, and torn down last, after the data system has let go
 * of its files. Stored closes the personal database so that a separate process can read it, which
 * makes it a step for the end of a test.
 */
#ifndef TESTS_QORINOBJECT_NOTIFY_NOTIFYSTORESUPPORT_H_
#define TESTS_QORINOBJECT_NOTIFY_NOTIFYSTORESUPPORT_H_

// A logged-in user over a temporary installation: tamvik.odbx with "Users"
// (two users) and "Config", the data system, the alert queue; the stored
// objects of the personal database read back by alert_store_reader.py.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "VESKTools/HDate.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"
#include "system/HUsers.h"

namespace notify_test {

// The HQorinException code the call raises, 0 when none.
template <class F>
int32_t QorinCodeOf(F&& call) {
    try {
        call();
    } catch (const HQorinException& e) {
        // Other exception types are not caught here and fail the calling test.
        return e.GetCode();
    }
    return 0;
}

class NotifyStoreTest : public NotifyTest {
protected:
    void SetUp() override {
        NotifyTest::SetUp();
        ResetBaseDirectories();
        ResetAlertRowInits();
        data_ = root_ + "/vesk5/data";
        fs::create_directories(data_);
        // The compiler must assume that a volatile flag can change, so it keeps the branch and
        // with it the reference that links HUsers in; the branch itself does not run.
        volatile bool never = false;
        if (never) delete new HUsers(nullptr);
        {
            // The inner block ends the maker's life before the data system opens the same file.
            HSQLiteDatabase maker;
            ASSERT_TRUE(maker.Create((data_ + "/tamvik.odbx").c_str(), 3));
            HObject* users = maker.CreateObject("Users");
            ASSERT_TRUE(maker.SetRootChild(users, "Users"));
            auto* collection = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
            for (uint32_t& id : users_) {
                HObject* user = maker.CreateObject("User");
                ASSERT_TRUE(collection->Add(user));
                id = user->GetOID();
            }
            ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Config"));
            ASSERT_TRUE(maker.Commit(0));
            ASSERT_TRUE(maker.Close());
        }
        system_ = std::make_unique<HQorinDataSystem>();
        system_->SetDatabaseKind("Tamvik", HQorinDataSystem::kKindReadWrite);
        ASSERT_TRUE(system_->LoginByPassword(users_[0], HString()));
    }
    void TearDown() override {
        // When an ASSERT in SetUp fails early, gtest still calls TearDown, and system_ may be null
        // then.
        if (system_) system_->Close();
        system_.reset();
        ResetAlertRowInits();
        SetDBAlertHandlersInit(nullptr);
        ResetBaseDirectories();
        HSetCurrentTime(0);
        NotifyTest::TearDown();
    }

    // Commits and closes the personal database and prints the objects'
    // stored properties with the independent reader.
    std::string Stored(const std::vector<uint32_t>& oids) {
        HDatabase* database = system_->GetDatabase("Personal");
        EXPECT_TRUE(database->Commit(0));
        EXPECT_TRUE(database->Close());
        std::string command = "PYTHONIOENCODING=utf-8 python3 '" + Source() +
                              "/tests/QorinObject/Notify/alert_store_reader.py' '" + data_ +
                              "/personal/" + std::to_string(users_[0]) + ".odbx'";
        for (uint32_t oid : oids) command += " " + std::to_string(oid);
        // The reader's error output goes into the returned text, so a failed run shows up in the
        // comparison.
        return test_components::CommandOutput(command + " 2>&1");
    }

    std::string data_;
    uint32_t users_[2] = {};
    std::unique_ptr<HQorinDataSystem> system_;
};

}  // namespace notify_test

#endif  // TESTS_QORINOBJECT_NOTIFY_NOTIFYSTORESUPPORT_H_
