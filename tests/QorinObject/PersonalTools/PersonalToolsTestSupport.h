#ifndef TESTS_QORINOBJECT_PERSONALTOOLS_PERSONALTOOLSTESTSUPPORT_H_
#define TESTS_QORINOBJECT_PERSONALTOOLS_PERSONALTOOLSTESTSUPPORT_H_

// The system settings object "Config" that every installation has, added to
// a module test's main database beside "Users" (the driver makes only the
// users). Call between runs: the next run sees it.

#include <gtest/gtest.h>

#include <string>

#include "odb/HSQLiteDatabase.h"

namespace personal_tools_test {

// A root object of that name ("Object") in the main database.
inline void AddMainRootObject(const std::string& dataDirectory, const char* name) {
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open((dataDirectory + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
    HObject* object = db.CreateObject("Object");
    ASSERT_NE(nullptr, object);
    ASSERT_TRUE(db.SetRootChild(object, name));
    ASSERT_TRUE(db.Commit(0));
    ASSERT_TRUE(db.Close());
}

inline void AddMainConfig(const std::string& dataDirectory) {
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open((dataDirectory + "/tamvik.odbx").c_str(), HDatabase::kReadWrite));
    HObject* config = db.CreateObject("Object");
    ASSERT_NE(nullptr, config);
    ASSERT_TRUE(db.SetRootChild(config, "Config"));
    ASSERT_TRUE(db.Commit(0));
    ASSERT_TRUE(db.Close());
}

}  // namespace personal_tools_test

#endif  // TESTS_QORINOBJECT_PERSONALTOOLS_PERSONALTOOLSTESTSUPPORT_H_
