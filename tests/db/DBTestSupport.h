#ifndef TESTS_DB_DBTESTSUPPORT_H_
#define TESTS_DB_DBTESTSUPPORT_H_

// A database application in a temporary installation: the main database
// with users "Taro" (member of "Sales"), "Hanako" and the groups "Sales"
// and "Empty" (no members); the application database "DB" with its data
// root "DB", a folder list "Folders" holding one folder; a POST request
// (read-write files) and the database application's data-system slots.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../system/SettingsTestSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBDatabase.h"
#include "db/HDBHelpers.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HQorinException.h"

namespace db_test {

// The bare int a name check throws, or -1 when it returns normally.
inline int ThrownInt(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return -1;
}

class DBFixture : public settings_test::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        server_ = std::make_unique<logintest::TestGeneralServer>();
        server_->SetMethod(HServer::kMethodPost);
        groupNames = {"Sales", "Empty"};
        userSpecs = {{{{"Name", "Taro"}}, {0}}, {{{"Name", "Hanako"}}, {}}};
        MakeSystem();
        system_->CreateDatabaseFile("DB", 0, nullptr, "DB");
        Restart();
        HObject* root = Root("DB");
        ASSERT_NE(nullptr, root);
        HObject* folders = GetOrCreateChild(root, "Folders", HTYPE_COLLECTION, "List");
        HObject* folder = NewObjectOfClass("Object", root);
        ASSERT_EQ(1, Collection(folders)->Add(folder));
        folder->SetString("Name", "Top");
        folderID_ = folder->GetOID();
    }
    void TearDown() override {
        SetDBApplicationClock(nullptr);
        if (system_) system_->Close();
        system_.reset();
        server_.reset();
        SettingsFixture::TearDown();
    }

    // A new data system for the same tree, with read-write stores and the
    // database application's slots.
    void Restart() {
        if (system_) system_->Close();
        NewRun();
        ASSERT_EQ(1, system_->SetDatabaseKind("DB", HQorinDataSystem::kKindReadWrite));
        system_->SetDBApplicationKind(HQorinDataSystem::kKindReadWrite);
        RegisterDBApplicationHooks();
    }
    // Commits the run and starts the next one.
    void CommitRun() {
        system_->Commit();
        Restart();
    }

    static HCollection* Collection(HObject* object) {
        return object != nullptr ? static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION))
                                 : nullptr;
    }
    HObject* Folder() {
        return Collection(Root("DB")->GetObject("Folders"))->Lookup(folderID_);
    }
    HObject* DBRoot() { return Root("DB"); }
    // A new database in the folder with an empty file, named.
    uint32_t NewDatabase(const char* name) {
        HDBDatabase* entry = AddDatabaseToFolder(Folder());
        entry->SetString("Name", name);
        entry->CreateInner();
        return entry->GetOID();
    }
    HTarget* User(size_t index) {
        HObject* user = GetChildByOID(Root("Users"), userIDs.at(index), 0);
        return static_cast<HTarget*>(user->QueryType(HTYPE_TARGET));
    }
    void SignIn(size_t index) { system_->SetLoginUser(User(index)); }
    void SignOut() { system_->SetLoginUser(nullptr); }
    std::string DatabaseFile(uint32_t did) {
        return root_ + "vesk5/data/db/" + std::to_string(did) + ".dbmx";
    }
    // The source tree (set by the test runner; else found from this file's
    // path, made absolute from the working directory).
    static std::string SourceDir() {
        if (const char* dir = std::getenv("QORIN_SOURCE_DIR")) return dir;
        const std::string self = std::filesystem::absolute(__FILE__).lexically_normal().string();
        return self.substr(0, self.rfind("/tests/db/"));
    }

    std::unique_ptr<logintest::TestGeneralServer> server_;
    uint32_t folderID_ = 0;
};

}  // namespace db_test

#endif  // TESTS_DB_DBTESTSUPPORT_H_
