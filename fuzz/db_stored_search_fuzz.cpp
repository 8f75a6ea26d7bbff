// Feeds stored searches built from arbitrary entry tuples to the search
// condition factory and matches the result over the records of a small
// database with fields of every kind. Each entry reads: a byte choosing
// the "FID" (a field by index, a name from a list, nothing, or raw text),
// the operator and day-span keywords, a 32-bit "DaySpanValue", the "Login"
// flag, then the "Text" up to a 0x01 byte. Entries come from users'
// drafts: none may crash, throw or leak, whatever they hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "FuzzSupport.h"
#include "bench/DBBenchInstallation.h"
#include "db/HDBCalculator.h"
#include "db/HDBDatabase.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBSearchConditionFactory.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

// Gives a "w", a number from 0 to 99, and " x", so a draw of 4711 becomes "w11 x".
std::string Value(std::mt19937& random) { return "w" + std::to_string(random() % 100) + " x"; }

// A stored-search stand-in in memory: named values and the entry lists.
class Values : public HObject {
public:
    // A name that was not set gives HValue::Empty and adds nothing to the map, so an entry without
    // "FID" or "Login" reads as empty. The reference points into the map and lasts as long as the
    // entry does.
    const HValue& GetValue(const char* name) override {
        auto it = values.find(name);
        return it != values.end() ? it->second : HValue::Empty;
    }
    std::map<std::string, HValue> values;
};

// The list is its own iterator and has a single cursor: GetIterator rewinds it, so two walks over
// the same list at once would disturb each other.
class EntryList : public HObject, public HCollection, public HIterator {
public:
    // The cast to HCollection comes before the conversion to void*, because with several base
    // classes that part may lie at another address than the object itself.
    void* QueryType(int32_t type) override {
        return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
    }
    int32_t GetCount() override { return static_cast<int32_t>(entries.size()); }
    HIterator* GetIterator() override {
        at = 0;
        return this;
    }
    int32_t HasNext() override { return at < entries.size() ? 1 : 0; }
    // There is no bounds check, so HasNext must have answered 1 first. The list keeps ownership of
    // the entry.
    HObject* GetNext() override { return entries[at++].get(); }
    std::vector<std::unique_ptr<Values>> entries;
    size_t at = 0;
};

class Search : public Values {
public:
    // A null name is looked up as an empty one, and any name but the two groups gives null. The
    // groups are members, so the pointers are good only while the search lives.
    HObject* GetObject(const char* name) override {
        const std::string key(name != nullptr ? name : "");
        if (key == "Conditions") return &first;
        if (key == "Conditions2") return &second;
        return nullptr;
    }
    EntryList first, second;
};

// The installation with one user-defined database of n records and a
// field of every kind; the Calc field is the sum of the Number field with
// itself.
class Installation : public DBBenchInstallation {
public:
    explicit Installation(int n)
        : DBBenchInstallation("search_fuzz", [] {
              RegisterDBCalculatorServices();
              RegisterDBSearchConditionServices();
          }) {
        // The order matters: the record filler below picks fields by position (0 String, 4 Date, 6
        // DateTime, 8 TimeSpan), fids[1] must be the Number field, and Calc must stay last for
        // fids.back().
        for (const char* type : {"String", "Number", "URL", "Boolean", "Date", "Time",
                                 "DateTime", "Numbering", "TimeSpan", "Relation", "TimeCalc",
                                 "AppAddress", "User", "Calc"}) {
            fids.push_back(AddField(type));
        }
        a = fids[1];
        b = fids[1];
        c = fids.back();
        MakeSum(c, a, b);
        Restart();
        // The fixed seed gives the records the same random values in each run, so a failing input
        // can be repeated.
        std::mt19937 random(4711);
        AddRecords(n, [&](HRecord* items, int i) {
            items->SetItem(fids[0], HValue(Value(random).c_str()));
            // The remainder keeps the day between 1 and 28, valid in any month.
            items->SetItem(fids[4], HValue(HDate(2024, 4, i % 28 + 1)));
            items->SetItem(fids[6], HValue(HDateTime(2024, 4, 1, i % 24, 30, 0)));
            items->SetItem(fids[8], HValue(i * 60));
            items->SetItem(a, HValue(static_cast<double>(random() % 1000) / 4));
            items->SetItem(b, HValue(static_cast<double>(random() % 1000) / 8));
        });
    }

    std::vector<uint32_t> fids;
    uint32_t a = 0, b = 0, c = 0;
};

// At namespace scope, so that the exit handler, a plain function without arguments, can reach and
// clear it.
Installation* g_installation = nullptr;

// Built on the first call and then shared by the inputs that follow, as a new installation for
// each would be slow.
Installation& Shared() {
    if (g_installation == nullptr) {
        g_installation = new Installation(20);
        // The installation's files go with the process.
        std::atexit([] {
            delete g_installation;
            g_installation = nullptr;
        });
    }
    return *g_installation;
}

}  // namespace

