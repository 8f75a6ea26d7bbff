// For targets that feed bytes to the readers of stored classes inside a
// store the library itself wrote: the store's records are kept, and each
// input takes the place of one object's data (its header, ID and class
// stay), so that what the object names (its nodes, children, members)
// still loads as the library left it.
//
// CheckRoundTrip then loads the object, lets the target work on it and
// writes it; what was written must load again without raising, be a fixed
// point of load and write (a damaged record may lose what cannot be kept,
// but what was written reads back unchanged), and take the target's work
// again without a database error.
#ifndef FUZZ_RECORDSWAP_H_
#define FUZZ_RECORDSWAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FuzzStore.h"
#include "FuzzSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "odb/HPersist.h"
#include "tests/odb/HMemoryDatabase.h"

namespace fuzz {

// One object of the seed store a target may replace.
struct SwapTarget {
    uint32_t oid = 0;
    std::string className;
    // Its data as the library wrote it (zero filler dropped).
    std::string data;
};

class RecordSwap {
public:
    // Keeps the records of the memory store at path (made and committed by
    // the caller) and notes each object whose class is one of classes, in
    // the order of classes, then of object IDs.
    RecordSwap(const char* path, const std::vector<std::string>& classes) : m_path(path) {
        const HMemoryStore& store = HMemoryDatabase::Stores()[path];
        m_records = store.records;
        m_lastOID = store.lastOID;
        for (const std::string& wanted : classes) {
            for (const auto& [oid, record] : m_records) {
                std::string name;
                std::string data;
                if (Split(record, name, data) && name == wanted) m_targets.push_back({oid, name, data});
            }
        }
    }

    const std::vector<SwapTarget>& Targets() const { return m_targets; }

    // The store as the library wrote it, the data of target `index` being
    // the given bytes.
    void Restore(size_t index, const uint8_t* data, size_t size) {
        HMemoryStore& store = HMemoryDatabase::Stores()[m_path];
        store.records = m_records;
        store.lastOID = m_lastOID;
        const SwapTarget& target = m_targets[index];
        store.records[target.oid] = StoredRecord(target.oid, target.className.c_str(), data, size);
    }

    // Loads target `index`, calls work on it (exceptions of the database's
    // kind end the work) and commits; when that commit wrote the object,
    // loads it again, calls work again (which must not raise now) and checks
    // that loading and writing it once more leaves its record unchanged.
    void CheckRoundTrip(size_t index, const std::function<void(HPersist*)>& work) {
        const uint32_t oid = m_targets[index].oid;
        HMemoryStore& store = HMemoryDatabase::Stores()[m_path];
        bool written = false;
        {
            HMemoryDatabase db;
            if (!db.Open(m_path.c_str(), HDatabase::kReadWrite)) return;
            try {
                HPersist* object = db.Load(oid);
                if (object == nullptr) return;
                work(object);
                object->SetModified();
                written = db.Commit(1) != 0;
            } catch (const HException&) {
            }
            db.Close();
        }
        if (!written || store.records.count(oid) == 0) return;
        const std::vector<uint8_t> once = store.records[oid];
        HMemoryDatabase again;
        if (!again.Open(m_path.c_str(), HDatabase::kReadWrite)) Fail("a written store does not open");
        try {
            HPersist* object = again.Load(oid);
            Check(object != nullptr, "a written object does not load");
            object->SetModified();
            Check(again.Commit(1) != 0, "a written object does not commit");
        } catch (const HException& e) {
            Fail(Raised("a record the database wrote raises when loaded and written", e).c_str());
        }
        again.Close();
        Check(store.records[oid] == once, "a written record changes when written again");
        // What the target does to it works on what was written: the program
        // may refuse a step (a damaged record can still name objects that
        // are missing), but the record itself reads.
        HMemoryDatabase third;
        if (!third.Open(m_path.c_str(), HDatabase::kReadWrite)) Fail("a written store does not open");
        try {
            HPersist* object = third.Load(oid);
            Check(object != nullptr, "a written object does not load");
            work(object);
        } catch (const HServerException&) {
        } catch (const HException& e) {
            Fail(Raised("a record the database wrote raises when used", e).c_str());
        }
        third.Close();
    }

private:
    static std::string Raised(const char* what, const HException& e) {
        std::string text = std::string(what) + ": " + e.GetClassName();
        if (const auto* server = dynamic_cast<const HServerException*>(&e)) text += " " + std::to_string(server->GetCode());
        if (e.GetFile() != nullptr) text += std::string(" at ") + e.GetFile() + ":" + std::to_string(e.GetLine());
        return text;
    }

    // Class name and data of a stored record: capacity, object ID, counted
    // class name, data, zero filler.
    static bool Split(const std::vector<uint8_t>& record, std::string& name, std::string& data) {
        if (record.size() < 12) return false;
        const uint32_t length = record[8] | record[9] << 8 | record[10] << 16 | static_cast<uint32_t>(record[11]) << 24;
        if (length > record.size() - 12) return false;
        name.assign(record.begin() + 12, record.begin() + 12 + length);
        size_t end = record.size();
        while (end > 12 + length && record[end - 1] == 0) --end;
        data.assign(record.begin() + 12 + length, record.begin() + static_cast<std::ptrdiff_t>(end));
        return true;
    }

    std::string m_path;
    std::map<uint32_t, std::vector<uint8_t>> m_records;
    uint32_t m_lastOID = 0;
    std::vector<SwapTarget> m_targets;
};

}  // namespace fuzz

#endif  // FUZZ_RECORDSWAP_H_
