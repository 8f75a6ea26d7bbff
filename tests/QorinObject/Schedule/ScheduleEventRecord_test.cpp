// An event added to the shared calendar of an SQLite store, read back from
// the file by an independent reader: its properties and lists, its item in
// the one-off tree and its entry in the calendar's event list; refused adds
// leave no event row behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "TestComponents.h"
#include "odb/StoredTreeSupport.h"

namespace {

class ScheduleEventRecordTest : public SQLiteStoreTest {
protected:
    void SetUp() override {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        SQLiteStoreTest::SetUp();
        // No alerts or read marks: this system has no personal data.
        GetScheduleEventNotices() = ScheduleEventNotices();
        system = std::make_unique<schedule_test::AccessSystem>();
        system->calendar = db.GetRoot();
        HTarget* user = NewObject();
        user->Attach();
        B = user->GetOID();
        system->users.ids = {B};
        system->groups.ids = {G};
        system->facilities.ids = {F};
        system->SetLoginUser(user);
        GetCGIArgs().RemoveAll();
    }
    void TearDown() override {
        GetCGIArgs().RemoveAll();
        system.reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        SQLiteStoreTest::TearDown();
    }
    static int32_t CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }

    std::unique_ptr<schedule_test::AccessSystem> system;
    uint32_t B = 0;
    const uint32_t G = 9000, F = 9100;
};

// Lowercase hex of a little-endian 32-bit number.
std::string LE32(uint32_t v) {
    char out[9];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff,
                  (v >> 16) & 0xff, v >> 24);
    return out;
}

TEST_F(ScheduleEventRecordTest, AddedSpotEventReadFromTheFile) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("sqlite3"),
                      "python3 with sqlite3");
    const HDateTime start(2031, 6, 3, 10, 0, 0), end(2031, 6, 3, 11, 30, 0);
    const std::vector<uint32_t> users{B, G, F, 777}, facilities{F};
    const uint32_t oid =
        AddSpotEvent(start, end, "Meeting", "room 5", "memo", false, users.data(), 4,
                     facilities.data(), 1, "Ann\r\n\r\nBob\n", 7);
    ASSERT_NE(oid, 0u);
    // Refused adds, after the store holds an event: no row is left.
    const std::vector<uint32_t> nobody{777};
    EXPECT_EQ(CodeOf([&] {
                  AddSpotEvent(start, end, "w", "d", "", false, nobody.data(), 1, nullptr, 0,
                               nullptr, 0);
              }),
              14309);
    EXPECT_EQ(CodeOf([&] {
                  AddSpotEvent(start, end, "w", "d", "", true, users.data(), 1, nullptr, 0,
                               nullptr, 0);
              }),
              14326);
    EXPECT_EQ(CodeOf([&] {
                  AddSpotEvent(HDateTime(2031, 6, 3, 11, 0, 0), HDateTime(2031, 6, 3, 12, 0, 0),
                               "w", "d", "", false, users.data(), 1, facilities.data(), 1,
                               nullptr, 0);
              }),
              14312);
    const uint32_t mapOID =
        static_cast<HPersist*>(GetSharedCalendarMap()->QueryType(HTYPE_PERSIST))->GetOID();
    const uint32_t rootOID = static_cast<HPersist*>(db.GetRoot()->QueryType(HTYPE_PERSIST))->GetOID();
    ASSERT_EQ(db.Commit(0), 1);
    ASSERT_EQ(db.Close(), 1);

    const std::string out = RunCommand(
        "python3 '" + SourceDir() + "/tests/QorinObject/Schedule/event_record_reader.py' '" +
        m_path + "' " + std::to_string(oid) + " " + std::to_string(mapOID) + " " +
        std::to_string(rootOID));
    auto has = [&](const std::string& line) {
        return out.find(line + "\n") != std::string::npos ||
               (out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(),
                                                         line) == 0);
    };
    SCOPED_TRACE(out);
    EXPECT_EQ(out.rfind("class CalendarEvent\n", 0), 0u);
    for (const std::string& line : {
             std::string("property Event string Meeting"),
             std::string("property Detail string room 5"),
             std::string("property Memo string memo"),
             std::string("property UID int ") + std::to_string(B),
             std::string("property CompanyID int 7"),
             // users and groups kept, the facility and the unknown ID dropped
             "list Users int " + std::to_string(B) + "|int " + std::to_string(G),
             "list Facilities int " + std::to_string(F),
             std::string("list Partners string Ann|string Bob"),
             std::string("spot 1"),
             // event ID, then start and end: int16 year, month, day, hour,
             // minute, second, hundredths
             "item " + std::to_string(oid) + " " + LE32(oid) + "ef0706030a000000" +
                 "ef0706030b1e0000",
             "eventlist kind 2 back Calendar class RelationSet count 1 members " +
                 std::to_string(oid),
             std::string("events 1"),
         }) {
        EXPECT_TRUE(has(line)) << line;
    }
    // "Version" is a copy of the creation stamp.
    const size_t at = out.find("property CTime ");
    ASSERT_NE(at, std::string::npos);
    const std::string stamp = out.substr(at + 15, out.find('\n', at) - at - 15);
    EXPECT_TRUE(has("property Version " + stamp)) << stamp;
}

}  // namespace
