/*
 * Moves raw bytes and counted texts between an HFile and memory. The reader builds on one loop
 * that either fills its destination or throws, so callers need no check for short reads; the
 * writer emits the same length-first layout.
 */
#include "odb/HDatabaseBuffer.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HString.h"
#include "odb/HDatabaseException.h"

void HReadExact(HFile& file, void* destination, int32_t n) {
    uint8_t* p = static_cast<uint8_t*>(destination);
    int32_t done = 0;
    while (done < n) {
        // Read may deliver fewer bytes than asked, so the loop continues behind what has arrived;
        // 0 or less before n bytes raises the exception, with the destination partly filled.
        int32_t got = file.Read(p + done, n - done);
        if (got <= 0) throw HFileException(__FILE__, __LINE__, HFileException::endOfFile);
        done += got;
    }
}

void HReadCountedString(HFile& file, HBaseString& out) {
    uint8_t raw[4];
    HReadExact(file, raw, 4);
    // Built from unsigned bytes, so the order is independent of the machine: 05 01 00 00 gives
    // 261.
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(raw[0]) |
                                     static_cast<uint32_t>(raw[1]) << 8 |
                                     static_cast<uint32_t>(raw[2]) << 16 |
                                     static_cast<uint32_t>(raw[3]) << 24);
    if (n < 0) throw HDatabaseException(__FILE__, __LINE__, HFileException::invalidFile);
    // Refused before any memory is reserved: a damaged length must not make
    // the reader claim gigabytes for a text the file cannot hold.
    if (n > HDatabaseBuffer::kMaxStoredSize) throw HToolsException(__FILE__, __LINE__, 5);
    if (n == 0) {
        out.SetLength(0);
        return;
    }
    HStringData* block = out.Reserve(n + 1, false, false);
    HReadExact(file, block->Text(), n);
    // Set only after the bytes arrived in full.
    out.SetLength(n);
}

void HWriteCountedString(HFile& file, const char* text, int32_t length) {
    // Tested before the negative length, so strlen never sees a null pointer.
    if (text == nullptr) length = 0;
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    const uint8_t raw[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length >> 16),
                            static_cast<uint8_t>(length >> 24)};
    file.Write(raw, 4);
    if (length >= 1) file.Write(text, length);
}

void HWriteCountedString(HFile& file, const HBaseString& text) {
    HWriteCountedString(file, text.GetText(), text.GetLength());
}
