// Comma-separated files with quoted fields. HCSVReader reads records forwards or backwards
// from any byte position (the system log pages through its files that way, newest first);
// HCSVWriter writes them, each record ended by CR LF. Fields are byte strings (Shift_JIS),
// never converted. The reader accepts CR LF, LF or a lone CR as a record end.
#ifndef VESKTOOLS_HCSVREADER_H_
#define VESKTOOLS_HCSVREADER_H_

#include <cstdint>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HInputIterator.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

// Most fields one record read returns; the rest of a longer line is not part of that record.
inline constexpr int kCSVMaxFields = 10240;

// Reads records of a file through a byte iterator. The reader's position is its iterator's.
class HCSVReader {
public:
    HCSVReader() {}
    // As Open; throws HFileException with the cause Open reported.
    HCSVReader(const char* path, uint32_t flags);
    virtual ~HCSVReader();
    HCSVReader(const HCSVReader&) = delete;
    HCSVReader& operator=(const HCSVReader&) = delete;

    // Close, then open the file; on success the iterator stands at its start.
    bool Open(const char* path, uint32_t flags, HFileException* err = nullptr);
    void Close();
    // Moves the file (from 0 begin, 1 current, other end) and attaches the iterator there;
    // returns the new position, 0 when not open.
    int32_t Seek(int32_t offset, int from);
    int32_t GetPosition() const { return m_iterator.GetPosition(); }

    HFile& GetFile() { return m_file; }
    HFileIterator& GetIterator() { return m_iterator; }

    // Reads the record at the iterator (forwards) or the one before it (backwards) into
    // fields (null = skip the record). A position inside a record first moves to a record
    // boundary: forwards to the next record, backwards to the record before the current one.
    // false at the end (start) of the input, or for a malformed field; the fields read
    // before it stay in the list. Any byte iterator will do; callers pass GetIterator().
    static bool ReadRecord(HInputIterator& it, HStringList* fields);
    static bool ReadPrevRecord(HInputIterator& it, HStringList* fields);
    // The same on the reader's own iterator.
    bool ReadRecord(HStringList* fields) { return ReadRecord(m_iterator, fields); }
    bool ReadPrevRecord(HStringList* fields) { return ReadPrevRecord(m_iterator, fields); }

    // One field: -1 malformed or no input, 0 the field ended at a ',' (or at the edge of the
    // input), 1 the field ended the record. Forwards the iterator stands on the terminator of
    // the previous field (or at the start); backwards on the byte after the field.
    static int ReadField(HInputIterator& it, HString* out);
    static int ReadFieldBackward(HInputIterator& it, HString* out);

private:
    // ReadField with the start decided by the caller: atStart reads the field at the
    // iterator, otherwise the terminator under the iterator is stepped over first.
    static int ReadFieldAt(HInputIterator& it, HString* out, bool atStart);

    HFile m_file;
    HFileIterator m_iterator;
};

// Writes records to a file, quoting every non-empty field.
class HCSVWriter {
public:
    HCSVWriter() {}
    // As Open; throws HFileException with the cause Open reported.
    HCSVWriter(const char* path, uint32_t flags);
    virtual ~HCSVWriter();
    HCSVWriter(const HCSVWriter&) = delete;
    HCSVWriter& operator=(const HCSVWriter&) = delete;

    bool Open(const char* path, uint32_t flags, HFileException* err = nullptr);
    void Close();
    HFile& GetFile() { return m_file; }

    // Starts a record field by field.
    void BeginLine();
    // Writes "," before every field but the first, then the quoted value (nothing for an
    // empty value).
    void WriteField(const HString& value);
    // Ends a begun record with CR LF; with sync also forces it to disk.
    void EndLine(bool sync);
    // Writes a whole record: the fields quoted, "," between them, then CR LF.
    void WriteRecord(HStringList& fields);

    // An empty string stays empty; otherwise every '"' is doubled and the text is put in
    // double quotes.
    static void Quote(HString& s);

private:
    HFile m_file;
    int32_t m_lineOpen = 0;
    int32_t m_fieldCount = 0;
    HString m_scratch;
};

#endif  // VESKTOOLS_HCSVREADER_H_
