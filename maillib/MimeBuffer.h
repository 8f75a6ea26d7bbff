// The growable byte buffer of the mail library, and its small text helpers.
//
// Every function of the mail and network library writes its output into a
// MimeBuffer. The buffer owns its storage, grows geometrically, never throws
// (failures leave a code of MailError.h in `error` and return 0), and keeps at
// least one byte free after every successful append so that
// MimeBufferTerminate can always put a NUL behind the content.
#ifndef MAILLIB_MIMEBUFFER_H_
#define MAILLIB_MIMEBUFFER_H_

#include <cstdint>

#include "maillib/MailError.h"

struct MimeBuffer {
    int32_t growStep;     // minimum growth; 0x10000 after Init
    unsigned char* data;  // owned (array new), null while empty
    uint32_t length;      // bytes in use
    uint32_t capacity;    // bytes allocated (Reserve allocates one more than it records)
    int32_t error;        // MailError.h
};

// The grow step after Init and the least SetGrowStep accepts.
constexpr uint32_t kMimeBufferGrowStep = 0x10000;

// data null, length and capacity 0, grow step 0x10000, error 0.
void MimeBufferInit(MimeBuffer* buffer);
// Releases the storage before the structure goes away. The storage pointer is
// reset so that a second Free or a later Append is harmless; length, capacity
// and the other fields are left as they are.
void MimeBufferFree(MimeBuffer* buffer);
// Releases the storage; data null, length, capacity and error 0.
void MimeBufferClear(MimeBuffer* buffer);
// Appends `length` bytes. The buffer grows by the grow step, or by length + 1
// for appends at least as large as the step, and at least by half its
// capacity (a long text is copied a bounded number of times while it grows).
// Returns 1, or 0 with error 1 when
// memory runs out (the old content stays) and error 3 for null data with a
// non-zero length.
int MimeBufferAppend(MimeBuffer* buffer, const void* data, uint32_t length);
// Grow step = step, at least 0x10000.
void MimeBufferSetGrowStep(MimeBuffer* buffer, uint32_t step);
// Makes the capacity at least `size` in one allocation. Returns 0 without an
// error when the capacity is already large enough; 1 after growing; 0 with
// error 1 when memory runs out.
int MimeBufferReserve(MimeBuffer* buffer, uint32_t size);
// Drops the last `count` bytes; error 3 and 0 when fewer are held.
int MimeBufferUnappend(MimeBuffer* buffer, uint32_t count);
// Puts a NUL behind the content (length unchanged). Error 2 without storage,
// error 1 when no byte is free; 0 in both cases.
int MimeBufferTerminate(MimeBuffer* buffer);

// A buffer owned by a scope: initialised on construction, freed on every
// way out.
struct MimeBufferScope {
    MimeBufferScope() { MimeBufferInit(&buffer); }
    ~MimeBufferScope() { MimeBufferFree(&buffer); }
    MimeBufferScope(const MimeBufferScope&) = delete;
    MimeBufferScope& operator=(const MimeBufferScope&) = delete;
    MimeBuffer buffer;
};

// a == b after mapping A-Z to a-z.
bool MimeCharEqualNoCase(unsigned char a, unsigned char b);
// First occurrence of `pattern` in `text`, ASCII case ignored, byte by byte
// (no Shift_JIS awareness). Null when there is none or either text is null.
char* MimeStrCaseStr(const char* text, const char* pattern);
// Compares at most `length` bytes (negative: no limit), ASCII case ignored.
// The first pair that differs, or the end of `a`, gives a[i] - b[i] of the
// bytes as they are; 0 means equal. A null text reads as empty.
int MimeStrCaseCmp(const char* a, const char* b, int32_t length);
// Stores `item` behind the array's `count` entries. The array is null or was
// made by this function: its block holds the next power of two of entries at
// or above the count (at least 4) and moves only when the count reaches one.
// Returns 0 with the array and the count unchanged when memory runs out.
int MimePtrArrayAppend(void*** array, int32_t* count, void* item);

#endif  // MAILLIB_MIMEBUFFER_H_
