// Feeds arbitrary bytes to the readers of the module maps' stored headers
// inside a store the library wrote: a calendar ("CalendarMap", and the
// shared calendar "SharedCalendarMap": the event counts and root nodes of
// its one-off and repeating trees), the holidays ("BannerMap"), the
// anniversaries ("AnniversaryMap") and the address indexes
// ("AddressStringRelation", "AddressCompanyRelation",
// "AddressSignRelation"), each over a tree of a few hundred entries. The
// first byte chooses the map, the rest is its data; the map is loaded,
// looked up by day or key, walked and changed, and written.
//
// Beyond "no crash" (corrupt data may raise the database's exceptions): an
// entry just added is found under its key, and whatever was written loads
// again, works, and is a fixed point of load and write.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzSystem.h"
#include "QorinObject/Schedule/HBannerMap.h"
#include "QorinObject/Schedule/HCalendarCollection.h"
#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "RecordSwap.h"
#include "VESKTools/HException.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr const char* kStore = "fuzz-map-headers";
constexpr int32_t kEntries = 300;

using fuzz::FuzzSystem;

HValue DateValue(const HDate& date) {
    HValue value;
    value.SetDate(date);
    return value;
}

HDate Day(int32_t n) {
    HDate date(2024, 1, 1);
    for (int32_t i = 0; i < n; ++i) date.NextDay();
    return date;
}

std::string Key(int32_t n) { return "k" + std::to_string(1000 + n); }

HTarget* NewObject(HDatabase& db, const char* className = "Object") {
    auto* object = static_cast<HTarget*>(db.CreateObject(className));
    object->Attach();
    return object;
}

void FillCalendar(HDatabase& db, HCalendarMap* calendar) {
    for (int32_t i = 0; i < kEntries; ++i) {
        const HDate day = Day(i % 120);
        calendar->AddSpotItem(HDateTime(day, HTime(9 + i % 8, 0, 0)), HDateTime(day, HTime(18, 0, 0)),
                              NewObject(db, "CalendarEvent"));
    }
    for (int32_t i = 0; i < kEntries / 4; ++i) {
        calendar->AddRegularItem(Day(i), Day(200 + i), HTime(8, 0, 0), HTime(), i % 9, i % 7, NewObject(db, "CalendarEvent"));
    }
}

// A store of every map class, filled as the program fills it.
void MakeStore() {
    HMemoryDatabase::Stores().erase(kStore);
    HMemoryDatabase db;
    if (!db.Create(kStore, HDatabase::kReadWrite)) fuzz::Fail("cannot make the seed store");
    HTarget* root = db.GetRoot();
    for (const char* className : {"CalendarMap", "SharedCalendarMap"}) {
        auto* calendar = dynamic_cast<HCalendarMap*>(db.CreateObject(className));
        root->SetObject(className, calendar);
        FillCalendar(db, calendar);
    }
    auto* holidays = dynamic_cast<HBannerMap*>(db.CreateObject("BannerMap"));
    root->SetObject("Holidays", holidays);
    for (int32_t i = 0; i < kEntries; ++i) holidays->Add(DateValue(Day(i)), NewObject(db));
    auto* anniversaries = dynamic_cast<HBannerMap*>(db.CreateObject("AnniversaryMap"));
    root->SetObject("Anniversaries", anniversaries);
    for (int32_t i = 0; i < 200; ++i) {
        const HDate day = Day(i);
        anniversaries->Add(DateValue(HDate(0, day.month, day.day)), NewObject(db));
    }
    for (const char* className : {"AddressStringRelation", "AddressCompanyRelation", "AddressSignRelation"}) {
        HTarget* owner = NewObject(db);
        root->SetObject(className, owner);
        HPersist* index = db.CreateObject(className);
        if (owner->SetRelation("Index", index, "Back", 4) != 1) fuzz::Fail("an index not related");
        HMap* map = AsMap(index);
        for (int32_t i = 0; i < kEntries; ++i) {
            if (!map->Add(HValue(Key(i % 250).c_str()), NewObject(db))) fuzz::Fail("an index entry not added");
        }
    }
    if (!db.Commit(0)) fuzz::Fail("cannot commit the seed store");
    db.Close();
}

fuzz::RecordSwap& Swap() {
    static fuzz::RecordSwap* swap = [] {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        static FuzzSystem system;
        system.SetOption("TimeStamp", "ts.1700000000");
        MakeStore();
        return new fuzz::RecordSwap(kStore, {"CalendarMap", "SharedCalendarMap", "BannerMap", "AnniversaryMap",
                                             "AddressStringRelation", "AddressCompanyRelation",
                                             "AddressSignRelation"});
    }();
    return *swap;
}