namespace fuzz {

// Takes the length from the array, since the seeds hold NUL bytes that would end a C string early.
// N - 1 leaves out the literal's own terminator.
template <size_t N>
std::string Seed(const char (&text)[N]) {
    return std::string(text, N - 1);
}

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(Seed("\x00\x06\x00\x00\x00\x00\x00\x00w1\x01"));
    // The literal is split because a hex escape takes in every hex digit after it: "\x00Da" would
    // read as one escape.
    seeds.push_back(Seed("\x84\x08\x01\x07\x00\x00\x00\x00" "DaySpan\x01"));
    seeds.push_back(Seed("\x02\x00\x00\x00\x00\x00\x00\x01" "2024/4/1\x01"));
    seeds.push_back(Seed("\x41\x07\x00\xff\xff\xff\x7f\x00RComment\x01"));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Installation& installation = Shared();
    // The three lists are indexed below with the remainders 10, 16 and 8, which must change along
    // with their lengths.
    static const char* const kNames[] = {"RNumber", "CTime",   "Creater", "Creator", "MTime",
                                         "Modifier", "LRCTime", "RComment", "_Password", ""};
    static const char* const kExprs[] = {"CO", "NC", "ST", "NS", "FI", "NF", "EQ", "NE",
                                         "AE", "BE", "GR", "GE", "LT", "LE", "ON", "NO"};
    static const char* const kSpans[] = {"DA", "DB", "MA", "MB", "YA", "YB", "", "XX"};
    Search search;
    // Bits 0 to 3 of the first byte set the two groups' flags: 0x05 sets "OR" and "OR2" and leaves
    // both fuzzy flags 0.
    search.values["OR"] = HValue(size > 0 ? data[0] & 1 : 0);
    search.values["Fuzzy1"] = HValue(size > 0 ? (data[0] >> 1) & 1 : 0);
    search.values["OR2"] = HValue(size > 0 ? (data[0] >> 2) & 1 : 0);
    search.values["Fuzzy2"] = HValue(size > 0 ? (data[0] >> 3) & 1 : 0);
    size_t at = size > 0 ? 1 : 0;
    // An entry needs its whole 8-byte head, so a shorter tail is ignored. Both groups together
    // stop at 16 entries.
    while (at + 8 <= size && search.first.entries.size() + search.second.entries.size() < 16) {
        auto entry = std::make_unique<Values>();
        const uint8_t kind = data[at];
        switch (kind & 3) {
            case 0:
                // Bit 7 counts in the index and also picks the group: 0x84 gives 33 % 14 = 5, the
                // Time field, in the second group.
                entry->values["FID"] = HValue(static_cast<int32_t>(
                    installation.fids[(kind >> 2) % installation.fids.size()]));
                break;
            case 1:
                entry->values["FID"] = HValue(kNames[(kind >> 2) % 10]);
                break;
            case 2:
                break;
            default:
                // Gives raw numbers from -8 to 55, whether or not a field has that ID.
                entry->values["FID"] = HValue(static_cast<int32_t>(kind >> 2) - 8);
                break;
        }
        entry->values["Expr"] = HValue(kExprs[data[at + 1] % 16]);
        entry->values["DaySpanExpr"] = HValue(kSpans[data[at + 2] % 8]);
        int32_t span = 0;
        // Lowest byte first: ff ff ff 7f gives 2147483647.
        for (int i = 0; i < 4; ++i) span |= static_cast<int32_t>(data[at + 3 + i]) << (8 * i);
        entry->values["DaySpanValue"] = HValue(span);
        // With the bit clear the name stays unset rather than 0.
        if (data[at + 7] & 1) entry->values["Login"] = HValue(1);
        at += 8;
        size_t end = at;
        while (end < size && data[end] != 1) ++end;
        entry->values["Text"] = HValue(std::string(reinterpret_cast<const char*>(data + at),
                                                   end - at).c_str());
        // Skips the 0x01. Without one, this is size + 1 and the loop ends.
        at = end + 1;
        (kind & 0x80 ? search.second : search.first).entries.push_back(std::move(entry));
    }
    HDBSearchConditionFactory& factory = GetDBSearchConditionFactory();
    const int32_t roots = factory.GetCount();
    // The input's length, odd or even, chooses the last argument, so both cases are tried without
    // spending a byte on it.
    HDBSearchCondition* root = factory.CreateFromStored(installation.did, &search, (size & 1) != 0);
    // Entries in the second group alone must give no condition.
    fuzz::Check((root == nullptr) == search.first.entries.empty(),
                "a first group with entries gave no condition, or one without did");
    if (root != nullptr) {
        HObject* inner = HDBDatabase::GetInner(installation.did, 0);
        HMap* map = static_cast<HMap*>(inner->GetObject("Records")->QueryType(HTYPE_MAP));
        // Covers the 20 records Shared() asks for. The answers are ignored, as only a crash or a
        // throw counts here.
        for (int i = 1; i <= 20; ++i) root->Match(map->Lookup(HValue(i)));
        factory.DeleteCondition(root);
    }
    // Compared with the count taken before the condition was made, so a root left behind shows up
    // at the input that caused it.
    fuzz::Check(factory.GetCount() == roots, "the factory kept a root");
    return 0;
}
