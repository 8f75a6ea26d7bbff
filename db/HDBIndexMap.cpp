#include "db/HDBIndexMap.h"

#include <bit>
#include <cstring>
#include <typeinfo>

#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HObjectRegister.h"

template class HBTreeNode<HDBIndexItem>;
template class HBTreeMap<HDBIndexItem>;
template class HBTreeCollection<HDBIndexItem>;
template class HBTreeSearch<HDBIndexItem>;

static HObjectRegister<HDBIndexMap> s_registerIndexMap("DBIndexMap");
static HObjectRegister<HDBIndexNode> s_registerIndexNode("DBIndexNode");
static HObjectRegister<HDBIndexRelation> s_registerIndexRelation("IndexRelation");
static HObjectRegister<HDBIndexRelationNode> s_registerIndexRelationNode("DBIndexRelationNode");

namespace {

bool IsString(const HValue& value) { return value.GetType() == HValue::TYPE_STRING; }

// Byte classes of the index text order: the rank of a single byte (ASCII
// letters of either case first, by letter, then every other single byte by
// its value) and whether a byte leads a Shift_JIS double-byte character.
struct IndexTextTables {
    uint16_t rank[256];
    bool lead[256];
    constexpr IndexTextTables() : rank(), lead() {
        for (int c = 0; c < 256; ++c) {
            if (c >= 'a' && c <= 'z') {
                rank[c] = static_cast<uint16_t>(c - 'a');
            } else if (c >= 'A' && c <= 'Z') {
                rank[c] = static_cast<uint16_t>(c - 'A');
            } else {
                rank[c] = static_cast<uint16_t>(26 + c);
            }
            lead[c] = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        }
    }
};
constexpr IndexTextTables kIndexText;

// The bytes at the start of the words of a and b that are equal, when no
// byte of either word is 0x80 or above (sizeof(Word) when the words are
// equal); -1 otherwise.
template <class Word>
int32_t EqualSingleBytes(const unsigned char* a, const unsigned char* b) {
    constexpr Word kHighBits = static_cast<Word>(0x8080808080808080ull);
    Word wa, wb;
    std::memcpy(&wa, a, sizeof(Word));
    std::memcpy(&wb, b, sizeof(Word));
    if (((wa | wb) & kHighBits) != 0) return -1;
    if (wa == wb) return static_cast<int32_t>(sizeof(Word));
    if constexpr (std::endian::native == std::endian::little) {
        return std::countr_zero(wa ^ wb) / 8;
    }
    return 0;
}

// Moves *i (every byte before it is an equal single byte) past the equal
// single bytes of the word at `at` (at <= *i), up to the first difference.
template <class Word>
void PassEqualSingleBytes(const unsigned char* a, const unsigned char* b, int32_t at,
                          int32_t* i) {
    const int32_t equal = EqualSingleBytes<Word>(a + at, b + at);
    if (equal >= 0 && at + equal > *i) *i = at + equal;
}

}  // namespace

// The key-text order of the value texts (CompareDBKeyText), except that two
// single bytes compare by their index rank: field indexes list "a", "b",
// "C" before "1", where the value-text order folds letters to lower case
// and puts digits first. Double-byte characters compare as there.
int32_t CompareIndexText(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    const int32_t common = lengthA < lengthB ? lengthA : lengthB;
    // Equal runs of single bytes below 0x80 (never a lead byte) are passed
    // a word at a time; the byte loop goes on from the first word that
    // differs or holds a byte that could lead a double-byte character. In a
    // differing word of such bytes only, the equal bytes before the first
    // difference are passed at once. The rest of the common part, shorter
    // than a word, is tested as the word that ends at its last byte (its
    // first bytes were passed already), or for texts shorter than a word as
    // two half words.
    int32_t i = 0;
    bool equalSoFar = true;
    while (i + 8 <= common) {
        const int32_t equal = EqualSingleBytes<uint64_t>(ua + i, ub + i);
        if (equal < 8) {
            if (equal > 0) i += equal;
            equalSoFar = false;
            break;
        }
        i += 8;
    }
    if (equalSoFar && i < common) {
        if (common >= 8) {
            PassEqualSingleBytes<uint64_t>(ua, ub, common - 8, &i);
        } else if (common >= 4 && EqualSingleBytes<uint32_t>(ua, ub) == 4) {
            i = 4;
            PassEqualSingleBytes<uint32_t>(ua, ub, common - 4, &i);
        }
    }
    while (i < common) {
        const unsigned char ca = ua[i];
        const unsigned char cb = ub[i];
        if (ca == cb) {
            if (!kIndexText.lead[ca]) {
                ++i;
                continue;
            }
            // A lead byte that ends either text is compared alone.
            if (i + 1 >= common) break;
            const unsigned char ta = ua[i + 1];
            const unsigned char tb = ub[i + 1];
            if (ta != tb) return ta < tb ? -1 : 1;
            i += 2;
            continue;
        }
        if (kIndexText.lead[ca]) return kIndexText.lead[cb] && ca < cb ? -1 : 1;
        if (kIndexText.lead[cb]) return -1;
        const int32_t ra = kIndexText.rank[ca];
        const int32_t rb = kIndexText.rank[cb];
        if (ra != rb) return ra - rb;
        ++i;
    }
    return lengthA - lengthB;
}

