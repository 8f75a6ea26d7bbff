// Character-set conversion of Shift_JIS text: JIS (ISO-2022-JP) and EUC-JP to Shift_JIS, and
// JIS to EUC-JP, in place, folding of the duplicate codes of code page 932, and Shift_JIS <-> UTF-8.
// All functions work on NUL-terminated byte text and never read past the NUL; failures are
// results, nothing here throws except through the string type (pool exhaustion).
#ifndef VESKTOOLS_HCHARSET_H_
#define VESKTOOLS_HCHARSET_H_

class HString;

// Detection results of HDetectJapaneseCode.
enum HJapaneseCode {
    kJapaneseCodeNone = 0,  // no byte decided the encoding
    kJapaneseCodeSjis = 1,
    kJapaneseCodeJis = 2,
    kJapaneseCodeEuc = 3,
};

// Modes of HConvertUtf8ToSjis for a character Shift_JIS cannot hold.
enum HUtf8ToSjisMode {
    kUtf8ToSjisQuestionMark = 0,  // '?'
    kUtf8ToSjisCharRef = 1,       // "&#x%X;" of the code point
    kUtf8ToSjisGeta = 2,          // the geta mark 0x81AC
    kUtf8ToSjisRaw = 3,           // the character's UTF-8 bytes unchanged
};

// 0 nothing decided, 1 Shift_JIS, 2 JIS, 3 EUC-JP. A null text gives 0.
int HDetectJapaneseCode(const char* text);

// Converts one JIS X 0208 code pair in place to its Shift_JIS code (byte arithmetic).
void HJisPairToSjis(unsigned char& b1, unsigned char& b2);
void HJisPairToSjis(char& b1, char& b2);
inline void HJisPairToSjis(unsigned char* b1, unsigned char* b2) { HJisPairToSjis(*b1, *b2); }
inline void HJisPairToSjis(char* b1, char* b2) { HJisPairToSjis(*b1, *b2); }
// Subtracts 0x80 from both bytes, then HJisPairToSjis.
void HEucPairToSjis(unsigned char& b1, unsigned char& b2);
void HEucPairToSjis(char& b1, char& b2);
inline void HEucPairToSjis(unsigned char* b1, unsigned char* b2) { HEucPairToSjis(*b1, *b2); }
inline void HEucPairToSjis(char* b1, char* b2) { HEucPairToSjis(*b1, *b2); }

// Convert in place (len -1 = up to the NUL; otherwise at most len input bytes are read) and
// return the new length; the result is NUL-terminated and never longer than the input.
int HConvertJisToSjis(char* text, int len);
int HConvertEucToSjis(char* text, int len);
// ISO-2022-JP -> EUC-JP in place, with the escape handling of HConvertJisToSjis: every
// double-byte pair gets its high bits set, single-byte text is copied.
int HConvertJisToEuc(char* text, int len);

// Detects the encoding and converts in place: JIS and EUC-JP are converted to Shift_JIS, then
// every result (also text detected as Shift_JIS) has its duplicate codes folded; text detected
// as 0 is left alone. Returns the text's new length (0 for a null text).
int HConvertToSjis(char* text);

// In place, every double-byte character that has a duplicate in code page 932 becomes the code
// the Unicode -> Shift_JIS table gives for it. The length never changes.
void HSjisNormalizeDuplicates(char* text);

// Writes the UTF-8 form of codePoint and a NUL to out (at least 5 bytes); returns the byte
// count, 0 (nothing but the NUL written) above 0x10FFFF.
int HUtf8Encode(unsigned int codePoint, char* out);
inline int HUtf8Encode(unsigned int codePoint, unsigned char* out) {
    return HUtf8Encode(codePoint, reinterpret_cast<char*>(out));
}

// Decodes the character at text. Returns its code point and its byte length in *outLen, or -1
// for a malformed sequence: a bad start byte, a missing continuation byte (also a NUL), an
// overlong form, a surrogate or a code point above 0x10FFFF. A null text gives -1 and length 0.
// Overlong forms are refused so that no sequence ever decodes to an ASCII byte such as '<'.
int HUtf8Decode(const char* text, int* outLen);
inline int HUtf8Decode(const char* text, int& outLen) { return HUtf8Decode(text, &outLen); }

// Shift_JIS -> UTF-8 up to the text's NUL (len only sizes out). 1 on success; 0 with out
// emptied when a character has no mapping or a lead byte is followed by the NUL. A null text
// gives 1 and an empty out.
int HConvertSjisToUtf8(const char* text, int len, HString& out);

// UTF-8 -> Shift_JIS over at most len bytes (after a leading byte-order mark, which is
// skipped). Returns 1 when every character mapped, else 0; a null or empty text, len 0, a
// malformed sequence, or with mode 0 a code point outside the table's ranges empties out and
// gives 0. Other unmapped characters are replaced as the mode says (outside 0-3 counts as 0).
int HConvertUtf8ToSjis(const char* text, int len, HString& out, int mode);

// Writes every character of a UTF-8 text (ASCII included) as "&#x%X;" of its code point,
// skipping a leading byte-order mark. 1, or 0 with out emptied at the first malformed sequence.
int HConvertUtf8ToCharRefs(const char* text, int len, HString& out);

#endif  // VESKTOOLS_HCHARSET_H_
