#ifndef TESTS_QORINOBJECT_NOTIFY_NOTIFYTESTSUPPORT_H_
#define TESTS_QORINOBJECT_NOTIFY_NOTIFYTESTSUPPORT_H_

// Shared by the notification tests: a temporary installation directory as
// the run's root, an empty alert queue and the module's data-system
// registrations in place; file helpers and the independent readers of
// tests/QorinObject/Notify.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "QorinObject/Notify/HAlertManager.h"
#include "TestComponents.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "server/HObjectPath.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "system/HDataSystemServices.h"
#include "system/HUsers.h"

namespace notify_test {

namespace fs = std::filesystem;

inline HDWordArray* Users(HDWordArray& out, std::initializer_list<uint32_t> ids) {
    out.RemoveAll();
    for (uint32_t id : ids) out.Add(id);
    return &out;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the data system's main database "tamvik.odbx" into dataDir with
// its user list holding `users` new users; their object IDs go to *ids
// (when given). False when any step fails.
inline bool MakeMainDatabase(const std::string& dataDir, int users,
                             std::vector<uint32_t>* ids = nullptr) {
    // Keeps the user classes (and their registrations) in the test program.
    volatile bool never = false;
    if (never) delete new HUsers(nullptr);
    HSQLiteDatabase maker;
    if (!maker.Create((dataDir + "/tamvik.odbx").c_str(), 3)) return false;
    HObject* list = maker.CreateObject("Users");
    if (list == nullptr || !maker.SetRootChild(list, "Users")) return false;
    auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
    for (int i = 0; i < users; ++i) {
        HObject* user = maker.CreateObject("User");
        if (user == nullptr || !collection->Add(user)) return false;
        if (ids != nullptr) ids->push_back(user->GetOID());
    }
    return maker.Commit(0) && maker.Close();
}

inline std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source == nullptr ? std::string() : std::string(source);
}

// The HServerException code the call raises, 0 when none.
template <class F>
int32_t CodeOf(F&& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_notify_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = (root_ + "/").c_str();
        GetAlertManager().Reset();
        RegisterAlertFileHooks();
    }
    void TearDown() override {
        GetAlertManager().Reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // vesk5/data/notify/<user>/ of the installation, with a file name.
    std::string NotifyPath(uint32_t user, const std::string& name = "") const {
        return root_ + "/vesk5/data/notify/" + std::to_string(user) + "/" + name;
    }

    // The names in a user's alert directory, sorted, one per line.
    std::string Listing(uint32_t user) const {
        std::string dir = NotifyPath(user);
        if (!fs::is_directory(dir)) return "(none)";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& n : names) out += n + "\n";
        return out;
    }

    std::string root_;
};

}  // namespace notify_test

#endif  // TESTS_QORINOBJECT_NOTIFY_NOTIFYTESTSUPPORT_H_
