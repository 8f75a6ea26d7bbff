/*
 * Lets schedule code run its permission checks in a test without a server or stored user lists.
 * AccessSystem answers lookups by name with small ID lists, and code under test reaches it as the
 * current HGeneralSystem. SetUp clears the process-wide context, then builds the database, the
 * system, the users and group, and last A's access rule, since each step uses what came before. A
 * test then picks the viewer with Login, makes events with Event and runs calls that may be
 * refused through Outcome, which reads the shared CGI arguments.
 */
#ifndef TESTS_QORINOBJECT_SCHEDULE_SCHEDULEACCESSSUPPORT_H_
#define TESTS_QORINOBJECT_SCHEDULE_SCHEDULEACCESSSUPPORT_H_

// A system of users A (whose calendar denies full access to others), B, C,
// group G {A, C} and facility F over an in-memory database whose root is the
// Calendar module's root; shared by the access and the event tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

namespace schedule_test {

// One object serves as list, collection and iterator. ContainsOID answers from ids, but Lookup
// searches groups alone, so a user or facility ID can be a member and still give null from Lookup.
// The list owns the targets in groups.
class IDs : public HObject, public HCollection, public HIterator {
public:
    void* QueryType(int32_t type) override {
        // The cast moves the pointer to the HCollection part. With multiple inheritance a plain
        // this passed as void* would point at the wrong base.
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t ContainsOID(uint32_t oid) override {
        return std::find(ids.begin(), ids.end(), oid) != ids.end() ? 1 : 0;
    }
    HObject* Lookup(uint32_t oid) override {
        for (auto& g : groups) {
            if (g.first == oid) return g.second.get();
        }
        return nullptr;
    }
    HIterator* GetIterator() override { return this; }
    std::vector<uint32_t> ids;
    std::vector<std::pair<uint32_t, std::unique_ptr<HTarget>>> groups;
};

class Group : public HTarget {
public:
    Group() : HTarget(nullptr) {}
    HObject* GetRelation(const char* name) override {
        // The result points into this Group, so it is valid only as long as the group lives.
        return HStrCmpNoCase(name, "Users") == 0 ? &members : nullptr;
    }
    IDs members;
};

// The four names are matched in any case; another name or null gives null. The lists are members
// of the system, while calendar is borrowed from the database.
class AccessSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "ACCESSTEST"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Users") == 0) return &users;
        if (HStrCmpNoCase(name, "Groups") == 0) return &groups;
        if (HStrCmpNoCase(name, "Facilities") == 0) return &facilities;
        if (HStrCmpNoCase(name, "Calendar") == 0) return calendar;
        return nullptr;
    }
    bool IsAdministrator() override { return administrator; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    IDs users, groups, facilities;
    HObject* calendar = nullptr;
    bool administrator = false;
};

class CalendarAccessTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        // Both resets come before the store is built, so that no object of an earlier test in the
        // same process is still reachable.
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::SetUp();
        // No alerts or read marks unless a test registers them: this system
        // has no personal data.
        GetScheduleEventNotices() = ScheduleEventNotices();
        system = std::make_unique<AccessSystem>();
        system->calendar = db.GetRoot();
        for (uint32_t* id : {&A, &B, &C}) {
            // A plain stored target is enough for a user here, because the checks need its object
            // ID and the login a pointer to it.
            HTarget* user = NewEvent();
            *id = user->GetOID();
            people.push_back(user);
        }
        // G and F are bare IDs without a stored object. They must stay clear of the IDs the
        // database hands out.
        G = 9000;
        F = 9100;
        system->users.ids = {A, B, C};
        system->facilities.ids = {F};
        system->groups.ids = {G};
        auto group = std::make_unique<Group>();
        group->members.ids = {A, C};
        system->groups.groups.emplace_back(G, std::move(group));
        // A's calendar denies full access.
        HObject* calendarOfA = GetUserCalendar(A);
        HTarget* access = static_cast<HTarget*>(db.CreateObject("Object"));
        ASSERT_EQ(calendarOfA->SetObject("Access", access), 1);
        // Tests rely on this: B and C are refused full access to A's calendar, while the calendars
        // of B and C carry no such rule.
        access->SetInt("DenyFull", 1);
        GetCGIArgs().RemoveAll();
    }
    void TearDown() override {
        GetCGIArgs().RemoveAll();
        // The system goes before the database, since its calendar pointer refers to the database's
        // root.
        system.reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::TearDown();
    }
    // An ID that is not in people leaves user null, which logs everybody out.
    void Login(uint32_t id) {
        HTarget* user = nullptr;
        for (HTarget* u : people) {
            if (u->GetOID() == id) user = u;
        }
        system->SetLoginUser(user);
    }
    // Makes an event that is stored but not yet filed in a calendar. A uid of 0 leaves "UID"
    // unset, and a priv other than 0 is stored as 1. "Users" and "Facilities" are created even
    // when empty.
    HCalendarEvent* Event(std::vector<uint32_t> users, std::vector<uint32_t> facilities,
                          uint32_t uid, int priv = 0) {
        auto* event = static_cast<HCalendarEvent*>(db.CreateObject("CalendarEvent"));
        event->Attach();
        auto list = [&](const char* name, const std::vector<uint32_t>& ids) {
            auto* values = static_cast<HValues*>(db.CreateObject("Items"));
            event->SetObject(name, values);
            for (uint32_t id : ids) values->Add(HValue(static_cast<int32_t>(id)));
        };
        list("Users", users);
        list("Facilities", facilities);
        if (uid) event->SetInt("UID", static_cast<int32_t>(uid));
        if (priv) event->SetInt("Private", 1);
        return event;
    }
    // The code raised by f (0: none) and the "ErrorUID" arguments left.
    template <class F>
    std::pair<int32_t, std::vector<uint32_t>> Outcome(F f) {
        // Drops "ErrorUID" arguments of an earlier call, so that the list returned belongs to f
        // alone. Exceptions other than HServerException pass through to the test.
        GetCGIArgs().RemoveAll();
        int32_t code = 0;
        try {
            f();
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        std::vector<uint32_t> refused;
        GetCGIArgs().StartFind("ErrorUID");
        while (GetCGIArgs().FindNextMatch()) {
            refused.push_back(GetCGIArgs().TakeCurrent()->value.GetDWord());
        }
        return {code, refused};
    }

    std::unique_ptr<AccessSystem> system;
    std::vector<HTarget*> people;
    uint32_t A = 0, B = 0, C = 0, G = 0, F = 0;
};

}  // namespace schedule_test

using schedule_test::CalendarAccessTest;

#endif  // TESTS_QORINOBJECT_SCHEDULE_SCHEDULEACCESSSUPPORT_H_
