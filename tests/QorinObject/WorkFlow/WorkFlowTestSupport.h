/*
 * Gives each workflow test a complete run of its own, so that the code under test finds its
 * stores, login user and directories through the usual global objects. SetUp clears those globals,
 * creates the stores and then connects them to a TestSystem, which resolves object and database
 * names. The builder methods write users, requests, steps, folders and forms straight into the
 * workflow store, without going through a form page or a sent draft. They do not commit; CommitRun
 * does that when a test needs it. TearDown takes everything apart again, the system object before
 * the stores it points to.
 */
#ifndef TESTS_QORINOBJECT_WORKFLOW_WORKFLOWTESTSUPPORT_H_
#define TESTS_QORINOBJECT_WORKFLOW_WORKFLOWTESTSUPPORT_H_

// Shared by the workflow tests: a workflow store (root children "WorkFlow"
// and "Users") and a personal store (root child "Personal") in a temporary
// directory with a data tree, answered by the run's system object, which
// also keeps the login user and the administrator flag.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "QorinObject/WorkFlow/HWorkFlowWork.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HCollection.h"
#include "odb/HDWordMap.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "odb/StoredTreeSupport.h"
#include "script/HScriptContext.h"
#include "server/HGeneralSystem.h"
#include "server/HMultipart.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "TestComponents.h"

namespace workflow_test {

// Answers names without regard to case and gives null for a name it does not know. It owns neither
// store: whoever creates it sets the pointers and keeps the databases alive as long as it is in
// use.
class TestSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "WORKFLOWTEST"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "WorkFlow") == 0) {
            // A closed store is answered with null, since a test may close the workflow store
            // while this object still points to it.
            return workflow == nullptr || !workflow->IsOpen() ? nullptr
                                                              : workflow->GetRoot()->GetObject("WorkFlow");
        }
        if (HStrCmpNoCase(name, "Users") == 0) {
            return workflow == nullptr ? nullptr : workflow->GetRoot()->GetObject("Users");
        }
        if (HStrCmpNoCase(name, "Personal") == 0) {
            return personal == nullptr ? nullptr : personal->GetRoot()->GetObject("Personal");
        }
        return nullptr;
    }
    HDatabase* GetDatabase(const char* name) override {
        // The workflow store is the one database given out by name; the personal store can be
        // reached through GetObject, but not here.
        if (name != nullptr && HStrCmpNoCase(name, "WorkFlow") == 0) return workflow;
        return nullptr;
    }
    bool IsAdministrator() override { return administrator; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}

    HDatabase* workflow = nullptr;
    HDatabase* personal = nullptr;
    // Off by default, so a test has to switch it on before it sees an administrator's rights.
    bool administrator = false;
};

inline std::string RunCommand(const std::string& command) {
    // Error output is joined to the result, so a script's failure message appears in the text of
    // the failed check.
    return test_components::CommandOutput(command + " 2>&1");
}

inline std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    // Without the variable the result is empty, and paths built from it start at the file system
    // root.
    return source == nullptr ? std::string() : std::string(source);
}