int32_t CompareIndexValues(const HValue& a, const HValue& b) {
    // Two non-empty texts (the usual case of a field index), or two values
    // of one other kind, first.
    if (IsString(a) && IsString(b)) {
        const HBaseString& x = a.GetString();
        const HBaseString& y = b.GetString();
        if (x.GetLength() > 0 && y.GetLength() > 0) {
            return -CompareIndexText(x.GetText(), x.GetLength(), y.GetText(), y.GetLength());
        }
    } else if (a.GetType() == b.GetType() && a.GetType() != HValue::TYPE_EMPTY) {
        return a.Compare(b);
    }
    // Left: at least one value is empty (no value or an empty text), or
    // the two are of different kinds.
    const bool emptyA = a.IsEmpty();
    const bool emptyB = b.IsEmpty();
    if (!emptyA && IsString(a) && emptyB) return -a.GetString().GetLength();
    if (emptyA && !emptyB && IsString(b)) return b.GetString().GetLength();
    if (emptyA && emptyB) return 0;
    // An empty string counts as the no-value value.
    const HValue& left = emptyA ? HValue::Empty : a;
    const HValue& right = emptyB ? HValue::Empty : b;
    return left.Compare(right);
}

// Item: uint32 object ID, then the key as a stored value.
void HDBIndexItem::Read(HDatabaseBuffer& buffer) {
    oid = buffer.ReadU32();
    key.Read(buffer);
}

void HDBIndexItem::Write(HDatabaseBuffer& buffer) {
    // A commit writes every entry of each changed node, most of them text
    // keys: such an entry goes to the buffer as one run of the bytes that
    // WriteU32 and the value's Write put there (object ID, type word,
    // length, text). A text that the buffer's checks could refuse (past
    // the string limit or the room left) and every other kind of key go
    // the general way.
    constexpr int32_t kHeadBytes = 12;
    constexpr int32_t kRunBytes = 256;
    if (key.GetType() == HValue::TYPE_STRING) {
        const HBaseString& text = key.GetString();
        const int32_t length = text.GetLength();
        const int32_t limit = HDatabaseBuffer::GetStringLimit();
        if (length <= kRunBytes - kHeadBytes && (limit <= 0 || length <= limit) &&
            buffer.GetRemaining() >= kHeadBytes + length) {
            uint8_t run[kRunBytes];
            const uint32_t head[3] = {oid, static_cast<uint32_t>(HValue::TYPE_STRING),
                                      static_cast<uint32_t>(length)};
            if constexpr (std::endian::native == std::endian::little) {
                // The stored words are little-endian: the head as it lies.
                std::memcpy(run, head, kHeadBytes);
            } else {
                for (int i = 0; i < 3; ++i) {
                    for (int b = 0; b < 4; ++b) {
                        run[i * 4 + b] = static_cast<uint8_t>(head[i] >> (8 * b));
                    }
                }
            }
            if (length > 0) std::memcpy(run + kHeadBytes, text.GetText(), length);
            buffer.WriteBytes(run, kHeadBytes + length);
            return;
        }
    }
    buffer.WriteU32(oid);
    key.Write(buffer);
}

int32_t HDBIndexItem::GetSize() { return 4 + key.GetSize(); }

void HBTreeItemKey(const HDBIndexItem* item, HValue& out) { out = item->key; }

HDBIndexNode::~HDBIndexNode() = default;

const char* HDBIndexNode::GetClassName() { return "DBIndexNode"; }

void HDBIndexNode::FillParentItem(HDBIndexItem* parent) {
    const HDBIndexItem* head = GetHeadItem();
    parent->oid = GetOID();
    parent->object = this;
    if (head != nullptr) parent->key = head->key;
}

void HDBIndexNode::LowerParentKey(HDBIndexItem* parent, HDBIndexItem* item) {
    if (CompareIndexValues(item->key, parent->key) < 0) {
        parent->key = item->key;
        SetModified();
    }
}

int32_t HDBIndexNode::CompareKey(HDBIndexItem* item, const HValue& key) {
    return CompareIndexValues(item->key, key);
}

int32_t HDBIndexNode::CompareItems(HDBIndexItem* a, HDBIndexItem* b) {
    return CompareIndexValues(a->key, b->key);
}

bool HDBIndexNode::PlacesInOrder(HDBIndexItem* item) {
    // CompareIndexValues goes round among texts, the empty value and
    // numbers (texts before the empty value, which is before numbers, which
    // are before texts), but orders a time stamp against any other key by
    // the kind codes alone (a time stamp is never empty) and against time
    // stamps by their seconds. Every insert search therefore keeps a node's
    // keys as kinds coded below the time stamp's, then time stamps in
    // order, then kinds coded above it, and against a time stamp those
    // answer as an order does. A node class of its own may order
    // otherwise.
    const std::type_info& type = typeid(*this);
    return (type == typeid(HDBIndexNode) || type == typeid(HDBIndexRelationNode)) &&
           item->key.GetType() == HValue::TYPE_TIMESTAMP;
}

