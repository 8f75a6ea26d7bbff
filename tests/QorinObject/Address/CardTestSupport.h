#ifndef TESTS_QORINOBJECT_ADDRESS_CARDTESTSUPPORT_H_
#define TESTS_QORINOBJECT_ADDRESS_CARDTESTSUPPORT_H_

// Shared by the card operation tests (companies, persons, drafts): the
// address store of AddressTestSupport.h plus a data tree with a file
// directory, uploads made from test text, the login user's personal data,
// a request list and a commit that writes the store and applies the queued
// file actions, after which Python (sqlite3, os, hashlib) reads the results.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressStore.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace address_test {

inline HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

inline HTarget* AsTarget(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
}

// The code of the HServerException (HQorinException included) the call
// raises, 0 when it raises nothing.
inline int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class CardTest : public AddressStoreTest {
protected:
    void SetUp() override {
        AddressStoreTest::SetUp();
        ResetBaseDirectories();
        RootDirectory() = (m_dir + "/").c_str();
        SetStandardBaseDirectories();
        m_files = m_dir + "/vesk5/file";
        std::filesystem::create_directories(m_files);
        std::filesystem::create_directories(m_dir + "/uploads");
        ASSERT_EQ(1, db.GetRoot()->SetObject("Config", NewObject()));
        m_system->config = db.GetRoot()->GetObject("Config");
        m_user = NewUser();
        m_user->SetString("Name", "owner");
        Login(m_user);
    }
    void TearDown() override {
        HServerContext::Instance().SetServer(nullptr);
        m_uploads.RemoveAll();
        std::filesystem::remove_all(m_dir + "/vesk5");
        std::filesystem::remove_all(m_dir + "/uploads");
        ResetBaseDirectories();
        RootDirectory() = "";
        AddressStoreTest::TearDown();
    }

    // Logs the user in with his own personal data ("Personal<ID>").
    void Login(HTarget* user) {
        const std::string name = "Personal" + std::to_string(user->GetOID());
        HObject* personal = db.GetRoot()->GetObject(name.c_str());
        if (personal == nullptr) {
            personal = NewObject();
            EXPECT_EQ(1, db.GetRoot()->SetObject(name.c_str(), personal));
        }
        m_system->personal = personal;
        AddressStoreTest::Login(user);
    }

    // An upload of the request named `field` holding `content`.
    HFileItem* Upload(const char* field, const std::string& fileName, const std::string& content) {
        const std::string path = m_dir + "/uploads/" + std::to_string(++m_uploadCount);
        std::ofstream(path) << content;
        HFileItem* upload = m_uploads.Add(field);
        upload->value.SetCString(fileName.c_str());
        EXPECT_TRUE(upload->AttachFile("application/octet-stream", path.c_str()));
        upload->size = static_cast<int32_t>(content.size());
        return upload;
    }
    void Arg(const char* name, const char* value) { m_request.Add(name)->value.SetText(value); }
    void Arg(const char* name, const std::string& value) {
        HProperty* item = m_request.Add(name);
        item->value.SetChars(value.data(), static_cast<int32_t>(value.size()));
    }
    // Starts a new request: no arguments, no uploads.
    void NewRequest() {
        m_request.RemoveAll();
        m_uploads.RemoveAll();
    }
    // Runs the rest of the test as a web request (rights are checked).
    void AsRequest() { HServerContext::Instance().SetServer(&m_server); }

    // Commits the store and applies the queued file actions, as a request
    // that ends well.
    void Commit() {
        ASSERT_EQ(1, db.Commit(0));
        m_system->GetFileActions().CommitFileActions();
    }

    // Commits, closes the store (it holds its file locked), runs the
    // command and opens the store again; the address root, the personal
    // data and the login user are found anew (earlier pointers are stale).
    std::string CommitAndRun(const std::string& command) {
        Commit();
        const uint32_t user = m_user->GetOID();
        EXPECT_EQ(1, db.Close());
        const std::string out = test_components::CommandOutput(command + " 2>&1");
        EXPECT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
        m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        m_system->address = m_root;
        m_system->config = db.GetRoot()->GetObject("Config");
        m_user = static_cast<HTarget*>(db.Load(user));
        Login(m_user);
        return out;
    }

    // "size sha256" of each data file (relative to the file directory), or
    // "missing", by Python's os and hashlib.
    std::vector<std::string> Digests(const std::vector<std::string>& files) {
        std::string command =
            "python3 -c \"import hashlib,os,sys\n"
            "for p in sys.argv[1:]:\n"
            "    print(('%d %s' % (os.path.getsize(p), hashlib.sha256(open(p,'rb').read())"
            ".hexdigest())) if os.path.isfile(p) else 'missing')\"";
        for (const std::string& file : files) command += " '" + m_files + "/" + file + "'";
        std::istringstream out(test_components::CommandOutput(command + " 2>&1"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }
    // The names of the files in a directory below the file directory, by
    // Python's os (sorted), or "missing".
    std::string ListDirectory(const std::string& directory) {
        return test_components::CommandOutput(
            "python3 -c \"import os,sys\n"
            "p=sys.argv[1]\n"
            "print(' '.join(sorted(os.listdir(p))) if os.path.isdir(p) else 'missing')\" '" +
            m_files + "/" + directory + "'");
    }
    static std::string AddressFile(uint32_t id) { return "Address/" + std::to_string(id); }
    std::string DraftFile(uint32_t id) {
        return "Personal/" + std::to_string(m_user->GetOID()) + "/" + std::to_string(id);
    }

    HServer m_server;  // not run: a web request
    HTarget* m_user = nullptr;
    HProperties m_request;
    HMultiPart m_uploads;
    int m_uploadCount = 0;
    std::string m_files;
};

}  // namespace address_test

#endif  // TESTS_QORINOBJECT_ADDRESS_CARDTESTSUPPORT_H_
