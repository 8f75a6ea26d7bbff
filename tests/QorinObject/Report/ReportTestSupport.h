/*
 * Gives the report tests their common fixture. SetUp creates the database files in the data
 * directory, commits and closes them, and the run then reaches them by name through System().
 * Writable sets the databases' presets; SetUp, Login and NextRun each call it, so a test has them
 * in every run without asking. Coll and Vec give an object's collection or vector interface and
 * pass null through, so a missing child can be handed on unchecked.
 */
#ifndef TESTS_QORINOBJECT_REPORT_REPORTTESTSUPPORT_H_
#define TESTS_QORINOBJECT_REPORT_REPORTTESTSUPPORT_H_

// The report tests' run: the module driver's data tree with a Report
// database ("report.odbx", root child "Report") and four users.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QorinObject/ModuleTestDriver.h"
#include "QorinObject/Report/HReportModel.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"

namespace report_test {

inline HCollection* Coll(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}
inline HVector* Vec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
}

class ReportTest : public module_test::ModuleTest {
protected:
    // The position is the index that Login and UserID take, so Taro is 0 and Saburo 3; the tests
    // rely on this order.
    std::vector<module_test::UserSpec> Users() const override {
        return {{"Taro", "taro@example.jp"},
                {"Hanako", "hanako@example.jp"},
                {"Jiro", "jiro@example.jp"},
                {"Saburo", "saburo@example.jp"}};
    }
    void SetUp() override {
        // The base comes first because the files below go into its data directory.
        ModuleTest::SetUp();
        HSQLiteDatabase maker;
        ASSERT_TRUE(maker.Create((DataDirectory() + "/report.odbx").c_str(), 3));
        ASSERT_TRUE(maker.SetRootChild(maker.CreateObject("Object"), "Report"));
        ASSERT_TRUE(maker.Commit(0));
        ASSERT_TRUE(maker.Close());
        // The schedule's and the address book's databases, for reports of
        // schedule events and company cards.
        for (const char* name : {"calendar", "address"}) {
            HSQLiteDatabase other;
            ASSERT_TRUE(other.Create((DataDirectory() + "/" + name + ".odbx").c_str(), 3));
            ASSERT_TRUE(other.SetRootChild(other.CreateObject("Object"),
                                           std::string(name) == "calendar" ? "Calendar" : "Address"));
            ASSERT_TRUE(other.Commit(0));
            ASSERT_TRUE(other.Close());
        }
        Writable();
    }
    void Writable() {
        System().GetDatabase("Report")->SetPreset("Report", 2);
        System().GetDatabase("Tamvik")->SetPreset("Tamvik", 2);
        // These two databases may be absent and are then passed over, whereas Report and Tamvik
        // must exist.
        if (HDatabase* calendar = System().GetDatabase("Calendar")) {
            calendar->SetPreset("Calendar", 2);
        }
        if (HDatabase* address = System().GetDatabase("Address")) {
            address->SetPreset("Address", 2);
        }
    }
    HTarget* Login(size_t index) {
        // The presets are set before the base login, so they already hold while it runs.
        Writable();
        return ModuleTest::Login(index);
    }
    // Does not log anyone in; a test that needs a user calls Login next.
    void NextRun() {
        CommitRun();
        Writable();
    }
    HObject* Store() { return System().GetObject("Report"); }

    // A new report in the store's "Reports".
    HObject* NewReport() {
        // The set is made on first use. The new report has no UID, so a test that depends on the
        // writer sets it.
        HObject* reports = GetOrCreateChild(Store(), "Reports", HTYPE_COLLECTION, "TreeSet");
        HObject* report = NewObjectOfClass("Report", reports);
        EXPECT_EQ(Coll(reports)->Add(report), 1);
        return report;
    }
    // Appends an "Object" with the given text values to the report's list.
    HObject* AddEntry(HObject* report, const char* list,
                      std::vector<std::pair<const char*, const char*>> values) {
        HObject* set = GetOrCreateChild(report, list, HTYPE_COLLECTION, "List");
        HObject* entry = NewObjectOfClass("Object", set);
        // Sets text values only; a number such as UID is set through the returned entry.
        for (const auto& [name, text] : values) entry->SetString(name, text);
        EXPECT_EQ(Coll(set)->Add(entry), 1);
        return entry;
    }
};

}  // namespace report_test

#endif  // TESTS_QORINOBJECT_REPORT_REPORTTESTSUPPORT_H_
