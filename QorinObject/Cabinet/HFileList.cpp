#include "QorinObject/Cabinet/HFileList.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include "VESKTools/HAsciiWord.h"
#include "VESKTools/HException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "odb/HDatabase.h"
#include "odb/HObjectRegister.h"
#include "odb/HTarget.h"

static HObjectRegister<HFileList> s_registerFileList("FileList");

namespace {

bool g_listingByIDs = true;
bool g_quickFields = true;

// The properties a member's entry is made of, by index.
enum Field : int {
    kFSubject,
    kFFileName,
    kFMTime,
    kFModifier,
    kFCreator,
    kFCTime,
    kFSize,
    kFieldCount
};
constexpr std::string_view kFieldNames[kFieldCount] = {"Subject", "FileName", "MTime", "Modifier",
                                                       "Creator", "CTime",    "Size"};
// A name of one to eight ASCII bytes as one word, its first byte lowest,
// letters in lower case and zeros after its end.
constexpr uint64_t FoldedWord(std::string_view name) {
    uint64_t word = 0;
    for (size_t i = name.size(); i-- > 0;) {
        const char c = name[i];
        word = word << 8 | static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return word;
}
constexpr uint64_t kFieldWords[kFieldCount] = {
    FoldedWord(kFieldNames[0]), FoldedWord(kFieldNames[1]), FoldedWord(kFieldNames[2]),
    FoldedWord(kFieldNames[3]), FoldedWord(kFieldNames[4]), FoldedWord(kFieldNames[5]),
    FoldedWord(kFieldNames[6])};
// Bit n: a field's name has n bytes (n up to 8).
constexpr uint32_t kFieldLengths = 1u << 4 | 1u << 5 | 1u << 7 | 1u << 8;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The word of the length bytes at text (length up to 8) with its letters in
// lower case, as FoldedWord makes it; false when a byte is 0x80 or above.
bool FoldedAsciiWord(const char* text, size_t length, uint64_t* word) {
    char bytes[8] = {};
    std::memcpy(bytes, text, length);
    const uint64_t x = HLoadWord(bytes);
    if ((x & kHighBits) != 0) return false;
    *word = HLowerAsciiWord(x);
    return true;
}
// Larger property maps are looked up by name: a walk over all of them
// would cost more than the look-ups.
constexpr int32_t kWalkedProperties = 16;

// The fields of member as GetValue answers their names, read in one walk of
// its properties instead of a look-up per name: values[f] is the last
// property (in the order of the map, the newest) whose name equals field
// f's without ASCII case, or the empty value. False where the walk could
// answer otherwise than GetValue: a class with a GetValue of its own, a map
// that compares names exactly or is too large to walk, or a name as long as
// a field's holding a byte of 0x80 or above (whether such a name equals a
// field's is for the comparison that knows double-byte characters to say).
bool ReadFields(HPersist* member, const HValue* values[kFieldCount]) {
    if (typeid(*member) != typeid(HTarget)) return false;
    HHashMapStringToValue& map = static_cast<HTarget*>(member)->GetProperties().m_map;
    if (map.IsCaseSensitive() || map.GetCount() > kWalkedProperties) return false;
    for (int f = 0; f < kFieldCount; ++f) values[f] = &HValue::Empty;
    for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
        HHashMapStringToValue::Assoc* assoc = map.GetNextAssocNode(pos);
        const auto length = static_cast<size_t>(assoc->key.GetLength());
        // Names compare equal only at equal lengths.
        if (length > 8 || (kFieldLengths >> length & 1) == 0) continue;
        uint64_t word = 0;
        if (!FoldedAsciiWord(assoc->key.GetText(), length, &word)) return false;
        for (int f = 0; f < kFieldCount; ++f) {
            if (word == kFieldWords[f] && length == kFieldNames[f].size()) {
                values[f] = &assoc->value;
            }
        }
    }
    return true;
}

bool Blank(const HValue& value) {
    if (value.IsEmpty()) return true;
    const char* text = value.GetText();
    return text == nullptr || text[0] == '\0';
}

int32_t StampOf(const HValue& value) {
    return value.GetType() == HValue::TYPE_TIMESTAMP ? value.GetInt() : 0;
}

// The rank of each byte in HMbsCompareNoCase's order of single bytes:
// ASCII letters first, by their upper-case form, then every other
// single-byte character by its code, then the double-byte lead bytes by
// their code. 26 + 144 + 60 ranks, so every rank fits a byte and none is 0.
struct TextRanks {
    std::array<unsigned char, 256> rank{};
    // The lead bytes, and only they, rank from here on.
    unsigned char firstLead = 0;
    // No byte below 0x80 is a lead byte.
    bool asciiLeadFree = true;
};

TextRanks MakeTextRanks() {
    TextRanks ranks;
    unsigned char next = 1;
    for (int c = 'A'; c <= 'Z'; ++c) {
        ranks.rank[static_cast<size_t>(c)] = next;
        ranks.rank[static_cast<size_t>(c + ('a' - 'A'))] = next;
        ++next;
    }
    auto letter = [](int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (int c = 0; c < 256; ++c) {
        if (!letter(c) && !HIsLeadByte(static_cast<unsigned char>(c))) {
            ranks.rank[static_cast<size_t>(c)] = next++;
        }
    }
    ranks.firstLead = next;
    for (int c = 0; c < 256; ++c) {
        if (HIsLeadByte(static_cast<unsigned char>(c))) ranks.rank[static_cast<size_t>(c)] = next++;
    }
    for (int c = 0; c < 0x80; ++c) {
        if (HIsLeadByte(static_cast<unsigned char>(c))) ranks.asciiLeadFree = false;
    }
    return ranks;
}

}  // namespace

namespace {

// Writes the order key of the length bytes at text to out (as many bytes).
void WriteTextKey(const char* text, size_t length, char* out) {
    static const TextRanks kRanks = MakeTextRanks();
    for (size_t i = 0; i < length; ++i) {
        // Eight bytes below 0x80 start no double-byte character: each is
        // its rank.
        if (kRanks.asciiLeadFree && length - i >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, text + i, sizeof word);
            if ((word & kHighBits) == 0) {
                for (size_t k = 0; k < 8; ++k) {
                    out[i + k] =
                        static_cast<char>(kRanks.rank[static_cast<unsigned char>(text[i + k])]);
                }
                i += 7;
                continue;
            }
        }
        const unsigned char rank = kRanks.rank[static_cast<unsigned char>(text[i])];
        out[i] = static_cast<char>(rank);
        // A double-byte character's trail byte compares by its own code,
        // after the lead bytes matched; a lead byte at the end has none and
        // so orders before any character it starts.
        if (rank >= kRanks.firstLead && i + 1 < length) {
            ++i;
            out[i] = text[i];
        }
    }
}

}  // namespace

