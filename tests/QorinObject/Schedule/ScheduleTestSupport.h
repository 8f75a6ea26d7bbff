#ifndef TESTS_QORINOBJECT_SCHEDULE_SCHEDULETESTSUPPORT_H_
#define TESTS_QORINOBJECT_SCHEDULE_SCHEDULETESTSUPPORT_H_

// Shared by the schedule tests: a test calendar owner, an in-memory
// store with event objects, and running python3 oracles.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HBTreeCalendar.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HMemoryDatabase.h"
#include "odb/HTarget.h"
#include "TestComponents.h"

// A calendar for trees built on their own in a test: its wrapper shows
// which item a tree handed out, and it agrees to every removal unless told
// otherwise.
class TestCalendarOwner : public HCalendarMap {
public:
    TestCalendarOwner() : HCalendarMap(nullptr) {}

    int32_t CanRemoveEvent(HObject* event) override {
        asked.push_back(event == nullptr ? 0 : event->GetOID());
        return allowRemove;
    }
    HCalendarItem* WrappedItem() { return GetWrapper().GetItem(); }

    int32_t allowRemove = 1;
    std::vector<uint32_t> asked;
};

// A fresh in-memory store per test.
class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = std::string("mem:schedule:") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
    }
    void TearDown() override {
        if (db.IsOpen()) db.Close();
        HMemoryDatabase::Stores().erase(m_path);
    }

    // A new stored event object (class "Object") with an object ID.
    HTarget* NewEvent() {
        HTarget* event = static_cast<HTarget*>(db.CreateObject("Object"));
        event->Attach();
        return event;
    }

    std::string m_path;
    HMemoryDatabase db;
};

// The stored bytes of a writer, as lowercase hex.
template <class W>
std::string StoredHex(W&& write, int32_t size) {
    HDatabaseBuffer buffer;
    buffer.Allocate(size + 16);
    write(buffer);
    std::string hex;
    char pair[3];
    for (int32_t i = 0; i < buffer.GetUsed(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", buffer.GetData()[i]);
        hex += pair;
    }
    return hex;
}

// Standard output of a command (python3 oracles), trailing newline dropped.
inline std::string RunCommand(const std::string& command) {
    std::string output = test_components::CommandOutput(command);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

inline std::string SourceDir() {
    const char* dir = std::getenv("QORIN_SOURCE_DIR");
    return dir == nullptr ? std::string() : std::string(dir);
}

#endif  // TESTS_QORINOBJECT_SCHEDULE_SCHEDULETESTSUPPORT_H_
