#include "QorinObject/Address/HAddressFormValues.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

bool g_indexed = true;

uint32_t FoldByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// Of the bytes before the first NUL (length of them), each folded to small
// letters: two names that the list's compare finds equal differ at most in
// the ASCII case of single bytes (a trail byte compares exactly), so they
// hash alike. The length and three bytes tell the names of a form apart.
uint32_t FoldedHash(const char* name, size_t length) {
    if (length == 0) return 0;
    return static_cast<uint32_t>(length) * 0x9E3779B1u ^ FoldByte(name[0]) ^
           FoldByte(name[length / 2]) << 8 ^ FoldByte(name[length - 1]) << 16;
}

// The match rule of HNamedItems::Find; the same bytes always match.
bool SameName(const HProperty* item, const char* name, int32_t length) {
    if (item->name.GetLength() < length || item->name.GetText()[length] != '\0') return false;
    return (length > 0 &&
            std::memcmp(item->name.GetText(), name, static_cast<size_t>(length)) == 0) ||
           item->name.CompareNoCase(name, -1) == 0;
}

// The items by folded hash. A chain holds its items in list order, so its
// first match is the list's first match.
struct FormIndex {
    HProperties* request = nullptr;
    int32_t count = 0;
    struct Entry {
        HProperty* item;
        uint32_t hash;
        uint32_t next;  // entry number + 1; 0 ends the chain
    };
    std::vector<Entry> entries;
    std::vector<uint32_t> heads;  // entry number + 1 of each bucket's first
    uint32_t mask = 0;

    // Indexes list, keeping the blocks of an earlier list.
    void Make(HProperties& list) {
        request = nullptr;
        count = list.GetCount();
        uint32_t buckets = 16;
        while (buckets < static_cast<uint32_t>(count) * 2) buckets <<= 1;
        mask = buckets - 1;
        heads.assign(buckets, 0);
        entries.clear();
        entries.reserve(static_cast<size_t>(count));
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
            HProperty* item = list.GetNext(pos);
            const char* text = item->name.GetText();
            entries.push_back(Entry{item, FoldedHash(text, std::strlen(text)), 0});
        }
        // Put at the head of its chain from the last item back: each chain
        // ends up in list order.
        for (auto number = static_cast<uint32_t>(entries.size()); number > 0; --number) {
            Entry& entry = entries[number - 1];
            uint32_t& head = heads[entry.hash & mask];
            entry.next = head;
            head = number;
        }
        request = &list;
    }

    HProperty* Find(const char* name) const {
        const size_t length = std::strlen(name);
        const uint32_t hash = FoldedHash(name, length);
        for (uint32_t at = heads[hash & mask]; at != 0; at = entries[at - 1].next) {
            const Entry& entry = entries[at - 1];
            if (entry.hash == hash && SameName(entry.item, name, static_cast<int32_t>(length))) {
                return entry.item;
            }
        }
        return nullptr;
    }
};

FormIndex* g_current = nullptr;

// One index for each open scope, by depth, kept with its blocks: a row
// after row import makes one for every row.
std::vector<std::unique_ptr<FormIndex>>& Indexes() {
    static std::vector<std::unique_ptr<FormIndex>> indexes;
    return indexes;
}

size_t g_depth = 0;

}  // namespace

HAddressFormScope::HAddressFormScope(HProperties& request) : m_outer(g_current), m_reused(false) {
    // A card step opens its own scope inside an import row's over the same
    // values: the row's index already answers as a new one would.
    if (g_current != nullptr && g_current->request == &request &&
        g_current->count == request.GetCount()) {
        m_reused = true;
        return;
    }
    auto& indexes = Indexes();
    if (indexes.size() <= g_depth) indexes.push_back(std::make_unique<FormIndex>());
    FormIndex* index = indexes[g_depth].get();
    if (g_indexed) index->Make(request);
    ++g_depth;
    g_current = g_indexed ? index : nullptr;
}

HAddressFormScope::~HAddressFormScope() {
    if (m_reused) return;
    --g_depth;
    Indexes()[g_depth]->request = nullptr;
    g_current = static_cast<FormIndex*>(m_outer);
}

const HValue& FindFormValue(HProperties& request, const char* name) {
    const FormIndex* index = g_current;
    HProperty* item = nullptr;
    // A sorted list that bisects answers by its own rule.
    const bool bisects = request.IsSorted() != 0 && request.IsModified() == 0;
    if (index != nullptr && index->request == &request && name != nullptr && !bisects &&
        index->count == request.GetCount()) {
        item = index->Find(name);
    } else {
        item = request.Find(name, nullptr);
    }
    return item == nullptr ? HValue::Empty : item->value;
}

void SetAddressFormIndexed(bool on) { g_indexed = on; }
