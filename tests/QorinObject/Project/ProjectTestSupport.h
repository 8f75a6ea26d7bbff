/*
 * Gives each test a fresh project store beside the driver's data tree, with helpers to fill and
 * inspect it. SetUp writes the store through a database object of its own and closes it; from then
 * on tests reach both stores through System(). A test then usually logs in a user, makes a project
 * and hangs themes, tasks and documents on it, with CommitRun or AbortRun ending a run. The write
 * presets are set again around each of these steps, and REQUEST_METHOD is process-wide state, so
 * it is cleared before and after every test.
 */
#ifndef TESTS_QORINOBJECT_PROJECT_PROJECTTESTSUPPORT_H_
#define TESTS_QORINOBJECT_PROJECT_PROJECTTESTSUPPORT_H_

// The project tests' run: the module driver's data tree with a Project
// database ("project.odbx", root child "Project"), four users, helpers that
// build a project tree through the stored classes, set the request time,
// switch the web road on and off, and read a store back with Python.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectModel.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/HProjectOperations.h"
#include "QorinObject/Project/HProjectSchedule.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HServerContext.h"
#include "TestComponents.h"

namespace project_test {

// Standard error is folded into the result, so a Python traceback shows up in the text a test
// compares.
inline std::string RunCommand(const std::string& command) {
    return test_components::CommandOutput(command + " 2>&1");
}

// The Python oracles need python3 (a skip outside CI, a failure in CI).
#define REQUIRE_PYTHON() REQUIRE_COMPONENT(test_components::PythonHas(""), "python3")

// The fallback is relative, so without the variable the tests must be started from the source
// root.
inline std::string Source() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source == nullptr ? std::string(".") : std::string(source);
}

// Runs a Python script of this folder with the arguments; stdin from text.
inline std::string RunPython(const std::string& script, const std::string& arguments,
                             const std::string& input = std::string()) {
    // mkstemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // path used for the redirect and the removal.
    char name[] = "/tmp/qorin_project_inXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "mkstemp failed";
    FILE* file = fdopen(fd, "w");
    fwrite(input.data(), 1, input.size(), file);
    // Closing flushes the text before Python reads it, and also closes fd, which fdopen took over.
    fclose(file);
    // The script path is quoted but the arguments go to the shell as they are, so a caller must
    // quote any value that contains spaces.
    const std::string out = RunCommand("python3 '" + Source() + "/tests/QorinObject/Project/" +
                                       script + "' " + arguments + " < " + name);
    std::remove(name);
    return out;
}

// Answers 0 when the step ends without throwing. Exceptions other than HServerException pass
// through to the test.
template <class F>
int32_t CodeOf(F step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Null goes in and comes out, so lookups can be nested without a check between them. The cast is
// static, so the type constant and the target class must stay paired, here and in the two helpers
// below.
inline HCollection* Coll(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}
inline HVector* Vec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
}
inline HTarget* Tgt(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
}

// The IDs of a collection's members in order.
inline std::vector<uint32_t> IDsOf(HObject* collection) {
    std::vector<uint32_t> ids;
    HCollection* c = Coll(collection);
    if (c == nullptr) return ids;
    HIterator* it = c->GetIterator();
    while (it->HasNext()) {
        HObject* member = it->GetNext();
        // Null members are skipped, so the result can be shorter than the collection. A missing
        // collection gives the same empty list as an empty one.
        if (member != nullptr) ids.push_back(member->GetOID());
    }
    return ids;
}

inline std::vector<int32_t> IntsOf(HObject* vector) {
    std::vector<int32_t> values;
    HVector* v = Vec(vector);
    // The null test sits in the loop condition, so a missing vector yields an empty list.
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) values.push_back(v->GetAt(i).GetInt());
    return values;
}

