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
    kRecordText = 0,
    kRecordLine = 1,
    kRecordEmbed = 2,
    kRecordFlow = 3,
    kRecordInclude = 4,
    kRecordSub = 5,
    kRecordString = 6,
    kRecordTokens = 7,
    kRecordOperand = 8,
    kRecordNode = 9,
};

inline constexpr int32_t kRecordHeaderSize = 8;
inline constexpr int32_t kStringRecordHeaderSize = 12;
inline constexpr int32_t kOperandRecordHeaderSize = 12;
inline constexpr int32_t kNodeRecordHeaderSize = 16;
inline constexpr int32_t kLineRecordHeaderSize = 12;
inline constexpr int32_t kFlowRecordHeaderSize = 12;
inline constexpr int32_t kTokensRecordHeaderSize = 12;

// Compiled template file: the 12-byte header {u32 magic, u32 length of the
// whole file (0 while it is written), i32 modification time of the template}.
inline constexpr uint32_t kCompiledMagic = 6109;
inline constexpr int32_t kCompiledHeaderSize = 12;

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
inline uint16_t RecordPadding(const unsigned char* record) { return RecordU16(record + 6); }
// The record after this one (its size and own padding passed over).
inline const unsigned char* RecordNext(const unsigned char* record) {
    return record + RecordSize(record) + RecordPadding(record);
}
// The size of the header of a record type: 12 for 1, 3, 5, 6, 7 and 8, 16
// for 9, 8 for the others.
int32_t RecordHeaderSize(uint16_t type);

// The NUL-terminated text of a string record that lies within [record, end),
// or "" when the record is not a well-formed string record.
const char* RecordStringText(const unsigned char* record, const unsigned char* end);

// Writes a string record of the first length bytes of text (a length below 1
// means the text's own length). False for a null file; HFileException when a
// write fails.
bool WriteStringRecord(HFile* file, const char* text, int32_t length);
// Writes an operand record (type 8) of the word with its operand kind.
bool WriteOperandRecord(HFile* file, const char* text, int32_t length, int32_t kind);

// Writes a tokens record (type 7) of the words with the list's expression
// flag; a null list writes one with 0 words.
class HScriptWordList;
bool WriteTokensRecord(HFile* file, const HScriptWordList* words);
// Stores the size in a record header, and the padding up to the next multiple
// of 4 when computePadding (else 0).
void SetRecordSize(unsigned char* header, int32_t size, bool computePadding);
// Writes the header's padding zero bytes when write; answers nothing.
void WriteRecordPadding(const unsigned char* header, HFile* file, bool write);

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

// A text piece (type 0).
class HBSItem : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetText() const { return RecordStringText(m_record + kRecordHeaderSize, Next()); }

private:
    const unsigned char* Next() const { return m_record + RecordSize(m_record); }
};

// A string record (type 6).
class HBSString : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetText() const {
        return m_record == nullptr ? "" : RecordStringText(m_record, m_record + RecordSize(m_record));
    }
};

// A tokens record (type 7): the line's words as string records.
class HBSTokens : public HBSBase {
public:
    using HBSBase::HBSBase;
    bool GetExpressionFlag() const { return m_record != nullptr && RecordU16(m_record + 8) != 0; }
    int32_t GetCount() const { return m_record == nullptr ? 0 : RecordU16(m_record + 10); }
    // The string record of word i (null for a null view or an index out of
    // range).
    const unsigned char* GetAt(int32_t index) const;
    // The text of word i, "" when the index is not below the word count.
    const char* GetWord(int32_t index) const { return HBSString(GetAt(index)).GetText(); }
};

// An include (type 4): the file name as written in the directive.
class HBSInclude : public HBSBase {
public:
    using HBSBase::HBSBase;
    const char* GetName() const {
        return RecordStringText(m_record + kRecordHeaderSize, m_record + RecordSize(m_record));
    }
};

// A statement line (type 1).
class HBSLine : public HBSBase {
public:
    using HBSBase::HBSBase;
    int32_t GetKind() const { return RecordU16(m_record + 8); }
    HBSTokens GetTokens() const { return HBSTokens(m_record + kLineRecordHeaderSize); }
};

// A flow or sub record (types 3 and 5; a flow of another type holds null).
class HBSFlow : public HBSBase {
public:
    explicit HBSFlow(const unsigned char* record)
        : HBSBase(record != nullptr && (RecordType(record) == kRecordFlow ||
                                        RecordType(record) == kRecordInclude ||
                                        RecordType(record) == kRecordSub)
                      ? record
                      : nullptr) {}
    // The first record after the 12-byte header, or null.
    virtual const unsigned char* GetBody() const;
    int32_t GetCount() const { return m_record == nullptr ? 0 : RecordU16(m_record + 8); }
    int32_t GetKind() const { return m_record == nullptr ? -1 : m_record[10]; }
    bool HasLead() const { return m_record != nullptr && m_record[11] != 0; }
    const unsigned char* GetEnd() const {
        return m_record == nullptr ? nullptr : m_record + RecordSize(m_record);
    }
};

#endif  // SCRIPT_HSCRIPTRECORD_H_
