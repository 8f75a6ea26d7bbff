#ifndef TESTS_QORINOBJECT_SCHEDULE_SCHEDULEPERSONALSUPPORT_H_
#define TESTS_QORINOBJECT_SCHEDULE_SCHEDULEPERSONALSUPPORT_H_

// The access test system of users A-C, group G and facility F, grown by
// users D and E and a personal root per user (the login user's is the
// system's "Personal"), with the schedule's alerts registered, the clock
// at 2031-06-01 10:00 and alert files written under a temporary root.
// Shared by the alert tests and the free-time and temporary event tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertWriters.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "VESKTools/HFile.h"

namespace schedule_test {

// 2031-06-01 10:00 local time (the tests run with TZ=Asia/Tokyo).
inline const int32_t kToday = HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT();

class PersonalSystem : public AccessSystem {
public:
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Personal") == 0) {
            HTarget* user = GetLoginUser();
            auto found = user == nullptr ? personal.end() : personal.find(user->GetOID());
            return found == personal.end() ? nullptr : found->second;
        }
        return AccessSystem::GetObject(name);
    }
    std::map<uint32_t, HObject*> personal;
};

class PersonalCalendarTest : public CalendarAccessTest {
protected:
    void SetUp() override {
        CalendarAccessTest::SetUp();
        RegisterScheduleAlerts();
        HSetCurrentTime(kToday);
        D = NewEvent()->GetOID();
        E = NewEvent()->GetOID();
        people.push_back(static_cast<HTarget*>(db.Load(D)));
        people.push_back(static_cast<HTarget*>(db.Load(E)));
        auto mine = std::make_unique<PersonalSystem>();
        system.reset();
        ResetGeneralObjects();
        mine->calendar = db.GetRoot();
        mine->users.ids = {A, B, C, D, E};
        for (uint32_t id : {A, B, C, D, E}) mine->personal[id] = NewEvent();
        personal = mine.get();
        system = std::move(mine);
        char dir[] = "/tmp/qorin_schedalert_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        RootDirectory() = (root_ + "/").c_str();
        GetAlertManager().Reset();
        ResetAlertRowInits();
        SetAlertRowInit(0, nullptr);
        map = GetSharedCalendarMap();
        Login(D);
    }
    void TearDown() override {
        GetAlertManager().Reset();
        ResetAlertRowInits();
        HSetCurrentTime(0);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        CalendarAccessTest::TearDown();
    }

    // The code f raised (server and application codes), 0 for none.
    template <class F>
    static int32_t CodeOf(F f) {
        try {
            f();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    std::string Dir(uint32_t user) const {
        return root_ + "/vesk5/data/notify/" + std::to_string(user) + "/";
    }
    // The names of the user's alert files, sorted.
    std::vector<std::string> Files(uint32_t user) const {
        std::vector<std::string> names;
        if (!std::filesystem::is_directory(Dir(user))) return names;
        for (const auto& e : std::filesystem::directory_iterator(Dir(user))) {
            names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // An alert file as the independent alert reader reads it.
    std::string Read(uint32_t user, const std::string& name) const {
        return RunCommand("python3 '" + SourceDir() +
                          "/tests/QorinObject/Notify/alert_file_reader.py' '" + Dir(user) + name +
                          "'");
    }

    uint32_t D = 0, E = 0;
    PersonalSystem* personal = nullptr;
    HObject* map = nullptr;
    std::string root_;
};

}  // namespace schedule_test

using schedule_test::PersonalCalendarTest;

#endif  // TESTS_QORINOBJECT_SCHEDULE_SCHEDULEPERSONALSUPPORT_H_
