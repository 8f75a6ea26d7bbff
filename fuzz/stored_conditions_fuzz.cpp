// libFuzzer target for stored search conditions: the input is the records
// of an in-memory store, whose root holds an object "Conditions" (a list or
// map of condition objects, or one condition) and other children. The
// conditions are read with HDetailedSearchConditionItems::LoadFrom and
// HDetailedSearch::LoadConditions, judged against every child, and each
// child is read as one condition (HDetailedSearchCondition::Load) and saved
// and loaded again.
//
// Input: records, each a 32-bit little-endian object ID, a 16-bit
// little-endian length and that many bytes (the stored record); an
// incomplete last one is dropped.
//
// Beyond "no crash": no loaded condition names a hidden value or holds an
// operator outside 0..12; a condition saved loads again, and saving that
// gives the same values (Save is a fixed point after one step).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "odb/HContainerList.h"
#include "odb/HDetailedSearch.h"
#include "odb/HMap.h"
#include "odb/HSearch.h"
#include "odb/HTarget.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

std::string Row(uint32_t oid, const std::vector<uint8_t>& record) {
    std::string row;
    for (int i = 0; i < 4; ++i) row += static_cast<char>(oid >> (8 * i));
    row += static_cast<char>(record.size() & 0xFF);
    row += static_cast<char>((record.size() >> 8) & 0xFF);
    row.append(record.begin(), record.end());
    return row;
}

void CheckCondition(const HDetailedSearchCondition& condition) {
    fuzz::Check(condition.GetExpr() >= 0 && condition.GetExpr() <= HDetailedSearchCondition::kIsNotSet,
                "a loaded condition with an operator out of range");
    const HValue& iid = condition.GetIID();
    if (iid.GetType() != HValue::TYPE_INT) {
        fuzz::Check(!HIsHiddenValueName(iid.GetText()), "a loaded condition names a hidden value");
    }
}

bool SameValues(HDetailedSearchQuery& a, HDetailedSearchQuery& b) {
    for (const char* name : {"IID", "Text", "Expr"}) {
        const HValue& x = a.GetValue(name);
        const HValue& y = b.GetValue(name);
        if (x.GetType() != y.GetType() || x.Compare(y) != 0) return false;
    }
    return true;
}

// Saves the condition, loads what was saved and saves that again.
void SaveAndLoad(HDetailedSearchCondition& condition) {
    HDetailedSearchQuery once;
    condition.Save(&once);
    HDetailedSearchCondition loaded;
    fuzz::Check(loaded.Load(&once) != 0, "a saved condition does not load");
    CheckCondition(loaded);
    HDetailedSearchQuery twice;
    loaded.Save(&twice);
    fuzz::Check(SameValues(once, twice), "a saved condition saves otherwise after loading");
}

}  // namespace

