// Feeds arbitrary bytes to the readers of stored data-system records inside
// a store the library wrote: a value vector ("Items", HValues), the header
// of a large record ("LargeRecord": item count and root node, over a tree
// of a few hundred items), the notice history list ("NoticeHistoryList")
// and one of its entries ("NoticeHistory"). The first byte chooses the
// object, the rest is its data; the object is loaded, used as the program
// uses it, and written.
//
// Beyond "no crash" (corrupt data may raise the database's exceptions):
// what loads answers consistently (a vector's count is what it walks, a
// large record gives back the item just set and forgets the one just
// removed), and whatever was written loads again, works, and is a fixed
// point of load and write.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzSystem.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "RecordSwap.h"
#include "VESKTools/HException.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeRecord.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "odb/HValues.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

constexpr const char* kStore = "fuzz-data-records";
constexpr int32_t kLargeItems = 400;

// The request time and a login for the notice history's clock and names.
using fuzz::FuzzSystem;

HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// A store of the four classes as the program fills them.
void MakeStore() {
    HMemoryDatabase::Stores().erase(kStore);
    HMemoryDatabase db;
    if (!db.Create(kStore, HDatabase::kReadWrite)) fuzz::Fail("cannot make the seed store");
    HTarget* root = db.GetRoot();
    auto* items = dynamic_cast<HValues*>(db.CreateObject("Items"));
    root->SetObject("Items", items);
    items->Add(HValue(7));
    items->Add(HValue("\x93\xfa\x96\x7b text"));
    items->Add(HValue(HDate(2024, 2, 29)));
    items->Add(HValue(0.5));
    items->Add(Stamp(1700000000));
    items->Add(HValue(HDateTime(2024, 3, 1, 9, 30, 0)));
    items->Add(HValue(""));
    auto* large = dynamic_cast<HBTreeRecord*>(db.CreateObject("LargeRecord"));
    root->SetObject("Large", large);
    for (int32_t id = 1; id <= kLargeItems; ++id) {
        large->SetItem(static_cast<uint32_t>(id * 3), id % 3 == 0 ? HValue("v") : HValue(id));
    }
    auto* module = static_cast<HTarget*>(db.CreateObject("Object"));
    root->SetObject("Notice", module);
    auto* list = dynamic_cast<HNoticeHistoryList*>(db.CreateObject("NoticeHistoryList"));
    module->SetObject("Histories", list);
    list->BindRemovedList(module);
    list->SetValue("Limit", HValue(4));
    for (int32_t i = 0; i < 6; ++i) {
        HNoticeHistory* entry = list->WriteNotice(
            i % 12, 100 + static_cast<uint32_t>(i), "subject", "data with a rather long text", HValue(HDate(2024, 1, 1 + i)),
            1700000000 + i, Stamp(1690000000 + i), 1, "Creator", 2, "Modifier", static_cast<uint32_t>(i), 0, i % 3);
        if (entry == nullptr) fuzz::Fail("no notice written");
        entry->SetValue("page", HValue("Message&x=1"));
        entry->SetValue("mEID", HValue(i));
    }
    if (!db.Commit(0)) fuzz::Fail("cannot commit the seed store");
    db.Close();
}

fuzz::RecordSwap& Swap() {
    static fuzz::RecordSwap* swap = [] {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        static FuzzSystem system;
        system.SetOption("TimeStamp", "ts.1700000100");
        MakeStore();
        return new fuzz::RecordSwap(kStore, {"Items", "LargeRecord", "NoticeHistoryList", "NoticeHistory"});
    }();
    return *swap;
}

void UseValues(HPersist* object) {
    auto* values = dynamic_cast<HValues*>(object);
    if (values == nullptr) return;
    int32_t walked = 0;
    for (HVectorIterator* it = values->GetIterator(); it->HasNext(); ++walked) it->GetNext();
    fuzz::Check(walked == values->GetCount(), "a vector walks other than its count");
    const HValue first = values->GetAt(0);
    if (!first.IsEmpty()) fuzz::Check(values->Find(first) == 0, "a vector does not find its first value");
    values->Add(HValue("added"));
    values->InsertAt(1, HValue(42));
    values->RemoveAt(2);
    values->RemoveEqual(HValue(7));
}