inline std::string ReadFileBytes(const std::string& path) {
    // Binary mode keeps line ends as they are, so the result can be compared byte by byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline HCollection* AsCollection(HObject* object) {
    // Null is passed through, so a lookup that may find nothing can be wrapped directly and
    // checked once afterwards.
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// The index-th element (from 0) of an object's collection value "name".
inline HObject* ElementAt(HObject* owner, const char* name, int index) {
    // The collection must exist and hold more than index elements. The walk starts at the head
    // each time, so a loop over a long list should keep its own iterator instead.
    HIterator* it = AsCollection(owner->GetObject(name))->GetIterator();
    HObject* element = nullptr;
    for (int i = 0; i <= index; ++i) element = it->GetNext();
    return element;
}

// A request's index-th route step, a step's index-th member.
inline HObject* StepAt(HObject* work, int index) { return ElementAt(work, "Titles", index); }
inline HObject* MemberAt(HObject* step, int index) { return ElementAt(step, "Members", index); }
inline HVector* AsVector(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
}

// The refusal code of a call, or 0 when it returns normally. Other exception types are not caught
// and fail the test, so a code stands for a refusal by the server code.
inline int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

inline std::vector<int32_t> Ints(HObject* list) {
    std::vector<int32_t> out;
    HVector* vector = AsVector(list);
    // An object that is no vector gives an empty list, just like an empty vector.
    if (vector == nullptr) return out;
    for (int32_t i = 0; i < vector->GetCount(); ++i) out.push_back(vector->GetAt(i).GetInt());
    return out;
}

class WorkFlowTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        // This variable decides between web and command line. It is cleared first because the
        // environment outlives a single test, so each test starts on the command line until it
        // calls Web(true).
        unsetenv("REQUEST_METHOD");
        HServerContext::Instance().Reset();
        HScriptContext::Instance().Reset();
        ResetGeneralObjects();
        ResetMultiPart();
        // The base class provides m_dir and db, so its SetUp runs before the lines that use them,
        // and after the globals of an earlier test are gone.
        SQLiteStoreTest::SetUp();
        m_personalPath = m_dir + "/personal.db";
        ASSERT_EQ(m_personal.Create(m_personalPath.c_str(), HDatabase::kReadWrite), 1);
        // The root has to be in place before the standard directories, which are set without a
        // path of their own.
        RootDirectory() = m_dir.c_str();
        SetStandardBaseDirectories();
        // The same place that FilePath builds its paths from.
        std::filesystem::create_directories(m_dir + "/vesk5/file");
        // Made after both stores exist, and filled with pointers that the fixture keeps owning.
        m_system = std::make_unique<TestSystem>();
        m_system->workflow = &db;
        m_system->personal = &m_personal;
        ASSERT_EQ(db.GetRoot()->SetObject("WorkFlow", NewObject()), 1);
        // The system's user list, walked in list order.
        ASSERT_EQ(db.GetRoot()->SetObject("Users", db.CreateObject("Users")), 1);
        ASSERT_EQ(m_personal.GetRoot()->SetObject(
                      "Personal", static_cast<HTarget*>(m_personal.CreateObject("Object"))),
                  1);
    }
    void TearDown() override {
        unsetenv("REQUEST_METHOD");
        ResetMultiPart();
        // The system object goes while the stores are still open, and the cached general objects
        // are cleared before the personal store closes, so nothing is left pointing into a closed
        // store.
        m_system.reset();
        HScriptContext::Instance().Reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = "";
        ResetBaseDirectories();
        // A test may have closed the store itself.
        if (m_personal.IsOpen()) m_personal.Close();
        // With an error code the removals do not throw, so a file that is already missing does not
        // stop the cleanup. The "-journal" name is SQLite's rollback journal, which can remain
        // beside the store.
        std::error_code ec;
        std::filesystem::remove_all(m_dir + "/vesk5", ec);
        std::filesystem::remove(m_personalPath, ec);
        std::filesystem::remove(m_personalPath + "-journal", ec);
        SQLiteStoreTest::TearDown();
    }

    HObject* Root() { return db.GetRoot()->GetObject("WorkFlow"); }

    // A user of the "Users" set, its object ID the user ID.
    uint32_t AddUser(const char* name) {
        HTarget* user = NewObject();
        user->SetValue("Name", HValue(name));
        // EXPECT and not ASSERT, here and in the builders below, because ASSERT can return early
        // only from a function without a result.
        EXPECT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Add(user), 1);
        return user->GetOID();
    }
    // The ID must come from AddUser; 0 logs out, which leaves the run without a user.
    void Login(uint32_t userID) {
        HObject* user = userID == 0 ? nullptr
                                    : AsCollection(db.GetRoot()->GetObject("Users"))->Lookup(userID);
        m_system->SetLoginUser(static_cast<HTarget*>(user));
    }
    void Web(bool on) {
        if (on) {
            // Set or unset is what separates the two modes; tests switch back with Web(false) when
            // later calls should run as on the command line again.
            setenv("REQUEST_METHOD", "POST", 1);
        } else {
            unsetenv("REQUEST_METHOD");
        }
    }

    // A request stored in the Collection.
    HTarget* NewWork(uint32_t requester, const char* status = "WorkSend") {
        auto* work = static_cast<HTarget*>(db.CreateObject("WorkFlowWork"));
        // The request is stored directly: it gets no serial number, form or route, so a test adds
        // the parts it needs with SetValue, LinkForm and AddStep.
        EXPECT_EQ(AsCollection(GetWorkCollection())->Add(work), 1);
        work->SetValue("UID", HValue(static_cast<int32_t>(requester)));
        // A null status leaves the value unset, which differs from storing an empty text.
        if (status != nullptr) work->SetValue("Status", HValue(status));
        return work;
    }
    // A route step of the request with the given handlers.
    HTarget* AddStep(HObject* work, std::vector<uint32_t> handlers, int32_t kind = 0) {
        // Steps are appended, so the calls must come in route order. The kind is stored as
        // ParallelType, and no decision mark is set; a test that needs a deciding step sets that
        // itself.
        HObject* titles = GetRouteSteps(work, "List");
        auto* step = static_cast<HTarget*>(NewObjectOfClass("Object", titles));
        EXPECT_EQ(AsCollection(titles)->Add(step), 1);
        step->SetValue("ParallelType", HValue(kind));
        HObject* members = GetOrCreateChild(step, "Members", HTYPE_COLLECTION, "List");
        for (uint32_t id : handlers) {
            HObject* member = NewObjectOfClass("Object", members);
            EXPECT_EQ(AsCollection(members)->Add(member), 1);
            member->SetValue("UID", HValue(static_cast<int32_t>(id)));
        }
        return step;
    }
    // A folder of WorkFlow > Folders with the given managers.
    HTarget* NewFolder(std::vector<uint32_t> managers) {
        HObject* folders = GetWorkFlowFolders();
        auto* folder = static_cast<HTarget*>(NewObjectOfClass("Object", folders));
        EXPECT_EQ(AsCollection(folders)->Add(folder), 1);
        // The list is created even when no managers are given, so such a folder has an empty list
        // instead of none.
        HVector* list = AsVector(GetOrCreateChild(folder, "Managers", HTYPE_VECTOR, "Items"));
        for (uint32_t id : managers) list->Add(HValue(static_cast<int32_t>(id)));
        return folder;
    }
    // A form of WorkFlow > Forms, in the folder when one is given.
    HTarget* NewForm(HTarget* folder) {
        HObject* forms = GetWorkFlowForms();
        auto* form = static_cast<HTarget*>(NewObjectOfClass("Object", forms));
        EXPECT_EQ(AsCollection(forms)->Add(form), 1);
        // The form is in the general list either way; with a folder it is also linked from there.
        if (folder != nullptr) {
            HObject* list = GetOrCreateRelation(folder, "Forms", 2, "Folder", "Relation");
            EXPECT_EQ(AsCollection(list)->Add(form), 1);
        }
        return form;
    }
    void LinkForm(HTarget* work, HTarget* form) {
        // Makes the same link from form to request that sending creates, for requests that were
        // stored with NewWork.
        HObject* works = GetOrCreateRelation(form, "Works", 2, "Form", "RelationSet");
        EXPECT_EQ(AsCollection(works)->Add(work), 1);
    }

    // Commits both stores and the queued file actions.
    void CommitRun() {
        ASSERT_EQ(db.Commit(0), 1);
        ASSERT_EQ(m_personal.Commit(0), 1);
        // The file actions come last: a failed ASSERT above leaves the method, so files are not
        // changed for data that was not committed.
        m_system->GetFileActions().CommitFileActions();
    }
    std::string FilePath(const std::string& relative) { return m_dir + "/vesk5/file/" + relative; }

    // An uploaded file named by the form field, holding the bytes.
    HFileItem* AddUpload(const char* field, const char* fileName, const std::string& bytes,
                         const char* contentType = "text/plain") {
        // The counter makes each path unique, so two uploads with the same client file name do not
        // overwrite each other.
        const std::string path = m_dir + "/upload" + std::to_string(++m_uploads);
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the file is attached.
        std::ofstream(path, std::ios::binary) << bytes;
        HFileItem* item = GetMultiPart().Add(field);
        EXPECT_TRUE(item->AttachFile(contentType, path.c_str()));
        // The item's value is the name the client gave, while the content lies under the path
        // above.
        item->value.SetCString(fileName);
        return item;
    }

    std::unique_ptr<TestSystem> m_system;
    HSQLiteDatabase m_personal;
    std::string m_personalPath;
    int m_uploads = 0;
};

}  // namespace workflow_test

#endif  // TESTS_QORINOBJECT_WORKFLOW_WORKFLOWTESTSUPPORT_H_