std::string FileListTextKey(const char* text) {
    if (text == nullptr) return std::string();
    const size_t length = std::strlen(text);
    std::string key(length, '\0');
    WriteTextKey(text, length, key.data());
    return key;
}

HFileList::HFileList(HDatabase* database) : HRelationList(database) {}

HFileList::~HFileList() = default;

const char* HFileList::GetClassName() { return "FileList"; }

int32_t HFileList::SortKeyOf(const char* word) {
    if (word == nullptr) return kSubject;
    if (HStrCmpNoCase(word, "Subject") == 0) return kSubject;
    if (HStrCmpNoCase(word, "FileName") == 0) return kFileName;
    if (HStrCmpNoCase(word, "User") == 0) return kUser;
    if (HStrCmpNoCase(word, "TimeStamp") == 0) return kTimeStamp;
    if (HStrCmpNoCase(word, "Size") == 0) return kSize;
    return kSubject;
}

void HFileList::SetValue(const char* name, const HValue& value) {
    if (name != nullptr && HStrCmpNoCase(name, "Sort") == 0) {
        const int32_t key = SortKeyOf(value.GetText());
        if (key != m_key) {
            m_key = key;
            m_sorted = false;
        }
        return;
    }
    HRelationList::SetValue(name, value);
}

HFileList::Key HFileList::AddKey(const char* text) {
    Key key{static_cast<uint32_t>(m_keys.size()), 0};
    if (text == nullptr) return key;
    const size_t length = std::strlen(text);
    // Offsets are 32 bits wide: keys past 4 GiB are out of memory here.
    if (length > UINT32_MAX - m_keys.size()) throw std::bad_alloc();
    m_keys.resize(m_keys.size() + length);
    WriteTextKey(text, length, m_keys.data() + key.at);
    key.length = static_cast<uint32_t>(length);
    return key;
}

