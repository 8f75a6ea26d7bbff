#ifndef ODB_INTERNAL_HRECORDLAYOUT_H_
#define ODB_INTERNAL_HRECORDLAYOUT_H_

// The bounds the readers of stored targets and records check: the smallest
// stored entry of each section, used to refuse counts that promise more
// entries than the bytes left can hold, and the highest relation kind. The
// decoders (HTarget::Read, HRecord::Read) and the field reader of
// HStoredRecord.h share them, so that both refuse the same records.

#include <cstdint>

namespace odb_layout {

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
