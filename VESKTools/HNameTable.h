#ifndef VESKTOOLS_HNAMETABLE_H_
#define VESKTOOLS_HNAMETABLE_H_

// A fixed table of entries that an object answers by name (template
// functions, methods, properties), found without regard to ASCII case. Each
// entry is a struct whose first member is `const char* name` (ASCII); the table
// copies the entries once, sorts them and answers a look-up by binary search,
// so a name costs a few compares however long the table grows. Build it as a
// function-local static so it is made on first use:
//
//   static const HNameTable<Function> table(kFunctions);
//   if (const Function* f = table.Find(name)) return f->run(args);

#include <algorithm>
#include <cstddef>
#include <vector>

#include "VESKTools/HString.h"

template <typename Entry>
class HNameTable {
public:
    template <size_t N>
    explicit HNameTable(const Entry (&entries)[N]) : m_entries(entries, entries + N) {
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return HStrCmpNoCase(a.name, b.name) < 0;
        });
    }

    // The entry named `name` (ASCII case ignored), or null; null for a null name.
    const Entry* Find(const char* name) const {
        if (name == nullptr) return nullptr;
        auto it = std::lower_bound(
            m_entries.begin(), m_entries.end(), name,
            [](const Entry& entry, const char* key) { return HStrCmpNoCase(entry.name, key) < 0; });
        if (it == m_entries.end() || HStrCmpNoCase(it->name, name) != 0) return nullptr;
        return &*it;
    }

private:
    std::vector<Entry> m_entries;
};

#endif  // VESKTOOLS_HNAMETABLE_H_
