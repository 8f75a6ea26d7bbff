#ifndef SCRIPT_HSCRIPTRECORD_H_
#define SCRIPT_HSCRIPTRECORD_H_

// Records of compiled templates: the writers of string and expression-operand
// records, bounded readers of the fixed-width fields, and HBSBase, the base of
// the small value objects that view one record of a loaded image.
//
// Every record starts with an 8-byte header, little-endian:
//   0 i32 size     bytes from the first header byte to the end of the
//                  record's content, its own trailing padding excluded
//   4 u16 type     6 string, 8 expression operand, 9 expression node, ...
//   6 u16 padding  zero bytes after the record up to the next multiple of 4
//                  (only string records carry padding of their own)
// String record (type 6): header, i32 text length + 1, the text, one NUL, the
// padding; size = length + 13, an empty text is length field 1 and one NUL.
// Operand record (type 8): header, u16 0, byte operand kind, byte 0, one
// string record holding the operand's word.
// Node record (type 9): header, i16 operator, u16 operand count, u16 operand
// kind, u16 nested flag, then its operand and node records.

#include <cstdint>
#include <cstring>

class HFile;

enum HScriptRecordType : uint16_t {
    kRecordString = 6,
    kRecordOperand = 8,
    kRecordNode = 9,
};

inline constexpr int32_t kRecordHeaderSize = 8;
inline constexpr int32_t kStringRecordHeaderSize = 12;
inline constexpr int32_t kOperandRecordHeaderSize = 12;
inline constexpr int32_t kNodeRecordHeaderSize = 16;

// Little-endian field readers (the host is little-endian, as HValue asserts).
inline int32_t RecordI32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint16_t RecordU16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline int16_t RecordI16(const unsigned char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline int32_t RecordSize(const unsigned char* record) { return RecordI32(record); }
inline uint16_t RecordType(const unsigned char* record) { return RecordU16(record + 4); }

// The NUL-terminated text of a string record that lies within [record, end),
// or "" when the record is not a well-formed string record.
const char* RecordStringText(const unsigned char* record, const unsigned char* end);

// Writes a string record of the first length bytes of text (a length below 1
// means the text's own length). False for a null file; HFileException when a
// write fails.
bool WriteStringRecord(HFile* file, const char* text, int32_t length);
// Writes an operand record (type 8) of the word with its operand kind.
bool WriteOperandRecord(HFile* file, const char* text, int32_t length, int32_t kind);

// A view of one record of a loaded image; the image belongs to whoever loaded
// it and outlives the view.
class HBSBase {
public:
    explicit HBSBase(const unsigned char* record) : m_record(record) {}
    virtual ~HBSBase() = default;

    virtual const unsigned char* GetRecord() const { return m_record; }

protected:
    const unsigned char* m_record;
};

#endif  // SCRIPT_HSCRIPTRECORD_H_