void WalkDay(HObject* day) {
    auto* collection = AsCollection(day);
    if (collection == nullptr) return;
    int32_t steps = 0;
    for (HIterator* it = collection->GetIterator(); it != nullptr && it->HasNext() && steps < 50; ++steps) {
        if (HObject* item = it->GetNext()) item->GetValue("SetTime");
    }
}

void UseCalendar(HPersist* object) {
    auto* calendar = dynamic_cast<HCalendarMap*>(object);
    if (calendar == nullptr) return;
    for (int32_t n : {0, 5, 64, 119, 250}) WalkDay(calendar->Lookup(DateValue(Day(n))));
    calendar->GetObject("Spot")->GetValue("Count");
    calendar->GetObject("Regular")->GetValue("Count");
    HDatabase* db = object->GetDatabase();
    HTarget* event = NewObject(*db, "CalendarEvent");
    calendar->AddSpotItem(HDateTime(Day(7), HTime(10, 0, 0)), HDateTime(Day(8), HTime(11, 0, 0)), event);
    fuzz::Check(calendar->Contains(DateValue(Day(7)), event->GetOID()) != 0, "an event just filed is not found");
    calendar->RemoveEntry(DateValue(Day(3)), 0);
    calendar->PurgeBefore(Day(2));
}

void UseBanners(HPersist* object) {
    auto* banners = dynamic_cast<HBannerMap*>(object);
    if (banners == nullptr) return;
    const bool anniversaries = std::string(banners->GetClassName()) == "AnniversaryMap";
    auto key = [&](int32_t n) {
        const HDate day = Day(n);
        return DateValue(anniversaries ? HDate(0, day.month, day.day) : day);
    };
    for (int32_t n : {0, 9, 150, 299, 400}) WalkDay(banners->Lookup(key(n)));
    banners->RemoveKey(key(20));
    // A banner takes an object not stored yet (it stores it itself): one
    // stored already is refused.
    auto* entry = static_cast<HTarget*>(object->GetDatabase()->CreateObject("Object"));
    if (banners->Add(key(20), entry)) {
        fuzz::Check(banners->Contains(key(20), entry->GetOID()) != 0, "a banner just added is not found");
    }
    banners->PurgeBefore(Day(1));
}

void UseIndex(HPersist* object) {
    HMap* map = AsMap(object);
    if (map == nullptr) return;
    for (int32_t n : {0, 17, 249, 260}) {
        map->Lookup(HValue(Key(n).c_str()));
        map->ContainsKey(HValue(Key(n).c_str()));
    }
    int32_t steps = 0;
    for (HIterator* it = map->GetIterator(); it != nullptr && it->HasNext() && steps < 40; ++steps) it->GetNext();
    map->RemoveKey(HValue(Key(3).c_str()));
    HTarget* card = NewObject(*object->GetDatabase());
    if (map->Add(HValue("added"), card)) {
        fuzz::Check(map->Contains(HValue("added"), card->GetOID()) != 0, "an index entry just added is not found");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::vector<SwapTarget>& targets = Swap().Targets();
    for (size_t i = 0; i < targets.size() && i < 256; ++i) {
        seeds.push_back(std::string(1, static_cast<char>(i)) + targets[i].data);
        // Each map counting 2^31 - 1 entries (its data opens with the
        // count): a new entry stepped the count past the end of int32.
        if (targets[i].data.size() >= 4) {
            seeds.push_back(std::string(1, static_cast<char>(i)) + "\xff\xff\xff\x7f" + targets[i].data.substr(4));
        }
    }
    // A calendar counting one event over a tree of many: removals took the
    // count below zero, and the calendar written was refused when read.
    seeds.push_back(std::string("\x00\x01\x00\x00\x00\x69\x00\x00\x00", 9));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    fuzz::RecordSwap& swap = Swap();
    const size_t index = data[0] % swap.Targets().size();
    swap.Restore(index, data + 1, size - 1);
    const std::string& className = swap.Targets()[index].className;
    if (className == "CalendarMap" || className == "SharedCalendarMap") {
        swap.CheckRoundTrip(index, UseCalendar);
    } else if (className == "BannerMap" || className == "AnniversaryMap") {
        swap.CheckRoundTrip(index, UseBanners);
    } else {
        swap.CheckRoundTrip(index, UseIndex);
    }
    return 0;
}