class ProjectTest : public module_test::ModuleTest {
protected:
    // Tests refer to these users by index, and UserID turns an index into the stored ID.
    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"},
                {"Saburo", "saburo@example.jp"}};
    }

    void SetUp() override {
        // Cleared before the base set-up, so a value inherited from the shell cannot influence it.
        unsetenv("REQUEST_METHOD");
        ModuleTest::SetUp();
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create(ProjectPath().c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Project"));
        ASSERT_TRUE(maker.Commit(0));
        // The maker must be finished with the file before Writable asks System() for the same
        // store. A failed assertion above leaves SetUp early, and the test body is then not run.
        ASSERT_TRUE(maker.Close());
        Writable();
    }
    void TearDown() override {
        unsetenv("REQUEST_METHOD");
        ModuleTest::TearDown();
    }

    std::string ProjectPath() const { return DataDirectory() + "/project.odbx"; }
    std::string MainPath() const { return DataDirectory() + "/tamvik.odbx"; }

    // Both stores open read-write in this run.
    void Writable() {
        System().GetDatabase("Project")->SetPreset("Project", 2);
        System().GetDatabase("Tamvik")->SetPreset("Tamvik", 2);
    }
    HTarget* Login(size_t index) {
        // The presets are in place before the login itself runs.
        Writable();
        return ModuleTest::Login(index);
    }
    void NextRun() {
        // Commit comes first and the presets follow, so they apply to the run that starts now.
        CommitRun();
        Writable();
    }
    void AbortRun() {
        ModuleTest::AbortRun();
        Writable();
    }
    // The setting lasts until it is switched off or the test ends, across NextRun and AbortRun
    // too.
    void Web(bool on) {
        if (on) {
            setenv("REQUEST_METHOD", "POST", 1);
        } else {
            unsetenv("REQUEST_METHOD");
        }
    }
    // The request's time, as the tool's option sets it ("ts.N", "da.Y.M.D").
    void SetTime(const std::string& value) { ASSERT_EQ(System().SetOption("TimeStamp", value.c_str()), 1); }
    // Fixes the time at noon of the day: SetToday(2010, 4, 5) sends "dt.2010.4.5.12.0.0", without
    // zero padding.
    void SetToday(int y, int m, int d) {
        SetTime("dt." + std::to_string(y) + "." + std::to_string(m) + "." + std::to_string(d) +
                ".12.0.0");
    }

    // A project made through the operation, with the members given by
    // index and the leader by index; answers its ID.
    uint32_t MakeProject(const char* name, std::vector<size_t> members, size_t leader,
                         HDate first = HDate(2010, 1, 1), HDate last = HDate(2010, 12, 31)) {
        HProperties values;
        Put(values, "Name", name);
        PutInt(values, "UID", UserID(leader));
        // One property is added per member under the same name, so {0, 2} adds "Members" twice.
        // The leader is not added here; list that index too if it should be a member.
        for (size_t m : members) PutInt(values, "Members", UserID(m));
        return CreateProject(values, first, last, nullptr);
    }
    static void Put(HProperties& values, const char* name, const char* text) {
        HProperty* p = values.Add(name);
        p->value.SetText(text);
    }
    static void PutInt(HProperties& values, const char* name, uint32_t number) {
        HProperty* p = values.Add(name);
        p->value.SetInt(static_cast<int32_t>(number));
    }

    HObject* NewNode(HObject* project, const char* setName, const char* setClass,
                     const char* className) {
        HObject* set = GetOrCreateChild(project, setName, HTYPE_COLLECTION, setClass);
        HObject* node = NewObjectOfClass(className, set);
        // A refused add is recorded as a failure, but the node is still returned and the test goes
        // on.
        EXPECT_EQ(Coll(set)->Add(node), 1);
        return node;
    }
    static HCollection* Relation(HObject* owner, const char* name) {
        return Coll(GetOrCreateRelation(owner, name, 2, "Parent", "Relation"));
    }
    // A theme under parent with dates.
    HObject* AddTheme(HObject* project, HObject* parent, const char* name, HDate first = HDate(),
                      HDate last = HDate()) {
        HObject* theme = NewNode(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme");
        theme->SetString("Name", name);
        // A date with an unset year is not written at all, so the theme lacks that attribute. The
        // two dates are checked separately, so either may be given alone.
        if (first.year != HDate::kUnsetYear) theme->SetDate("SetDate", first);
        if (last.year != HDate::kUnsetYear) theme->SetDate("EndDate", last);
        // The theme is now in two collections: the project's ThemeSet and the parent's Themes,
        // which gives it its place in the tree.
        EXPECT_EQ(Relation(parent, "Themes")->Add(theme), 1);
        return theme;
    }
    HObject* AddTask(HObject* project, HObject* parent, const char* name, HDate first = HDate(),
                     HDate last = HDate(), std::vector<size_t> members = {}) {
        HObject* task = NewNode(project, "TaskSet", "ProjectTaskSet", "ProjectTask");
        task->SetString("Name", name);
        if (first.year != HDate::kUnsetYear) task->SetDate("SetDate", first);
        if (last.year != HDate::kUnsetYear) task->SetDate("EndDate", last);
        EXPECT_EQ(Relation(parent, "Tasks")->Add(task), 1);
        // Created even when no members are given, so a task without members still has the
        // relation.
        GetOrCreateRelation(task, "Members", 3, "Tasks", "Relation");
        for (size_t m : members) {
            HObject* entry = GetProjectUser(project, UserID(m));
            // The link is added from the user's side, on the project's own entry for that user.
            // The two relations name each other, "Tasks" here and "Members" on the task.
            Coll(GetOrCreateRelation(entry, "Tasks", 3, "Members", "ProjectTaskRelation"))->Add(task);
        }
        return task;
    }
    HObject* AddDoc(HObject* project, HObject* parent, const char* name) {
        HObject* doc = NewNode(project, "DocSet", "ProjectDocSet", "ProjectDoc");
        doc->SetString("Name", name);
        EXPECT_EQ(Relation(parent, "Documents")->Add(doc), 1);
        return doc;
    }
    HObject* UserObject(size_t index) {
        return Coll(System().GetObject("Users"))->Lookup(UserID(index));
    }
    // Answers null when no project database user is found for the index, so a test can check for
    // that case without a crash.
    HObject* UserNotify(size_t index) { return FindProjectDbUser(UserID(index)) == nullptr
                                                   ? nullptr
                                                   : FindProjectDbUser(UserID(index))->GetObject("Notify"); }
};

}  // namespace project_test

#endif  // TESTS_QORINOBJECT_PROJECT_PROJECTTESTSUPPORT_H_
