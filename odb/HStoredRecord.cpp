#include "odb/HStoredRecord.h"

#include <cstring>
#include <iterator>

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HException.h"
#include "odb/HDatabase.h"
#include "odb/internal/HRecordLayout.h"

namespace {

using odb_layout::GetI32;
using odb_layout::kRecordHeader;

thread_local HStoredRecordScope* t_scope = nullptr;

enum class Same { kNo, kYes, kUnknown };

// Off (for tests), entries are read by the checked reads alone and names
// compared byte by byte folded, as they always were.
bool g_quickReads = true;

// Eight bytes of p as one word (any alignment).
uint64_t Word(const char* p) {
    uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
}

bool HasHighByte(const char* name, int32_t length) {
    int32_t i = 0;
    // A walk tests every stored name of an asked length: eight bytes a test.
    for (; i + 8 <= length; i += 8) {
        if ((Word(name + i) & 0x8080808080808080ULL) != 0) return true;
    }
    for (; i < length; ++i) {
        if (static_cast<unsigned char>(name[i]) >= 0x80) return true;
    }
    return false;
}

// The length bytes of a and b are equal once ASCII letters are folded.
bool FoldedEqual(const char* a, const char* b, int32_t length) {
    const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    for (int32_t i = 0; i < length; ++i) {
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// FoldedEqual's answer, eight bytes a test. Folding changes only the 0x20
// bit of a letter, so bytes that differ in any other bit differ folded
// too: a walk passes most names asked of the same length (LastName and
// LastYomi, say) with one test. Bytes that differ in that bit alone are
// left to FoldedEqual (a letter's two cases, or two other bytes).
[[gnu::always_inline]] inline bool NamesFoldedEqual(const char* a, const char* b, int32_t length) {
    if (!g_quickReads) return FoldedEqual(a, b, length);
    constexpr uint64_t kCaseBits = 0x2020202020202020ULL;
    int32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint64_t differ = Word(a + i) ^ Word(b + i);
        if (differ == 0) continue;
        if ((differ & ~kCaseBits) != 0 || !FoldedEqual(a + i, b + i, 8)) return false;
    }
    for (; i < length; ++i) {
        const unsigned differ = static_cast<unsigned char>(a[i] ^ b[i]);
        if (differ == 0) continue;
        if (differ != 0x20 || !FoldedEqual(a + i, b + i, 1)) return false;
    }
    return true;
}

// Names of up to this many bytes are compared a word at a time in the read's
// own walk (NameSet::Words).
constexpr int32_t kWordNameBytes = 16;

// The length bytes (1 to kWordNameBytes) of a name as two words: up to
// eight in the first, from its low byte up; a longer name's first eight,
// and its last eight in the second (overlapping the first). A shorter
// name is read with the bytes just before it, which are shifted out: a
// stored name lies after its record's header and its own length, so they
// are the record's.
void NameWords(const char* name, int32_t length, uint64_t words[2]) {
    if (length >= 8) {
        words[0] = Word(name);
        words[1] = length > 8 ? Word(name + length - 8) : 0;
    } else {
        words[0] = Word(name + length - 8) >> (8 * (8 - length));
        words[1] = 0;
    }
}

// A member name as read (length bytes, null for none) against an ASCII
// name of wantedLength bytes, as the member maps compare keys: equal
// lengths and equal bytes under ASCII folding. A byte of 0x80 or above in a
// name of the same length is left to that comparison.
Same SameName(const char* stored, int32_t length, const char* wanted, int32_t wantedLength) {
    if (wanted == nullptr || stored == nullptr || length != wantedLength) return Same::kNo;
    if (HasHighByte(stored, length)) return Same::kUnknown;
    return NamesFoldedEqual(stored, wanted, length) ? Same::kYes : Same::kNo;
}

// The length of an asked name, or -1 for none or the empty one: no stored
// name (null, or of at least one byte) is SameName as either, so a walk
// passes every name whose length differs with one test.
int32_t WantedLength(const char* name) {
    return name == nullptr || name[0] == '\0' ? -1 : static_cast<int32_t>(std::strlen(name));
}

// The reads of HDatabaseBuffer and HValue::Read over a record's data in
// strict mode, where each read the buffer cannot serve raises and so fails
// the load: here such a read answers false. The checks are theirs, read for
// read; nothing is copied.
//
// The entry reads (Property, Object, Relation, Item) first try to read the
// whole entry in one look: where every field lies whole in the buffer and
// no string limit applies, the checks above reduce to one test per counted
// field, and the answer is theirs. Anything else (an entry cut short, a
// length past the end, an unknown type word, a bad kind, a string limit) is
// read again from the entry's start by the checked reads, which decide.
class DataCursor {
public:
    DataCursor(const uint8_t* data, int32_t length, int32_t stringLimit)
        : m_at(data),
          m_end(data + length),
          m_stringLimit(stringLimit),
          m_quick(g_quickReads && stringLimit == -1) {}

    const uint8_t* At() const { return m_at; }

    // A property: Name, then Value.
    bool Property(const char*& name, int32_t& nameLength, int32_t& type, const char*& text,
                  int32_t& length) {
        if (m_quick) {
            const uint8_t* at = m_at;
            const int64_t left = m_end - at;
            if (left >= 8) {
                const int32_t n = GetI32(at);
                const int32_t skip = n > 0 ? n : 0;
                // The name and the type word that follows it.
                if (skip <= left - 8 && QuickValue(at + 4 + skip, type, text, length)) {
                    name = n > 0 ? reinterpret_cast<const char*>(at + 4) : nullptr;
                    nameLength = skip;
                    return true;
                }
            }
        }
        return Name(name, nameLength) && Value(type, text, length);
    }
    // An owned object: Name, then Int (both unused).
    bool Object() {
        if (m_quick) {
            const int64_t left = m_end - m_at;
            if (left >= 8) {
                const int32_t n = GetI32(m_at);
                const int32_t skip = n > 0 ? n : 0;
                if (skip <= left - 8) {
                    m_at += 8 + skip;
                    return true;
                }
            }
        }
        const char* text = nullptr;
        int32_t length = 0;
        int32_t oid = 0;
        return Name(text, length) && Int(oid);
    }
    // A relation: Name, Int ID, Name (back name, unused), Int kind (in
    // range), Value (the key, unused).
    bool Relation(const char*& name, int32_t& nameLength, int32_t& oid) {
        int32_t type = 0;
        const char* text = nullptr;
        int32_t length = 0;
        if (m_quick) {
            const uint8_t* at = m_at;
            const int64_t left = m_end - at;
            // Name length, ID, back name length, kind, type word.
            if (left >= odb_layout::kMinRelationBytes) {
                const int32_t n = GetI32(at);
                const int32_t skip = n > 0 ? n : 0;
                if (skip <= left - odb_layout::kMinRelationBytes) {
                    const uint8_t* back = at + 8 + skip;
                    const int32_t b = GetI32(back);
                    const int32_t backSkip = b > 0 ? b : 0;
                    if (backSkip <= left - odb_layout::kMinRelationBytes - skip) {
                        const int32_t kind = GetI32(back + 4 + backSkip);
                        if (kind >= 0 && kind <= odb_layout::kMaxRelationKind &&
                            QuickValue(back + 8 + backSkip, type, text, length)) {
                            name = n > 0 ? reinterpret_cast<const char*>(at + 4) : nullptr;
                            nameLength = skip;
                            oid = GetI32(at + 4 + skip);
                            return true;
                        }
                    }
                }
            }
        }
        int32_t kind = 0;
        if (!Name(name, nameLength) || !Int(oid) || !Name(text, length) || !Int(kind)) {
            return false;
        }
        if (kind < 0 || kind > odb_layout::kMaxRelationKind) return false;
        return Value(type, text, length);
    }
    // A record item: Int ID, then Value.
    bool Item(int32_t& id, int32_t& type, const char*& text, int32_t& length) {
        if (m_quick && m_end - m_at >= 8) {
            const int32_t stored = GetI32(m_at);
            if (QuickValue(m_at + 4, type, text, length)) {
                id = stored;
                return true;
            }
        }
        return Int(id) && Value(type, text, length);
    }

    // ReadI32, ReadU32.
    bool Int(int32_t& out) {
        if (m_end - m_at < 4) return false;
        out = GetI32(m_at);
        m_at += 4;
        return true;
    }
    // ReadCount: a count that promises more entries than bytes remain fails.
    bool Count(int32_t minEntryBytes, int32_t& n) {
        return Int(n) && n >= 0 && static_cast<int64_t>(n) * minEntryBytes <= m_end - m_at;
    }
    // ReadStringView (ReadString): a length of at most 0 is the empty name
    // (null); one above the string limit or the bytes left fails.
    bool Name(const char*& text, int32_t& length) {
        text = nullptr;
        length = 0;
        int32_t n = 0;
        if (!Int(n)) return false;
        if (n <= 0) return true;
        if ((m_stringLimit > 0 && n > m_stringLimit) || n > m_end - m_at) return false;
        text = reinterpret_cast<const char*>(m_at);
        length = n;
        m_at += n;
        return true;
    }
    // HValue::Read. A string's text is left in place (*text null for an
    // empty one); *type receives the stored type word.
    bool Value(int32_t& type, const char*& text, int32_t& length) {
        text = nullptr;
        length = 0;
        if (!Int(type)) return false;
        switch (type) {
            case HValue::TYPE_EMPTY:
                return true;
            case HValue::TYPE_INT:
            case HValue::TYPE_TIMESTAMP:
            case HValue::TYPE_DATE:
            case HValue::TYPE_TIME:
                return Skip(4);
            case HValue::TYPE_REAL:
            case HValue::TYPE_DATETIME:
                return Skip(8);
            case HValue::TYPE_STRING:
                break;
            default:
                return false;
        }
        int32_t n = 0;
        if (!Int(n)) return false;
        if (m_stringLimit != -1 && m_stringLimit < n) return false;
        if (n > HDatabaseBuffer::kMaxStoredSize) return false;
        if (n < 1) return true;
        if (n > m_end - m_at) return false;
        text = reinterpret_cast<const char*>(m_at);
        length = n;
        m_at += n;
        return true;
    }

private:
    // Value of the entry whose type word lies in the buffer at value, read
    // in one look; on success the cursor moves past it. False (the cursor
    // and the outputs untouched) leaves the value to the checked read.
    bool QuickValue(const uint8_t* value, int32_t& type, const char*& text, int32_t& length) {
        // The bytes after the type word, by type (a string's count is read
        // apart).
        static constexpr int8_t kFixed[] = {0, 4, 8, -1, 4, 4, 4, 8};
        const int32_t word = GetI32(value);
        const uint8_t* at = value + 4;
        const int64_t left = m_end - at;
        const char* string = nullptr;
        int32_t size = 0;
        if (word == HValue::TYPE_STRING) {
            if (left < 4) return false;
            const int32_t n = GetI32(at);
            at += 4;
            if (n >= 1) {
                if (n > left - 4 || n > HDatabaseBuffer::kMaxStoredSize) return false;
                string = reinterpret_cast<const char*>(at);
                size = n;
                at += n;
            }
        } else {
            if (static_cast<uint32_t>(word) >= std::size(kFixed)) return false;
            const int32_t fixed = kFixed[word];
            if (left < fixed) return false;
            at += fixed;
        }
        type = word;
        text = string;
        length = size;
        m_at = at;
        return true;
    }

    bool Skip(int32_t n) {
        if (m_end - m_at < n) return false;
        m_at += n;
        return true;
    }

    const uint8_t* m_at;
    const uint8_t* m_end;
    int32_t m_stringLimit;
    bool m_quick;
};

}  // namespace

bool HStoredRecord::Split(uint32_t oid, const uint8_t* record, int32_t length) {
    m_className = nullptr;
    m_data = nullptr;
    // Nothing read from the record taken before stays to be found.
    m_propertiesAt = nullptr;
    m_itemsAt = nullptr;
    m_hasProperty = false;
    m_propertyIsString = false;
    for (bool& has : m_hasRelation) has = false;
    const int32_t nameLength = odb_layout::ClassNameLength(oid, record, length);
    if (nameLength == 0) return false;
    const char* name = reinterpret_cast<const char*>(record + kRecordHeader);
    m_className = name;
    m_classLength = nameLength;
    m_data = record + kRecordHeader + nameLength;
    m_dataLength = length - kRecordHeader - nameLength;
    return true;
}

HStoredRecord::NameSet::NameSet(const std::string_view* names, int32_t count)
    : m_names(names), m_count(count) {
    int32_t counts[64] = {};
    for (int32_t k = 0; k < count; ++k) {
        const size_t length = names[k].size();
        if (length < 64) {
            m_lengths |= uint64_t{1} << length;
            ++counts[length];
        } else {
            m_longNames = true;
        }
    }
    for (int32_t n = 0; n < 64; ++n) m_starts[n + 1] = m_starts[n] + counts[n];
    m_order.resize(static_cast<size_t>(m_starts[64]));
    int32_t placed[64] = {};
    // In the order asked, as FindProperties tries them.
    for (int32_t k = 0; k < count; ++k) {
        const size_t length = names[k].size();
        if (length < 64) m_order[static_cast<size_t>(m_starts[length] + placed[length]++)] = k;
    }
    m_words.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        const std::string_view name = names[k];
        if (name.empty() || name.size() > static_cast<size_t>(kWordNameBytes)) continue;
        // Laid out as NameWords lays out a stored name of this length.
        const auto length = static_cast<int32_t>(name.size());
        Words& words = m_words[static_cast<size_t>(k)];
        const auto put = [&](int32_t word, int32_t i, char c) {
            const auto byte = static_cast<unsigned char>(c);
            words.word[word] |= uint64_t{byte} << (8 * i);
            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
                words.mayDiffer[word] |= uint64_t{0x20} << (8 * i);
            }
        };
        for (int32_t i = 0; i < 8 && i < length; ++i) put(0, i, name[static_cast<size_t>(i)]);
        for (int32_t i = 0; length > 8 && i < 8; ++i) {
            put(1, i, name[static_cast<size_t>(length - 8 + i)]);
        }
    }
}

