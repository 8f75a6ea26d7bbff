#ifndef TESTS_SERVER_LOGINTESTSUPPORT_H_
#define TESTS_SERVER_LOGINTESTSUPPORT_H_

// A general system whose session is an in-memory object and whose cookie
// lines are recorded, a main database "Tamvik" made in a temporary data
// tree, and a general server whose request method and road tests can set.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "VESKTools/HDate.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HGeneralServer.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HServerException.h"

namespace logintest {

inline int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HSwitchPageException& e) {
        return -1;
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// The page a call switches to, or "" when it returns normally.
inline std::string SwitchOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HSwitchPageException& e) {
        return e.GetPageName().GetText();
    }
    return "";
}

// Session data kept in memory.
class FakeSession : public HObject {
public:
    const HValue& GetValue(const char* name) override {
        auto it = values.find(name);
        return it == values.end() ? HValue::Empty : it->second;
    }
    void SetValue(const char* name, const HValue& value) override { values[name] = value; }
    void SetInt(const char* name, int32_t value) override { values[name] = HValue(value); }
    void SetString(const char* name, const char* text) override { values[name] = HValue(text); }

    std::map<std::string, HValue> values;
};

class TestGeneralSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "VIROZIDERIV"; }

    HSession* CreateSession(bool setCookie) override {
        if (refuseSession) return nullptr;
        if (!session) {
            session = std::make_unique<FakeSession>();
            steps.push_back(setCookie ? "create+cookie" : "create");
        }
        return reinterpret_cast<HSession*>(session.get());
    }
    HSession* GetSession() override { return reinterpret_cast<HSession*>(session.get()); }
    HObject* GetSessionData() override { return session.get(); }
    void DeleteSession(bool clearCookie) override {
        steps.push_back(clearCookie ? "delete+clear" : "delete");
        session.reset();
    }
    void CloseSession() override { steps.push_back("closeSession"); }
    void PurgeTempFiles() override {}

    void OnLoginAttempt(uint32_t userID, const HString&) override {
        steps.push_back("attempt:" + std::to_string(userID));
    }
    void OnLoginResult(bool success, uint32_t userID, const HString&) override {
        steps.push_back(std::string(success ? "ok:" : "fail:") + std::to_string(userID));
    }

    // A session that already holds a login token.
    void GiveSessionToken(const std::string& token) {
        session = std::make_unique<FakeSession>();
        session->values["_Login"] = HValue(token.c_str());
    }

    std::unique_ptr<FakeSession> session;
    std::vector<std::string> steps;
    bool refuseSession = false;
};

class TestGeneralServer : public HGeneralServer {
public:
    void SetMethod(int32_t method) { m_requestMethod = method; }
    void SetCommandLine(bool on) { m_commandLine = on ? 1 : 0; }
};

struct CookieLine {
    std::string name, value;
    time_t expires;
    bool pathGiven, domainGiven, httpOnly;
};

inline std::string Md5Hex(const char* text) {
    HString out;
    MakeMD5Hex(out, text, -1);
    return out.GetText();
}

// A temporary installation root with the standard directories and a main
// database: "Users" and "Groups" lists (of the given stored class names)
// holding the users and groups the test adds before MakeMainDatabase.
class LoginFixture : public ::testing::Test {
protected:
    struct UserSpec {
        std::map<std::string, std::string> strings;
        std::vector<int> groups;  // indexes into groupNames
    };

    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        HSetCurrentTime(0);
        char dir[] = "/tmp/qorin_login_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = std::string(dir) + "/";
        RootDirectory() = root_.c_str();
        SetStandardBaseDirectories();
        ASSERT_EQ(std::system(("mkdir -p '" + root_ + "vesk5/data'").c_str()), 0);
        HServerContext::Instance().Hooks().writeSetCookieHeader =
            [this](const char* name, const char* value, time_t expires, const char* path,
                   const char* domain, bool httpOnly) {
                cookies_.push_back(
                    CookieLine{name, value, expires, path != nullptr, domain != nullptr, httpOnly});
            };
    }

    void TearDown() override {
        HSetCurrentTime(0);
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string MainDatabasePath() { return root_ + "vesk5/data/tamvik.odbx"; }

    // Writes the main database; answers the object IDs of the users and of
    // the groups in the order given.
    void MakeMainDatabase(const char* listClass, const char* userClass, const char* groupClass,
                          const char* groupsListClass = nullptr) {
        // Links the stored lists (and their registrations) into the test
        // program even when the build does not link the layer whole.
        ASSERT_NE(typeid(HContainerList).name(), nullptr);
        HSQLiteDatabase db;
        ASSERT_EQ(db.Create(MainDatabasePath().c_str(), 2), 1);
        HObject* users = db.CreateObject(listClass);
        HObject* groups = db.CreateObject(groupsListClass != nullptr ? groupsListClass : listClass);
        ASSERT_NE(users, nullptr);
        ASSERT_EQ(db.SetRootChild(users, "Users"), 1);
        ASSERT_EQ(db.SetRootChild(groups, "Groups"), 1);
        auto* userList = static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION));
        auto* groupList = static_cast<HCollection*>(groups->QueryType(HTYPE_COLLECTION));
        std::vector<HObject*> groupObjects;
        for (const std::string& name : groupNames) {
            HObject* group = db.CreateObject(groupClass);
            group->SetString("Name", name.c_str());
            ASSERT_EQ(groupList->Add(group), 1);
            groupObjects.push_back(group);
            groupIDs.push_back(group->GetOID());
        }
        for (const UserSpec& spec : userSpecs) {
            HObject* user = db.CreateObject(userClass);
            for (const auto& [key, value] : spec.strings)
                user->SetString(key.c_str(), value.c_str());
            ASSERT_EQ(userList->Add(user), 1);
            userIDs.push_back(user->GetOID());
            for (int g : spec.groups) {
                // Both sides of a kind-3 membership hold a container.
                ASSERT_NE(GetOrCreateRelation(user, "Groups", 3, "Users", "Relation"), nullptr);
                HObject* members =
                    GetOrCreateRelation(groupObjects[g], "Users", 3, "Groups", "Relation");
                auto* memberList = static_cast<HCollection*>(members->QueryType(HTYPE_COLLECTION));
                ASSERT_EQ(memberList->Add(user), 1);
            }
        }
        // A guarded object whose reading and writing need a login.
        HObject* guarded = db.CreateObject("Object");
        guarded->SetInt("vr", 1);
        guarded->SetInt("vw", 0);
        guarded->SetInt("OW", 1);
        guarded->SetInt("vc", 0);
        guarded->SetString("oc", "1");  // a text is not a flag
        ASSERT_EQ(db.SetRootChild(guarded, "Guarded"), 1);
        if (extraObjects) extraObjects(db);
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(db.Close(), 1);
    }

    // One request argument.
    void Arg(const char* name, const char* text) {
        HProperty* item = GetCGIArgs().NewItem();
        item->name.AssignChars(name, -1);
        item->value.SetCString(text);
    }

    std::string root_;
    std::vector<UserSpec> userSpecs;
    std::vector<std::string> groupNames;
    std::vector<uint32_t> userIDs, groupIDs;
    std::vector<CookieLine> cookies_;
    // Called with the new main database before it is committed.
    std::function<void(HSQLiteDatabase&)> extraObjects;
};

}  // namespace logintest

#endif  // TESTS_SERVER_LOGINTESTSUPPORT_H_
