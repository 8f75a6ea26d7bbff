#ifndef TESTS_QORINOBJECT_MODULETESTDRIVER_H_
#define TESTS_QORINOBJECT_MODULETESTDRIVER_H_

// The run of a module operation as a test sees it: a data tree in a
// temporary installation root (main database "tamvik.odbx" whose "Users"
// hold a few users with "Name" and "Mail", personal databases made on
// demand), the run's data system with a login user, request values and
// uploads, data files under the file directory, and the end of the run by
// commit or abort. Process-wide state is reset before and after each test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace module_test {

struct UserSpec {
    const char* name;
    const char* mail;
};

class ModuleTest : public ::testing::Test {
protected:
    // The users made in the main database, in "Users" order.
    virtual std::vector<UserSpec> Users() const {
        return {{"Taro", "taro@example.jp"}, {"Hanako", "hanako@example.jp"}};
    }

    void SetUp() override {
        char name[] = "/tmp/qorin_module_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_root = name;
        HServerContext::Instance().Reset();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        ResetMultiPart();
        SetStandardBaseDirectories();
        RootDirectory() = (m_root + "/").c_str();
        std::filesystem::create_directories(m_root + "/vesk5/data");
        std::filesystem::create_directories(FileDirectory());
        MakeMainDatabase();
        m_system = std::make_unique<HQorinDataSystem>();
    }

    void TearDown() override {
        if (m_system != nullptr) m_system->Close();
        m_system.reset();
        ResetMultiPart();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // --- The data tree. ---------------------------------------------------
    // The installation root (vesk5/ below it).
    const std::string& Root() const { return m_root; }
    std::string DataDirectory() const { return m_root + "/vesk5/data"; }
    std::string FileDirectory() const { return m_root + "/vesk5/file"; }
    uint32_t UserID(size_t index) const { return m_userIDs.at(index); }
    std::string PersonalPath(size_t index) const {
        return DataDirectory() + "/personal/" + std::to_string(UserID(index)) + ".odbx";
    }
    // Writes a data file "<file directory>/<components...>" (directories
    // made); answers its path.
    std::string WriteDataFile(const std::vector<std::string>& components,
                              const std::string& bytes) {
        std::string path = FileDirectory();
        for (const std::string& c : components) path += "/" + c;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // --- The run. ---------------------------------------------------------
    HQorinDataSystem& System() { return *m_system; }
    // Makes the user the login user; answers the user object.
    HTarget* Login(size_t index) {
        EXPECT_TRUE(m_system->LoginByPassword(UserID(index), HString()));
        return m_system->GetLoginUser();
    }
    void Logout() { m_system->SetLoginUser(nullptr); }
    // The login user's personal root ("Personal", made on first use).
    HObject* Personal() { return m_system->GetObject("Personal"); }
    HDatabase* PersonalDatabase() { return m_system->GetDatabase("Personal"); }
    // A request value, as a request gives it (text form).
    void AddArgument(const char* name, const char* value) {
        GetCGIArgs().Add(name)->value.SetText(value);
    }
    // An upload of the field `field` holding `bytes`.
    HFileItem* AddUpload(const char* field, const char* fileName, const char* contentType,
                         const std::string& bytes) {
        const std::string path = m_root + "/upload" + std::to_string(++m_uploads);
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = GetMultiPart().Add(field);
        item->value.SetCString(fileName);
        EXPECT_TRUE(item->AttachFile(contentType, path.c_str()));
        return item;
    }
    // Ends the run: commit writes the databases and applies the queued file
    // actions; abort closes everything unwritten. A new run (same tree, no
    // login) follows either way.
    void CommitRun() {
        m_system->Commit();
        NewRun();
    }
    void AbortRun() { NewRun(); }

private:
    void NewRun() {
        m_system->Close();
        m_system.reset();
        ResetGeneralObjects();
        GetCGIArgs().RemoveAll();
        ResetMultiPart();
        m_system = std::make_unique<HQorinDataSystem>();
    }

    void MakeMainDatabase() {
        // The user classes register from their source's static initialisers;
        // this reference keeps that source in the test program.
        volatile bool never = false;
        if (never) delete new HUsers(nullptr);
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((DataDirectory() + "/tamvik.odbx").c_str(), 3));
        HObject* users = maker.CreateObject("Users");
        ASSERT_NE(users, nullptr);
        ASSERT_TRUE(maker.SetRootChild(users, "Users"));
        auto* list = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
        for (const UserSpec& spec : Users()) {
            HObject* user = maker.CreateObject("User");
            ASSERT_NE(user, nullptr);
            ASSERT_TRUE(list->Add(user));
            user->SetString("Name", spec.name);
            user->SetString("Mail", spec.mail);
            m_userIDs.push_back(user->GetOID());
        }
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
    }

    std::string m_root;
    std::vector<uint32_t> m_userIDs;
    std::unique_ptr<HQorinDataSystem> m_system;
    int m_uploads = 0;
};

}  // namespace module_test

#endif  // TESTS_QORINOBJECT_MODULETESTDRIVER_H_
