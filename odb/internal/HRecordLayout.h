#ifndef ODB_INTERNAL_HRECORDLAYOUT_H_
#define ODB_INTERNAL_HRECORDLAYOUT_H_

// The layout of a stored record as its readers check it: the fixed header
// (capacity, object ID, class name length) and its tests; the smallest
// stored entry of each section, used to refuse counts that promise more
// entries than the bytes left can hold; and the highest relation kind. The
// loads, the decoders (HTarget::Read, HRecord::Read) and the field reader of
// HStoredRecord.h share them, so that all refuse the same records.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace odb_layout {

// Capacity, object ID, class name length; the class name follows.
constexpr int32_t kRecordHeader = 12;

// A stored little-endian int32.
inline int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

// The class name length of a record read for oid (length bytes), or 0 when
// its header is unsound: the record is shorter than the header, its
// capacity is not its length, it names another object, or its class name
// is empty, runs past the record or holds a NUL.
inline int32_t ClassNameLength(uint32_t oid, const uint8_t* record, int32_t length) {
    if (record == nullptr || length < kRecordHeader || GetI32(record) != length ||
        static_cast<uint32_t>(GetI32(record + 4)) != oid) {
        return 0;
    }
    const int32_t nameLength = GetI32(record + 8);
    if (nameLength < 1 || nameLength > length - kRecordHeader ||
        std::memchr(record + kRecordHeader, 0, static_cast<size_t>(nameLength)) != nullptr) {
        return 0;
    }
    return nameLength;
}

// Where the object's own bytes start in a record read for oid that names
// className, or 0 when its header is unsound (ClassNameLength) or it names
// another class: what a reader of stored records of one class tests first.
inline int32_t DataOffsetForClass(uint32_t oid, const uint8_t* record, int32_t length,
                                  std::string_view className) {
    const int32_t nameLength = ClassNameLength(oid, record, length);
    if (nameLength == 0 ||
        std::string_view(reinterpret_cast<const char*>(record + kRecordHeader),
                         static_cast<size_t>(nameLength)) != className) {
        return 0;
    }
    return kRecordHeader + nameLength;
}

// Property (name length, type word), owned object (name length, ID),
// relation (name length, ID, back-name length, kind, key type word),
// record item (ID, type word).
constexpr int32_t kMinPropertyBytes = 8;
constexpr int32_t kMinObjectBytes = 8;
constexpr int32_t kMinRelationBytes = 20;
constexpr int32_t kMinItemBytes = 8;
// Relation kinds run from 0 to this.
constexpr int32_t kMaxRelationKind = 5;

}  // namespace odb_layout

#endif  // ODB_INTERNAL_HRECORDLAYOUT_H_