void HFileList::AddEntry(HPersist* member) {
    if (member == nullptr) return;
    const HValue* fields[kFieldCount];
    const bool walked = g_quickFields && ReadFields(member, fields);
    auto get = [&](Field field) -> const HValue& {
        return walked ? *fields[field] : member->GetValue(kFieldNames[field].data());
    };
    // Each value is read once, and used up before the next read.
    Entry entry;
    entry.oid = member->GetOID();
    const HValue& subject = get(kFSubject);
    const bool named = !Blank(subject);
    if (named) entry.subject = AddKey(subject.GetText());
    entry.fileName = AddKey(get(kFFileName).GetText());
    if (!named) entry.subject = entry.fileName;
    const HValue& mtime = get(kFMTime);
    const bool modified = !Blank(mtime);
    if (modified) entry.timeStamp = StampOf(mtime);
    entry.user = AddKey(get(modified ? kFModifier : kFCreator).GetText());
    if (!modified) entry.timeStamp = StampOf(get(kFCTime));
    entry.size = get(kFSize).GetInt();
    m_entries.push_back(entry);
}

void HFileList::BuildAndSort() {
    if (m_sorted) return;
    m_sorted = true;
    if (!m_built) {
        m_built = true;
        const int32_t count = GetCount();
        if (count <= 0) return;
        try {
            m_entries.reserve(static_cast<size_t>(count));
            HDatabase* database = GetDatabase();
            if (g_listingByIDs && database != nullptr) {
                // The stored IDs, read without making the list's entries:
                // the listing needs no entry, and making ten thousand of
                // them (and freeing them with the list) cost as much as
                // reading the members' records. The walk goes in list
                // order, which for a folder's files is mostly the order of
                // their IDs, so the loads read the records in runs.
                std::vector<uint32_t> ids;
                GetEntryIDs(ids);
                HSequentialLoads loads(database);
                for (uint32_t oid : ids) AddEntry(database->Load(oid));
            } else {
                for (HPosition pos = GetItems().GetHeadPosition(); pos != nullptr;) {
                    AddEntry(LoadMember(GetItems().GetNext(pos)));
                }
            }
            m_order.reserve(m_entries.size());
            for (const Entry& entry : m_entries) m_order.push_back(&entry);
        } catch (const std::bad_alloc&) {
            m_entries.clear();
            m_order.clear();
            m_keys.clear();
            throw HToolsException(2);
        }
    }
    if (g_quickFields && SortByPrefixes()) return;
    // Keys compare as byte strings: the shared length by bytes, then the
    // shorter first.
    const char* keys = m_keys.data();
    auto text = [keys](Key Entry::*field) {
        return [keys, field](const Entry* a, const Entry* b) {
            const Key& x = a->*field;
            const Key& y = b->*field;
            const int c = std::memcmp(keys + x.at, keys + y.at, std::min(x.length, y.length));
            return c != 0 ? c < 0 : x.length < y.length;
        };
    };
    switch (m_key) {
        case kFileName:
            std::sort(m_order.begin(), m_order.end(), text(&Entry::fileName));
            break;
        case kUser:
            std::sort(m_order.begin(), m_order.end(), text(&Entry::user));
            break;
        case kTimeStamp:
            std::sort(m_order.begin(), m_order.end(),
                      [](const Entry* a, const Entry* b) { return a->timeStamp < b->timeStamp; });
            break;
        case kSize:
            std::sort(m_order.begin(), m_order.end(),
                      [](const Entry* a, const Entry* b) { return a->size < b->size; });
            break;
        default:
            std::sort(m_order.begin(), m_order.end(), text(&Entry::subject));
            break;
    }
}