bool HStoredRecord::ReadFields(bool withItems, const char* property, const char* relation,
                               const char* relation1, const char* relation2) {
    return Read(withItems, property, relation, relation1, relation2, nullptr, nullptr);
}

bool HStoredRecord::ReadFields(bool withItems, const char* property, const char* relation,
                               const char* relation1, const char* relation2, const NameSet& names,
                               PropertyEntry* entries) {
    if (!g_quickReads) {
        // The reference: the read, then a walk of its own for the names.
        return Read(withItems, property, relation, relation1, relation2, nullptr, nullptr) &&
               FindProperties(names.m_names, names.m_count, entries);
    }
    return Read(withItems, property, relation, relation1, relation2, &names, entries);
}

bool HStoredRecord::Read(bool withItems, const char* property, const char* relation,
                         const char* relation1, const char* relation2, const NameSet* names,
                         PropertyEntry* entries) {
    m_hasProperty = false;
    m_propertiesAt = nullptr;
    m_itemsAt = nullptr;
    m_propertyIsString = false;
    m_propertyText = nullptr;
    m_propertyLength = 0;
    m_propertyMade = false;
    // An empty value already holds what SetEmpty leaves.
    if (m_property.GetType() != HValue::TYPE_EMPTY) m_property.SetEmpty();
    const char* const relations[kMaxRelations] = {relation, relation1, relation2};
    int32_t relationLengths[kMaxRelations] = {};
    for (int32_t r = 0; r < kMaxRelations; ++r) {
        m_hasRelation[r] = false;
        m_relationOID[r] = 0;
        relationLengths[r] = WantedLength(relations[r]);
    }
    // Outside strict mode a load reads on past what the buffer cannot serve;
    // such records are left to it.
    if (m_className == nullptr || HDatabaseBuffer::GetStrict() == 0) return false;
    const int32_t propertyLength = WantedLength(property);
    DataCursor data(m_data, m_dataLength, HDatabaseBuffer::GetStringLimit());
    // The reads below are HTarget::Read's and HRecord::Read's, in order:
    //   int32 n, then n properties:  counted name, value
    //   int32 n, then n objects:     counted name, int32 ID
    //   int32 n, then n relations:   counted name, int32 ID, counted back
    //                                name, int32 kind, key value
    //   records only: int32 n, then n items: int32 ID, value
    // (a value: int32 type word, then nothing, 4 or 8 bytes, or a counted
    // text, by the type).
    int32_t count = 0;
    int32_t type = 0;
    const char* text = nullptr;
    int32_t length = 0;
    if (!data.Count(odb_layout::kMinPropertyBytes, count)) return false;
    const uint8_t* propertiesAt = data.At();
    const int32_t propertyCount = count;
    if (names != nullptr) {
        for (int32_t k = 0; k < names->m_count; ++k) entries[k] = PropertyEntry();
    }
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        int32_t nameLength = 0;
        const uint8_t* entry = data.At();
        if (!data.Property(name, nameLength, type, text, length)) return false;
        if (names != nullptr && name != nullptr) {
            // FindProperties' test of the entry: the names of its length,
            // the last entry of a name winning.
            int32_t from = 0;
            int32_t to = 0;
            bool asked = false;
            if (nameLength < 64) {
                asked = ((names->m_lengths >> nameLength) & 1) != 0;
                from = names->m_starts[nameLength];
                to = names->m_starts[nameLength + 1];
            } else if (names->m_longNames) {
                for (int32_t k = 0; k < names->m_count && !asked; ++k) {
                    asked = names->m_names[k].size() == static_cast<size_t>(nameLength);
                }
            }
            // Entry k of the asked names is this property.
            const auto found = [&](int32_t k) {
                PropertyEntry& slot = entries[k];
                slot.found = Found::kYes;
                slot.type = type;
                slot.text = text;
                slot.length = length;
            };
            if (asked && nameLength <= kWordNameBytes) {
                // SameName of each name of this length, a word or two at a
                // time: a high byte anywhere leaves the record to the
                // load, as HasHighByte does; otherwise only the case bits
                // of letters may differ, as FoldedEqual allows.
                uint64_t words[2];
                NameWords(name, nameLength, words);
                if (((words[0] | words[1]) & 0x8080808080808080ULL) != 0) return false;
                for (int32_t at = from; at < to; ++at) {
                    const int32_t k = names->m_order[static_cast<size_t>(at)];
                    const NameSet::Words& wanted = names->m_words[static_cast<size_t>(k)];
                    if ((((words[0] ^ wanted.word[0]) & ~wanted.mayDiffer[0]) |
                         ((words[1] ^ wanted.word[1]) & ~wanted.mayDiffer[1])) != 0) {
                        continue;
                    }
                    found(k);
                }
            } else if (asked) {
                if (HasHighByte(name, nameLength)) return false;
                const auto take = [&](int32_t k) {
                    const std::string_view& wanted = names->m_names[k];
                    if (wanted.size() != static_cast<size_t>(nameLength) ||
                        !NamesFoldedEqual(name, wanted.data(), nameLength)) {
                        return;
                    }
                    found(k);
                };
                if (nameLength < 64) {
                    for (int32_t at = from; at < to; ++at) {
                        take(names->m_order[static_cast<size_t>(at)]);
                    }
                } else {
                    for (int32_t k = 0; k < names->m_count; ++k) take(k);
                }
            }
        }
        if (nameLength != propertyLength) continue;
        const Same same = SameName(name, nameLength, property, propertyLength);
        if (same == Same::kUnknown) return false;
        if (same == Same::kYes) {
            m_hasProperty = true;
            m_propertyMade = false;
            m_propertyIsString = type == HValue::TYPE_STRING;
            m_propertyText = text;
            m_propertyLength = length;
            if (m_property.GetType() != HValue::TYPE_EMPTY) m_property.SetEmpty();
            if (!m_propertyIsString) {
                // Any other type is made as the load makes it.
                const uint8_t* value = entry + 4 + nameLength;
                HDatabaseBuffer buffer;
                buffer.Attach(value, static_cast<int32_t>(data.At() - value));
                try {
                    m_property.Read(buffer);
                } catch (const HException&) {
                    return false;
                }
            }
        }
    }
    if (!data.Count(odb_layout::kMinObjectBytes, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!data.Object()) return false;
    }
    if (!data.Count(odb_layout::kMinRelationBytes, count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        int32_t nameLength = 0;
        int32_t oid = 0;
        if (!data.Relation(name, nameLength, oid)) return false;
        for (int32_t r = 0; r < kMaxRelations; ++r) {
            if (nameLength != relationLengths[r]) continue;
            const Same same = SameName(name, nameLength, relations[r], relationLengths[r]);
            if (same == Same::kUnknown) return false;
            if (same == Same::kYes) {
                m_hasRelation[r] = true;
                m_relationOID[r] = static_cast<uint32_t>(oid);
            }
        }
    }
    const uint8_t* itemsAt = nullptr;
    int32_t itemCount = 0;
    if (withItems) {
        if (!data.Count(odb_layout::kMinItemBytes, count)) return false;
        itemsAt = data.At();
        itemCount = count;
        for (int32_t i = 0; i < count; ++i) {
            int32_t id = 0;
            if (!data.Item(id, type, text, length)) return false;
            if (i == 0) {
                m_firstItemID = static_cast<uint32_t>(id);
                m_firstItemType = type;
                m_firstItemText = text;
                m_firstItemLength = length;
            }
        }
    }
    m_propertiesAt = propertiesAt;
    m_propertyCount = propertyCount;
    m_itemsAt = itemsAt;
    m_itemCount = itemCount;
    m_dataEnd = m_data + m_dataLength;
    return true;
}

