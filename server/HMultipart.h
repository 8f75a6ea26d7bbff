#ifndef SERVER_HMULTIPART_H_
#define SERVER_HMULTIPART_H_

// "multipart/form-data" request bodies: plain fields go into the request's
// argument list, uploaded files into temporary files described by the
// HFileItem entries of the request's upload list, where modules find them by
// field name and from where queued file actions move them into the data
// tree when the run commits.
//
// The body is read through a buffer from the request's input descriptor;
// header lines longer than 4095 bytes are cut (the rest of the line is
// skipped), body lines of any length pass through whole. Uploaded file names
// are values only: no part of them reaches a path.

#include <cstdint>

#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"

class HCGIArgs;
class HMultipartReader;

// One uploaded file: the field name (name) and the file's name (value).
class HFileItem : public HProperty {
public:
    HFileItem() = default;
    HFileItem(const HFileItem&) = delete;
    HFileItem& operator=(const HFileItem&) = delete;
    // Removes the temporary file when the item still holds one.
    virtual ~HFileItem();

    // Trims blanks and splits at the first "/" into main type and subtype.
    void SetContentType(const char* text);
    // Reads the part's headers and content from the reader into a new
    // temporary file: 1 more parts follow, 0 the closing boundary came, -1
    // the input ended first (the file is removed). HInvalidArgumentException
    // for an empty boundary, HFileException 6 when the item already holds a
    // file, HFileException for temporary-file errors, HMemoryException when
    // the write buffer cannot be had.
    int32_t ReadFileContent(HMultipartReader& reader, const HString& boundary);
    // Takes an existing regular file as the upload (size from the file
    // system, -1 when unreadable); false when the item holds a file already
    // or there is no regular file at path.
    bool AttachFile(const char* contentType, const char* path);
    // Moves the temporary file onto target (an existing target replaced);
    // the item then forgets it. False without a file or when the move fails.
    bool MoveToFile(const char* target);

    HString contentType;
    HString mainType;
    HString subType;
    int32_t flag = 0;
    int32_t recordedSize = 0;
    HString tempPath;
    int32_t size = 0;
};

// The request's upload list, with the flag of an upload that was cut off.
class HMultiPart : public HNamedItems<HFileItem> {
public:
    // The first item of that name, compared without case (HNamedItems).
    using HNamedItems<HFileItem>::Find;
    // Find with the number as "%d".
    HFileItem* GetItemByNumber(int32_t number);
    // The first item whose value is a string equal to the text (exact).
    HFileItem* FindItemByFileName(const char* fileName);
    // Removes the item from the list and deletes it (its file with it).
    void RemoveItem(HFileItem* item);

    int32_t failedPart = 0;
};

// The request's upload list.
HMultiPart& GetMultiPart();
// Deletes every upload of the list, with the temporary file an upload that
// no module moved away still holds, and clears its flag: the end of every
// run (the server's discardUploads hook) and tests.
void ResetMultiPart();

// A uniquely named 0600 temporary file written through a 512 KiB buffer.
// Destroying one that is still open removes it.
class HUploadTempFile : public HTempFile {
public:
    static constexpr int32_t kBufferSize = 524288;

    HUploadTempFile();
    ~HUploadTempFile() override;

    // HMemoryException when the buffer cannot be had.
    void AllocateBuffer();
    void Write(const void* data, int32_t length) override;
    // Writes out the buffer; fsync when open for writing.
    void Flush() override;
    // Writes out the buffer and closes.
    void Close() override;
    // Writes out the buffer (a failing write raises HFileException).
    void WriteBuffer();

private:
    char* m_buffer = nullptr;
    int32_t m_fill = 0;
};

// The first LF in [text, text + size) that two "-" follow within the range
// (the end of the line before a boundary candidate), or null: what
// memmem(text, size, "\n--", 3) answers.
const char* FindLineBeforeDashes(const char* text, size_t size);

// Reads the request body: a window over the input descriptor that never
// reads past the byte count the request announced. Lines end at LF (not part
// of the line); a line is handed out in pieces of at most 4096 bytes.
class HMultipartReader {
public:
    static constexpr int32_t kLineSize = 4096;

    HMultipartReader(int descriptor, long remaining);
    ~HMultipartReader();
    HMultipartReader(const HMultipartReader&) = delete;
    HMultipartReader& operator=(const HMultipartReader&) = delete;

    // The next piece of the current line, at most kLineSize bytes, valid
    // until the next call. `lineEnd` is set when the piece ends the line
    // (its LF consumed; input that ends without a final LF ends the line
    // too). Null when the input is exhausted.
    const char* NextPiece(int32_t& length, bool& lineEnd);
    // At the start of a line: the buffered whole lines from here up to the
    // first line that begins with "--" (a boundary candidate), LF included,
    // valid until the next call. Null when the current line itself begins
    // with "--" or does not end within the buffered bytes.
    const char* TakeLinesBeforeDashes(int32_t& length);
    // A whole header line cut to kLineSize - 1 bytes (the rest skipped);
    // false when the input is exhausted.
    bool ReadHeaderLine(HString& line);
    // Bytes of the announced body not yet taken from the descriptor.
    long GetRemaining() const { return m_remaining; }
    bool AtEnd();

private:
    bool Fill();

    int m_descriptor;
    long m_remaining;
    char* m_buffer;
    int32_t m_start = 0;
    int32_t m_end = 0;
    bool m_eof = false;
};

// Reads a field's headers and value: 1 more parts follow, 0 the closing
// boundary came, -1 the input ended first (value emptied).
// HInvalidArgumentException for an empty boundary.
int32_t ReadFieldValue(HMultipartReader& reader, const HString& boundary, HString& value);

// Parses a multipart body of `remaining` bytes from the request's input
// descriptor (HServerContext::GetInputDescriptor) into the argument list and
// the upload list. The boundary is "--" and the content type's parameter.
void ParseMultipart(HMultiPart& list, HCGIArgs& args, long remaining, const HString& boundary);
// The same reading from an explicit descriptor.
void ParseMultipartFrom(int descriptor, HMultiPart& list, HCGIArgs& args, long remaining,
                        const HString& boundary);

// Registers the multipart reader, the cut-upload answer and the discarding
// of the uploads as the server's hooks.
void RegisterMultipartHooks();

#endif  // SERVER_HMULTIPART_H_
