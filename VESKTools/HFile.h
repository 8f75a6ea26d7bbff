#ifndef VESKTOOLS_HFILE_H_
#define VESKTOOLS_HFILE_H_

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "VESKTools/HException.h"
#include "VESKTools/HInputIterator.h"
#include "VESKTools/HString.h"

// A file opened on a POSIX descriptor with an absolute path. The share bits of
// the open take a non-blocking whole-file lock that other processes (and other
// opens in this process) respect; it lasts until the descriptor closes and is
// not dropped when another descriptor of the same file is closed. Failures
// raise HFileException with a file error code; opens answer false instead and
// fill in err. The object owns its descriptor.
class HFile {
public:
    enum : uint32_t {
        ModeRead = 0x0001,
        ModeWrite = 0x0002,
        ShareExclusive = 0x0010,  // whole-file write lock
        ShareDenyWrite = 0x0020,  // whole-file read lock
        ShareDenyRead = 0x0030,   // whole-file write lock
        ShareDenyNone = 0x0040,   // no lock
        ModeCreate = 0x1000,      // create; truncate unless ModeNoTruncate
        ModeNoTruncate = 0x2000,
        TypeText = 0x4000,    // accepted, no effect
        TypeBinary = 0x8000,  // accepted, no effect
        ModeDeleteOnOpen = 0x10000,  // remove the name right after opening
        ModeCreateNew = 0x20000,     // with ModeCreate: fail when it exists
        ModeAppend = 0x40000,
        ModePrivate = 0x80000,  // with ModeCreate: a new file is 0600
    };
    // The descriptor of a file that is not open.
    static constexpr int32_t hFileNull = -1;
    // GetLockType's answer for "no lock".
    static constexpr int32_t NoLock = 2;

    HFile();
    virtual ~HFile();
    HFile(const HFile&) = delete;
    HFile& operator=(const HFile&) = delete;

    // Already open: false with cause 0 (the open file is kept).
    virtual bool Open(const char* path, uint32_t flags, HFileException* err = nullptr);
    virtual void Close();
    // A new HFile on a duplicate descriptor (same lock); the caller owns it.
    virtual HFile* Duplicate() const;
    virtual bool IsOpen() const;

    // One read; the byte count, 0 at the end of the file.
    virtual int32_t Read(void* buffer, int32_t size);
    // Typed reads: asStored keeps the bytes' order (little-endian); false
    // reverses it (big-endian data). Missing bytes at the end read as 0.
    virtual uint16_t ReadWord(bool asStored = true);
    virtual uint32_t ReadDWord(bool asStored = true);
    virtual int32_t ReadInt(bool asStored = true);
    virtual double ReadDouble(bool asStored = true);
    // Writes every byte (retrying short writes); raises on failure.
    virtual void Write(const void* data, int32_t length);
    virtual void WriteWord(uint16_t value, bool asStored = true);
    virtual void WriteDWord(uint32_t value, bool asStored = true);
    virtual void WriteInt(int32_t value, bool asStored = true);
    virtual void WriteDouble(double value, bool asStored = true);
    // Positioned forms, the file position left alone. ReadAt reads until
    // size bytes or the end of the file and answers the count; WriteAt
    // writes every byte at offset or raises, also on a file opened for
    // appending. Both see and keep the bytes earlier writes left in a
    // subclass's buffer.
    virtual int32_t ReadAt(int32_t offset, void* buffer, int32_t size);
    virtual void WriteAt(int32_t offset, const void* data, int32_t length);
    // fsync when open with write access; nothing otherwise.
    virtual void Flush();
    // from: 0 begin, 1 current, other end. Answers the new position.
    virtual int32_t Seek(int32_t offset, int32_t from);
    virtual void SeekToBegin();
    virtual int32_t SeekToEnd();
    virtual int32_t GetLength() const;
    virtual void SetLength(int32_t length);
    virtual int32_t GetPosition() const;
    virtual HString& GetFilePath();
    virtual const HString& GetFilePath() const;
    virtual bool GetFileName(HString& out) const;
    virtual bool GetFileTitle(HString& out) const;
    // time 0 = now. False when not open or when the change fails.
    virtual bool SetFileTime(time_t time);
    // Non-blocking lock of length bytes from offset (0 = to the end and
    // beyond); raises HFileException lockViolation when refused. Leaves the
    // position at offset. Nothing when not open.
    virtual void LockRange(int32_t offset, int32_t length);
    virtual void UnlockRange(int32_t offset, int32_t length);
    // The open(2) flags, the lock type (F_RDLCK, F_WRLCK or NoLock) and the
    // permission bits (before 044 is added) of the mode bits.
    virtual int32_t GetOpenFlags(uint32_t flags) const;
    virtual int32_t GetLockType(uint32_t flags) const;
    virtual int32_t GetCreateMode(uint32_t flags) const;
    virtual bool OpenFile(const char* path, uint32_t flags, HFileException* err);