bool HStoredRecord::FindItem(uint32_t id, int32_t* type, const char** text,
                             int32_t* length) const {
    if (m_itemsAt == nullptr || m_itemCount == 0) return false;
    // A record mostly holds few items; the first is kept from the read.
    if (m_firstItemID == id) {
        *type = m_firstItemType;
        *text = m_firstItemText;
        *length = m_firstItemLength;
        return true;
    }
    // The read above checked these entries with the same limits.
    DataCursor data(m_itemsAt, static_cast<int32_t>(m_dataEnd - m_itemsAt),
                    HDatabaseBuffer::GetStringLimit());
    for (int32_t i = 0; i < m_itemCount; ++i) {
        int32_t stored = 0;
        if (!data.Item(stored, *type, *text, *length)) return false;
        if (static_cast<uint32_t>(stored) == id) return true;
    }
    return false;
}

HStoredRecord::Found HStoredRecord::FindProperty(const char* name, int32_t* type,
                                                 const char** text, int32_t* length) const {
    // No name finds nothing, as the empty one does: no stored name is empty.
    const std::string_view wanted = name == nullptr ? std::string_view() : std::string_view(name);
    PropertyEntry entry;
    if (!FindProperties(&wanted, 1, &entry)) return Found::kUnknown;
    if (entry.found == Found::kYes) {
        *type = entry.type;
        *text = entry.text;
        *length = entry.length;
    }
    return entry.found;
}

