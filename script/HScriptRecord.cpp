/*
 * Writes string and operand records to a compiled template and reads a string's text back from a
 * loaded image. An operand record is its own header followed by a string record, so its writer
 * ends by handing the word to the string writer. The reader checks type, size and length field
 * against the bytes at hand before it answers a pointer into the image.
 */
#include "script/HScriptRecord.h"

#include "VESKTools/HFile.h"

const char* RecordStringText(const unsigned char* record, const unsigned char* end) {
    if (record == nullptr || end - record < kStringRecordHeaderSize + 1) return "";
    const int32_t size = RecordSize(record);
    if (RecordType(record) != kRecordString || size < kStringRecordHeaderSize + 1 ||
        size > end - record) {
        return "";
    }
    const int32_t lengthField = RecordI32(record + 8);
    if (lengthField < 1 || lengthField > size - kStringRecordHeaderSize) return "";
    const unsigned char* text = record + kStringRecordHeaderSize;
    // With a NUL as the last counted byte, a walk over the text stops inside the record.
    if (text[lengthField - 1] != '\0') return "";
    return reinterpret_cast<const char*>(text);
}

bool WriteStringRecord(HFile* file, const char* text, int32_t length) {
    if (file == nullptr) return false;
    if (text == nullptr) text = "";
    if (length < 1) length = static_cast<int32_t>(std::strlen(text));
    const int32_t size = length + kStringRecordHeaderSize + 1;
    // The outer remainder turns 4 into 0 for an aligned size: "abc" gives size 16 and padding 0,
    // "ab" gives 15 and 1.
    const int32_t padding = (4 - size % 4) % 4;
    unsigned char header[kStringRecordHeaderSize];
    const uint16_t type = kRecordString;
    const uint16_t pad = static_cast<uint16_t>(padding);
    const int32_t lengthField = length + 1;
    std::memcpy(header, &size, 4);
    std::memcpy(header + 4, &type, 2);
    std::memcpy(header + 6, &pad, 2);
    std::memcpy(header + 8, &lengthField, 4);
    file->Write(header, sizeof header);
    // The text and its NUL are written apart, so a text that is not
    // NUL-terminated at length is never read past its end.
    if (length > 0) file->Write(text, length);
    file->Write("", 1);
    static const unsigned char kZeros[4] = {0, 0, 0, 0};
    if (padding > 0) file->Write(kZeros, padding);
    return true;
}

bool WriteOperandRecord(HFile* file, const char* text, int32_t length, int32_t kind) {
    if (file == nullptr) return false;
    if (text == nullptr) text = "";
    if (length < 1) length = static_cast<int32_t>(std::strlen(text));
    const int32_t stringSize = length + kStringRecordHeaderSize + 1;
    // Counts the string's padding too, because the operand's own padding field stays 0 and
    // RecordNext must still land behind it: "ab" gives 12 + 15 + 1 = 28.
    const int32_t size = kOperandRecordHeaderSize + stringSize + (4 - stringSize % 4) % 4;
    unsigned char header[kOperandRecordHeaderSize] = {};
    const uint16_t type = kRecordOperand;
    std::memcpy(header, &size, 4);
    std::memcpy(header + 4, &type, 2);
    header[10] = static_cast<unsigned char>(kind);
    file->Write(header, sizeof header);
    return WriteStringRecord(file, text, length);
}