namespace fuzz {

// Stores the database wrote: conditions saved into a list, into a map, and
// a single condition, next to a few objects to judge.
void MakeSeeds(std::vector<std::string>& seeds) {
    struct Spec {
        const char* iid;
        const char* text;
        int32_t expr;
    };
    const Spec specs[] = {{"Name", "\x93\xfa\x96\x7b", 1}, {"CTime", "2024/02/29 12:00", 5},
                          {"SetDate", "2024/1/31", 6},     {"Count", "10", 8},
                          {"Memo", "", 11},                {"Name", "x", 2}};
    for (int shape = 0; shape < 3; ++shape) {
        HMemoryDatabase::Stores().erase("seed");
        HMemoryDatabase db;
        if (!db.Create("seed", HDatabase::kReadWrite)) return;
        HTarget* root = db.GetRoot();
        HObject* holder = nullptr;
        if (shape == 0) {
            holder = dynamic_cast<HObject*>(db.CreateObject("List"));
        } else if (shape == 1) {
            holder = dynamic_cast<HObject*>(db.CreateObject("StringMap"));
        } else {
            holder = static_cast<HTarget*>(db.CreateObject("Object"));
        }
        if (holder == nullptr) return;
        root->SetObject("Conditions", holder);
        int n = 0;
        for (const Spec& spec : specs) {
            HDetailedSearchCondition condition;
            if (!condition.Set(HValue(spec.iid), HValue(spec.text), HValue(spec.expr))) continue;
            if (shape == 2) {
                condition.Save(holder);
                break;
            }
            auto* stored = static_cast<HTarget*>(db.CreateObject("Object"));
            condition.Save(stored);
            if (shape == 0) {
                static_cast<HContainerList*>(holder)->Add(stored);
            } else {
                dynamic_cast<HMap*>(holder)->Add(HValue(("k" + std::to_string(n)).c_str()), stored);
            }
            ++n;
        }
        for (int i = 0; i < 2; ++i) {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            object->SetString("Name", i == 0 ? "\x93\xfa\x96\x7b text" : "other");
            object->SetInt("Count", 5 + 10 * i);
            object->SetTimeStamp("CTime", 1709175600 + 86400 * i);
            root->SetObject(("O" + std::to_string(i)).c_str(), object);
        }
        root->SetInt("OR", shape == 1 ? 1 : 0);
        if (!db.Commit(0)) return;
        std::string seed;
        for (const auto& [oid, record] : db.Store().records) seed += Row(oid, record);
        seeds.push_back(seed);
        db.Close();
    }
    HMemoryDatabase::Stores().erase("seed");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 18)) return 0;
    HMemoryStore& store = HMemoryDatabase::Stores()["fuzz"];
    store.records.clear();
    store.lastOID = 0;
    size_t at = 0;
    while (at + 6 <= size && store.records.size() < 64) {
        const uint32_t oid = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (uint32_t{data[at + 3]} << 24);
        const size_t length = data[at + 4] | (data[at + 5] << 8);
        at += 6;
        if (at + length > size) break;
        store.records[oid].assign(data + at, data + at + length);
        if (oid > store.lastOID) store.lastOID = oid;
        at += length;
    }

    HMemoryDatabase db;
    try {
        if (!db.Open("fuzz", HDatabase::kReadOnly)) return 0;
        HTarget* root = db.GetRoot();
        // A map is walked only when asked to, as a template asks.
        if (HObject* conditions = root->GetObject("Conditions")) conditions->SetValue("CanIterate", HValue(1));

        HDetailedSearchConditionItems items;
        items.LoadFrom(root);
        for (HPosition pos = items.GetList().GetHeadPosition(); pos != nullptr;) {
            auto* condition = static_cast<HDetailedSearchCondition*>(items.GetList().GetNext(pos));
            CheckCondition(*condition);
            SaveAndLoad(*condition);
        }

        HDetailedSearch search;
        search.LoadConditions(root);
        search.SetSearchAND(root->GetValue("OR").GetInt() != 0 ? 0 : 1);
        fuzz::Check(search.GetConditionCount() == items.GetCount(), "two loads of the same conditions differ");

        // Every child: judged by the conditions, and read as a condition.
        std::vector<HObject*> children;
        HPosition pos = root->GetObjects().m_map.GetStartPosition();
        while (pos != nullptr) {
            auto* item = static_cast<HObjectItem*>(root->GetObjects().m_map.GetNextValue(pos));
            if (HObject* child = root->GetObject(item->name.GetText())) children.push_back(child);
        }
        for (HObject* child : children) {
            search.IsMatch(child);
            HDetailedSearchCondition condition;
            if (condition.Load(child)) {
                CheckCondition(condition);
                SaveAndLoad(condition);
                HDetailedJudgeLogic logic;
                for (HObject* other : children) logic.JudgeObject(other, &condition, 1);
            }
        }
        search.IsMatch(root);
    } catch (const HException&) {
        // A damaged record raises; the store stays closed.
    }
    db.Close();
    return 0;
}
