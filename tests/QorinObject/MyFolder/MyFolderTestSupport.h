#ifndef TESTS_QORINOBJECT_MYFOLDER_MYFOLDERTESTSUPPORT_H_
#define TESTS_QORINOBJECT_MYFOLDER_MYFOLDERTESTSUPPORT_H_

// Shared by the personal-folder tests: the message tests' data system with
// the first user logged in, so that the system object answers his personal
// database (made on first use), and the independent reader of committed
// personal databases (personal_reader.py).

#include <gtest/gtest.h>

#include <string>

#include "QorinObject/Message/MessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HString.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"

namespace myfolder_test {

inline const char* ClassOf(HObject* object) {
    auto* persist =
        object != nullptr ? static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST)) : nullptr;
    return persist != nullptr ? persist->GetClassName() : "";
}

inline HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

class MyFolderTest : public message_test::MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(system_->LoginByPassword(users_[0], HString()));
    }

    // A new element of the type in the cabinet's "Elements" under ctime.
    HTarget* NewElement(const char* type, int32_t ctime) {
        return NewMyFolderElement(GetMyFolderMap(), type, Stamp(ctime), Stamp(ctime));
    }

    // Commits and closes the personal database (pointers into it are gone
    // afterwards) and prints it with the independent reader.
    std::string CommittedPersonalDatabase() {
        HDatabase* database = system_->GetDatabase("Personal");
        EXPECT_TRUE(database->Commit(0));
        EXPECT_TRUE(database->Close());
        return message_test::RunCommand("python3 '" + message_test::Source() +
                                        "/tests/QorinObject/MyFolder/personal_reader.py' '" +
                                        data_ + "/personal/" + std::to_string(users_[0]) +
                                        ".odbx'");
    }
};

}  // namespace myfolder_test

#endif  // TESTS_QORINOBJECT_MYFOLDER_MYFOLDERTESTSUPPORT_H_