    // Copies the whole file to targetPath (created or truncated); the
    // position is kept. False when failIfExists and the target exists, when
    // this file is not open or when the target cannot be opened.
    bool CopyTo(const char* targetPath, bool failIfExists);

    int32_t GetDescriptor() const { return m_descriptor; }
    uint32_t GetFlags() const { return m_openFlags; }

protected:
    // Raises invalidFile when not open.
    void CheckOpen() const;

    int32_t m_descriptor;
    uint32_t m_openFlags;
    HString m_path;
};

// A C stdio stream on the file's descriptor, for line-oriented text.
class HStdioFile : public HFile {
public:
    HStdioFile();
    ~HStdioFile() override;

    bool Open(const char* path, uint32_t flags, HFileException* err = nullptr) override;
    void Close() override;
    bool IsOpen() const override;
    int32_t Read(void* buffer, int32_t size) override;
    // Raises when fewer bytes than length were written.
    void Write(const void* data, int32_t length) override;
    // The stream's buffer goes to the file first, so the positioned bytes
    // are neither missing from a read nor overwritten by a later flush.
    int32_t ReadAt(int32_t offset, void* buffer, int32_t size) override;
    void WriteAt(int32_t offset, const void* data, int32_t length) override;
    // fflush only.
    void Flush() override;
    int32_t Seek(int32_t offset, int32_t from) override;
    // Both count the bytes the stream still buffers.
    int32_t GetLength() const override;
    int32_t GetPosition() const override;
    void SetLength(int32_t length) override;

    // A stream on an existing descriptor (the path stays empty).
    bool Attach(int32_t descriptor, uint32_t flags, HFileException* err = nullptr);
    // fgets; null at the end. Without keepNewline a final "\n" (and a "\r"
    // before it) is removed.
    char* ReadLine(char* buffer, int32_t size, bool keepNewline);
    // One whole line of any length; false only when the end came first.
    // Without keepNewline the line end ("\n" or "\r\n") is removed; with it a
    // "\r\n" becomes "\n".
    bool ReadString(HString& line, bool keepNewline = false);
    void WriteString(const char* text, int32_t length = -1);
    void WriteString(const HString& text);
    // The fdopen mode text of the flags ("r", "w", "w+", "a", "a+").
    static void GetModeString(uint32_t flags, char out[3]);

    FILE* GetStream() const { return m_stream; }

private:
    FILE* m_stream;
};

// A new, uniquely named file in a directory, created 0600. It is not
// removed on close; open with ModeDeleteOnOpen to leave no trace.
class HTempFile : public HFile {
public:
    // directory instead of a path: the name is generated inside it.
    bool Open(const char* directory, uint32_t flags, HFileException* err = nullptr) override;
};

// Walks an open file byte by byte in both directions through a 4095-byte
// window. 0xFF doubles as the mark for "no byte". The file is not owned;
// while attached the iterator expects the file's position to stay at the
// end of its window.
class HFileIterator : public HInputIterator {
public:
    static constexpr int32_t WindowSize = 4095;
    static constexpr unsigned char NoByte = 0xFF;

    HFileIterator();
    ~HFileIterator() override;

    bool IsValid() const override;
    bool AtBegin() const override;
    bool AtEnd() const override;
    int32_t GetPosition() const override;
    int32_t GetLength() const override;
    unsigned char PeekPrev() const override;
    unsigned char PeekNext() const override;
    HInputIterator& Next() override;
    HInputIterator& Prev() override;
    unsigned char Get() const override;

    // Attaches at the file's position (at its end when the file is
    // positioned there); null detaches.
    void Attach(HFile* file);
    // One step forward / back; the new current byte or 0xFF. Detached: raises
    // invalidFile; a step back that reads nothing raises badSeek.
    unsigned char Advance();
    unsigned char Retreat();
    int32_t Distance(const HFileIterator& other) const;
    void Assign(const HFileIterator& other);
    // The window's bytes from the position to its end (none unless a byte
    // of the window is at the position), for a reader that scans them in
    // place; StepInWindow(n) then moves n of them on (n less than their
    // count), as n steps forward would.
    std::string_view BytesInWindow() const;
    void StepInWindow(int32_t n) { m_index += n; }
    // The same backwards: the window's bytes from its start up to and with
    // the position, for a reader that scans them from their end;
    // StepBackInWindow(n) then moves n of them back (n less than their
    // count), as n steps back would.
    std::string_view BytesBackInWindow() const;
    void StepBackInWindow(int32_t n) { m_index -= n; }

private:
    void CheckAttached() const;
    // Reads up to WindowSize bytes at the file's position into the window.
    void Load(int32_t count);
    unsigned char ReadByteAt(int32_t offset) const;

    HFile* m_file;
    int32_t m_length;
    int32_t m_offset;
    int32_t m_index;
    HString m_window;
};

#endif  // VESKTOOLS_HFILE_H_
