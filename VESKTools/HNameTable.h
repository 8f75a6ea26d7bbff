#ifndef VESKTOOLS_HNAMETABLE_H_
#define VESKTOOLS_HNAMETABLE_H_

// A fixed table of entries that an object answers by name (template
// functions, methods, properties), found without regard to ASCII case. Each
// entry is a struct whose first member is `const char* name` (ASCII); the table
// copies the entries once into a hash table, so a name costs its length, a
// hash of three of its bytes and usually one compare however long the table
// grows (names are compared in chains of dozens on every template line). Build it as a
// function-local static so it is made on first use:
//
//   static const HNameTable<Function> table(kFunctions);
//   if (const Function* f = table.Find(name)) return f->run(args);

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <typename Entry>
class HNameTable {
public:
    // Where two entries have the same name, the earlier one is found.
    template <size_t N>
    explicit HNameTable(const Entry (&entries)[N]) : m_entries(entries, entries + N) {
        // At most half the slots are used, so a name that is not in the
        // table mostly meets an empty slot at once: most names a caller
        // asks for are another table's (or an object's own).
        size_t size = 8;
        while (size < 2 * N) size *= 2;
        m_mask = size - 1;
        m_slots.assign(size, Slot{0, kEmpty});
        for (size_t i = 0; i < N; ++i) {
            const uint32_t hash = Hash(entries[i].name);
            size_t slot = hash & m_mask;
            while (m_slots[slot].index != kEmpty) slot = (slot + 1) & m_mask;
            m_slots[slot] = Slot{hash, static_cast<uint32_t>(i)};
        }
    }

    // The entry named `name` (ASCII case ignored), or null; null for a null name.
    const Entry* Find(const char* name) const {
        if (name == nullptr) return nullptr;
        const uint32_t hash = Hash(name);
        for (size_t slot = hash & m_mask;; slot = (slot + 1) & m_mask) {
            const Slot& at = m_slots[slot];
            if (at.index == kEmpty) return nullptr;
            if (at.hash == hash && SameName(m_entries[at.index].name, name)) {
                return &m_entries[at.index];
            }
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;

    struct Slot {
        uint32_t hash;
        uint32_t index;
    };

    static unsigned char Fold(unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
    }

    // HStrCmpNoCase's equality, for an ASCII entry name: a name holding a
    // Shift_JIS character never equals one, so bytes are compared one by one.
    // Templates mostly spell a name as the table does: that is one strcmp.
    static bool SameName(const char* entry, const char* name) {
        if (std::strcmp(entry, name) == 0) return true;
        const auto* a = reinterpret_cast<const unsigned char*>(entry);
        const auto* b = reinterpret_cast<const unsigned char*>(name);
        for (; *a != 0; ++a, ++b) {
            if (Fold(*a) != Fold(*b)) return false;
        }
        return *b == 0;
    }

    // The length and the first, middle and last bytes, each with bit 0x20
    // set: that folds ASCII letters as HStrCmpNoCase does (it merges a few
    // other bytes too, which only makes two names share a hash), so names it
    // finds equal hash alike.
    static uint32_t Hash(const char* name) {
        const size_t length = std::strlen(name);
        if (length == 0) return 0;
        const auto byte = [name](size_t i) {
            return static_cast<uint32_t>(static_cast<unsigned char>(name[i]) | 0x20);
        };
        const uint32_t mixed = static_cast<uint32_t>(length) ^ byte(0) << 8 ^
                               byte(length / 2) << 16 ^ byte(length - 1) << 24;
        return mixed * 0x9E3779B1u >> 7 ^ mixed;
    }

    std::vector<Entry> m_entries;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

#endif  // VESKTOOLS_HNAMETABLE_H_