bool HStoredRecord::FindProperties(const std::string_view* names, int32_t count,
                                   PropertyEntry* entries) const {
    if (m_propertiesAt == nullptr) return false;
    // The lengths asked (those below 64): a stored name of any other
    // length is passed with one test.
    uint64_t lengths = 0;
    bool longNames = false;
    for (int32_t k = 0; k < count; ++k) {
        entries[k] = PropertyEntry();
        if (names[k].size() < 64) {
            lengths |= uint64_t{1} << names[k].size();
        } else {
            longNames = true;
        }
    }
    DataCursor data(m_propertiesAt, static_cast<int32_t>(m_dataEnd - m_propertiesAt),
                    HDatabaseBuffer::GetStringLimit());
    PropertyEntry entry;
    for (int32_t i = 0; i < m_propertyCount; ++i) {
        const char* stored = nullptr;
        int32_t storedLength = 0;
        if (!data.Property(stored, storedLength, entry.type, entry.text, entry.length)) {
            return false;
        }
        if (stored == nullptr) continue;
        bool asked = false;
        if (storedLength < 64) {
            asked = ((lengths >> storedLength) & 1) != 0;
        } else {
            for (int32_t k = 0; k < count && !asked && longNames; ++k) {
                asked = names[k].size() == static_cast<size_t>(storedLength);
            }
        }
        if (!asked) continue;
        // SameName's answer, the high bytes looked for once per name.
        if (HasHighByte(stored, storedLength)) return false;
        for (int32_t k = 0; k < count; ++k) {
            if (static_cast<size_t>(storedLength) != names[k].size() ||
                !NamesFoldedEqual(stored, names[k].data(), storedLength)) {
                continue;
            }
            // The last entry of a name wins, as in the member map.
            entries[k] = entry;
            entries[k].found = Found::kYes;
        }
    }
    return true;
}