bool HDBIndexNode::KeepForReload() {
    const int32_t limit = HDatabaseBuffer::GetStringLimit();
    const HPtrList& list = GetItemList();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        const HValue& key = static_cast<HDBIndexItem*>(list.GetNext(pos))->key;
        if (key.GetType() == HValue::TYPE_OBJECT) return false;
        if (IsString(key) && limit != -1 && key.GetString().GetLength() > limit) return false;
    }
    ForgetLoadedLinks();
    return true;
}

HDBIndexRelationNode::~HDBIndexRelationNode() = default;

const char* HDBIndexRelationNode::GetClassName() { return "DBIndexRelationNode"; }

HDBIndexMap::HDBIndexMap(HDatabase* database)
    : HBTreeMap<HDBIndexItem>(database), m_rowSet(this) {}

HDBIndexMap::~HDBIndexMap() = default;

const char* HDBIndexMap::GetClassName() { return "DBIndexMap"; }

HBTreeCollection<HDBIndexItem>* HDBIndexMap::GetRowSet() { return &m_rowSet; }

int32_t HDBIndexMap::Add(const HValue& key, HObject* object) {
    if (GetOID() == 0 || AsMember(object, true) == nullptr) return 0;
    return HBTreeMap<HDBIndexItem>::Add(key, object);
}

int32_t HDBIndexMap::ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) {
    if (oldKey.Compare(newKey) == 0) return 1;
    if (!LoadRoot()) return 0;
    EndWalks();
    HPersist* object = nullptr;
    if (!m_root->RemoveItem(oldKey, oid, &object)) return 0;
    // The entry moves by its object ID alone; the record is not loaded.
    HDBIndexItem* item = NewItem();
    item->oid = oid;
    SetItemKey(item, newKey);
    InsertItem(item);
    SetModified();
    return 1;
}

int32_t HDBIndexMap::ChangeKeyWithHook(const HValue& oldKey, uint32_t oid,
                                       const HValue& newKey) {
    return HBTreeMap<HDBIndexItem>::ChangeKey(oldKey, oid, newKey);
}

bool HDBIndexMap::IsValidKey(const HValue& /*key*/) { return true; }

int32_t HDBIndexMap::CompareKey(HDBIndexItem* item, const HValue& key) {
    return CompareIndexValues(item->key, key);
}

void HDBIndexMap::SetItemKey(HDBIndexItem* item, const HValue& key) {
    // A text key gets its own copy of the text rather than a share of the
    // caller's (mostly a loaded record's value): the nodes outlive the
    // records by many reloads, and a shared text would hold the memory the
    // record was loaded into. A text that starts with a NUL byte is shared,
    // since a copy would end there.
    if (IsString(key)) {
        const HBaseString& text = key.GetString();
        if (text.GetLength() > 0 && text.GetText()[0] != '\0') {
            item->key.SetChars(text.GetText(), text.GetLength());
            return;
        }
    }
    item->key = key;
}

bool HDBIndexMap::OnAdd(HPersist* object, const HValue& /*key*/) {
    return object != nullptr && object->GetOID() != 0;
}

bool HDBIndexMap::OnRemove(HPersist* /*object*/) { return true; }

HDBIndexMap::Node* HDBIndexMap::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr ? nullptr
                               : dynamic_cast<Node*>(database->CreateObject("DBIndexNode"));
}

HDBIndexRelation::HDBIndexRelation(HDatabase* database)
    : HDBIndexMap(database), HRelation(this) {
    EnableBackLinks(1);
}

HDBIndexRelation::~HDBIndexRelation() = default;

void* HDBIndexRelation::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HDBIndexMap::QueryType(type);
}

const char* HDBIndexRelation::GetClassName() { return "IndexRelation"; }

int32_t HDBIndexRelation::ChangeKey(const HValue& oldKey, uint32_t oid, const HValue& newKey) {
    return ChangeKeyWithHook(oldKey, oid, newKey);
}

bool HDBIndexRelation::OnAdd(HPersist* object, const HValue& key) {
    return object != nullptr && object->GetOID() != 0 && AddBackLink(object, key) != 0;
}

bool HDBIndexRelation::OnRemove(HPersist* object) {
    return object == nullptr || RemoveBackLink(object) != 0;
}

bool HDBIndexRelation::OnChangeKey(HDBIndexItem* item, const HValue& newKey) {
    return UpdateBackLink(item, newKey) != 0;
}

HDBIndexMap::Node* HDBIndexRelation::CreateNode() {
    HDatabase* database = GetDatabase();
    return database == nullptr
               ? nullptr
               : dynamic_cast<Node*>(database->CreateObject("DBIndexRelationNode"));
}