void UseLargeRecord(HPersist* object) {
    auto* record = dynamic_cast<HBTreeRecord*>(object);
    if (record == nullptr) return;
    const int32_t count = record->GetItemCount();
    fuzz::Check(record->GetValue("Count").GetInt() == count, "a large record's two counts differ");
    for (uint32_t id : {0u, 3u, 4u, 600u, 1200u}) {
        if (record->HasItem(id)) record->GetItem(id);
    }
    record->SetItem(601, HValue("set"));
    fuzz::Check(record->HasItem(601) && record->GetItem(601).Compare(HValue("set")) == 0,
                "a large record does not give back the item just set");
    record->RemoveItem(6);
    fuzz::Check(!record->HasItem(6), "a large record keeps the item just removed");
}

void UseNoticeList(HPersist* object) {
    auto* list = dynamic_cast<HNoticeHistoryList*>(object);
    if (list == nullptr) return;
    auto* module = AsTarget(object->GetDatabase()->GetRoot()->GetObject("Notice"));
    if (module != nullptr) list->BindRemovedList(module);
    list->SetValue("Limit", HValue(5));
    list->SetValue("SaveDays", HValue(1));
    for (const char* sort : {"", "HistoryModifier", "HistoryEventTime", "HistorySubject", "TimeStamp"}) {
        list->SetValue("Sort", HValue(sort));
        list->SetValue("Reverse", HValue(sort[0] == 'H' ? 1 : 0));
        for (HIterator* it = list->GetIterator(); it != nullptr && it->HasNext();) {
            if (HObject* entry = it->GetNext()) entry->GetValue("HistorySubject");
        }
    }
    list->FindNotice(2, 102, 2, 0);
    list->FindNotice(11, 0, 0, 0);
    list->WriteNotice(3, 103, "again", "", HValue(), 1700000050, HValue(), 1, "c", 1, "m", 0, 0, 1);
    list->TrimToLimit();
}

void UseNotice(HPersist* object) {
    auto* entry = dynamic_cast<HNoticeHistory*>(object);
    if (entry == nullptr) return;
    for (const char* name : {"URLParameter", "IsMessage", "IsCalendar", "HistoryIndex", "HistoryCheckTimeStamp",
                             "HistorySubject", "HistoryDataType", "page", "mEID", "none"}) {
        entry->GetValue(name);
    }
    const std::string parameters = entry->GetValue("URLParameter").GetText();
    fuzz::Check(parameters.find_first_of("\"'<> \r\n") == std::string::npos,
                "a notice's parameters leave their attribute");
    entry->SetValue("added", HValue("a b&c"));
    entry->GetParameter("added");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::vector<SwapTarget>& targets = Swap().Targets();
    for (size_t i = 0; i < targets.size() && i < 256; ++i) {
        seeds.push_back(std::string(1, static_cast<char>(i)) + targets[i].data);
        // The large record counting 2^31 - 1 items: a new item stepped the
        // count past the end of int32.
        if (targets[i].className == "LargeRecord" && targets[i].data.size() >= 4) {
            seeds.push_back(std::string(1, static_cast<char>(i)) + "\xff\xff\xff\x7f" + targets[i].data.substr(4));
        }
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    fuzz::RecordSwap& swap = Swap();
    const size_t index = data[0] % swap.Targets().size();
    swap.Restore(index, data + 1, size - 1);
    const std::string& className = swap.Targets()[index].className;
    if (className == "Items") {
        swap.CheckRoundTrip(index, UseValues);
    } else if (className == "LargeRecord") {
        swap.CheckRoundTrip(index, UseLargeRecord);
    } else if (className == "NoticeHistoryList") {
        swap.CheckRoundTrip(index, UseNoticeList);
    } else {
        swap.CheckRoundTrip(index, UseNotice);
    }
    return 0;
}