const HValue& HStoredRecord::GetProperty() const {
    if (m_propertyIsString && !m_propertyMade) {
        m_property.SetChars(m_propertyText == nullptr ? "" : m_propertyText, m_propertyLength);
        m_propertyMade = true;
    }
    return m_property;
}

bool HStoredRecord::IsPropertyEmpty() const {
    // The string GetProperty makes is empty when no bytes are stored or
    // the first is a null byte (HBaseString::AssignChars).
    if (m_propertyIsString) {
        return m_propertyText == nullptr || m_propertyLength <= 0 || m_propertyText[0] == '\0';
    }
    return m_property.IsEmpty();
}

void HStoredRecord::SetQuickReads(bool on) { g_quickReads = on; }

const char* HStoredRecord::GetPropertyText(int32_t* length) const {
    *length = 0;
    if (m_propertyIsString) {
        return SearchText(m_propertyText, m_propertyLength, length);
    }
    if (m_property.IsEmpty()) return nullptr;
    const char* text = m_property.GetText();
    *length = static_cast<int32_t>(std::strlen(text));
    return text;
}

const char* HStoredRecord::SearchText(const char* text, int32_t length, int32_t* searchLength) {
    // The load's string ends at its first null byte for the search, and is
    // empty when that is its first byte.
    *searchLength = 0;
    if (text == nullptr || length <= 0) return nullptr;
    const auto n = static_cast<int32_t>(::strnlen(text, static_cast<size_t>(length)));
    if (n == 0) return nullptr;
    *searchLength = n;
    return text;
}

HStoredRecordScope::HStoredRecordScope(PassOverFunction passOver, void* context)
    : m_passOver(passOver), m_context(context), m_previous(t_scope) {
    t_scope = this;
}

HStoredRecordScope::~HStoredRecordScope() { t_scope = m_previous; }

bool HStoredRecordScope::PassOver(uint32_t oid, const uint8_t* record, int32_t length) {
    HStoredRecordScope* scope = t_scope;
    return scope != nullptr && scope->m_passOver(scope->m_context, oid, record, length);
}

void PassOverStoredRecord(HDatabase* database, uint32_t oid,
                          HStoredRecordScope::PassOverFunction passOver, void* context) {
    // Elsewhere the detached load is a plain one, which would keep the
    // object loaded without showing its record.
    if (!database->ShowsStoredRecords()) return;
    HStoredRecordScope scope(passOver, context);
    bool detached = false;
    database->LoadDetached(oid, &detached);
}