bool HFileList::SortByPrefixes() {
    // Each entry's key goes into the item that is sorted: an integer as
    // an unsigned number of the same order, a text as its first 16 bytes,
    // big-endian and padded with zeros. No byte of a text's order key is
    // zero (ranks start at 1, a trail byte is a text byte), so the padded
    // prefixes compare as the keys' first 16 bytes with the shorter first,
    // and only keys equal that far are compared on from the entries. A
    // comparison that answers as the pointer sort's did over the same
    // starting sequence leaves ties where that sort left them: std::sort
    // moves elements by the answers alone.
    struct Item {
        uint64_t high;
        uint64_t low;
        const Entry* entry;
    };
    constexpr uint32_t kPrefix = 16;
    Key Entry::*field = nullptr;
    switch (m_key) {
        case kFileName:
            field = &Entry::fileName;
            break;
        case kUser:
            field = &Entry::user;
            break;
        case kTimeStamp:
        case kSize:
            break;
        default:
            field = &Entry::subject;
            break;
    }
    const char* keys = m_keys.data();
    std::vector<Item> items;
    try {
        items.reserve(m_order.size());
    } catch (const std::bad_alloc&) {
        // The pointer sort needs no memory of its own.
        return false;
    }
    for (const Entry* entry : m_order) {
        Item item{0, 0, entry};
        if (field != nullptr) {
            const Key& key = entry->*field;
            unsigned char bytes[kPrefix] = {};
            std::memcpy(bytes, keys + key.at, std::min(key.length, kPrefix));
            for (uint32_t i = 0; i < 8; ++i) {
                item.high = item.high << 8 | bytes[i];
                item.low = item.low << 8 | bytes[i + 8];
            }
        } else {
            const int32_t value = m_key == kTimeStamp ? entry->timeStamp : entry->size;
            item.high = static_cast<uint32_t>(value) ^ 0x80000000u;
        }
        items.push_back(item);
    }
    if (field == nullptr) {
        std::sort(items.begin(), items.end(),
                  [](const Item& a, const Item& b) { return a.high < b.high; });
    } else {
        std::sort(items.begin(), items.end(), [keys, field](const Item& a, const Item& b) {
            if (a.high != b.high) return a.high < b.high;
            if (a.low != b.low) return a.low < b.low;
            const Key& x = a.entry->*field;
            const Key& y = b.entry->*field;
            const uint32_t shared = std::min(x.length, y.length);
            const int c = shared > kPrefix ? std::memcmp(keys + x.at + kPrefix,
                                                         keys + y.at + kPrefix, shared - kPrefix)
                                           : 0;
            return c != 0 ? c < 0 : x.length < y.length;
        });
    }
    for (size_t i = 0; i < items.size(); ++i) m_order[i] = items[i].entry;
    return true;
}

HIterator* HFileList::GetIterator() {
    BuildAndSort();
    const int32_t count = static_cast<int32_t>(m_order.size());
    m_cursor = GetReverse() != 0 ? count - 1 : 0;
    return static_cast<HIterator*>(this);
}

int32_t HFileList::HasNext() {
    if (GetReverse() != 0) return m_cursor >= 0 ? 1 : 0;
    return m_cursor < static_cast<int32_t>(m_order.size()) ? 1 : 0;
}

HObject* HFileList::GetNext() {
    const int32_t count = static_cast<int32_t>(m_order.size());
    if (m_cursor < 0 || m_cursor >= count) return nullptr;
    const uint32_t oid = m_order[static_cast<size_t>(m_cursor)]->oid;
    m_cursor += GetReverse() != 0 ? -1 : 1;
    return GetDatabase()->Load(oid);
}

void SetFileListListingByIDs(bool on) { g_listingByIDs = on; }

void SetFileListQuickBuild(bool on) { g_quickFields = on; }

std::vector<HObject*> FileListMembers(HObject* list) {
    std::vector<HObject*> members;
    auto* container = dynamic_cast<HContainerList*>(list);
    if (container == nullptr || container->GetDatabase() == nullptr) return members;
    HPersistItems<HCollectionItem>& items = container->GetItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HCollectionItem* item = items.GetNext(pos);
        if (HPersist* member = container->GetDatabase()->Load(item->oid)) members.push_back(member);
    }
    return members;
}
