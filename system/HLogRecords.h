#ifndef SYSTEM_HLOGRECORDS_H_
#define SYSTEM_HLOGRECORDS_H_

// The system log as the administration pages see it: one day's entries read
// newest first a page at a time (HLogRecordList), a single entry
// (HLogRecord), thin functions over the logger's settings and files, and the
// change texts that modules write into log entries.

#include <cstdint>
#include <memory>

#include "VESKTools/HDate.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"

class HCSVReader;
class HMessageCatalog;

// --- Records. -------------------------------------------------------------------

// One entry of the log: the fields of its line, then the date's value text
// ("da.Y.M.D") and a file position. A template reads it as a vector of
// string values or by "GetColumn" (index).
class HLogRecord : public HObject, public HVector, public HVectorIterator {
public:
    HLogRecord() = default;
    ~HLogRecord() override;
    HLogRecord(const HLogRecord&) = delete;
    HLogRecord& operator=(const HLogRecord&) = delete;

    // 3 answers the vector interface; anything else null.
    void* QueryType(int32_t type) override;
    // "GetColumn" (ASCII case ignored) with a 0-based index: that column as a
    // string value; the empty value without an index or for one outside the
    // columns, and for any other name.
    const HValue& Invoke(const char* name, HVector* args) override;

    int32_t GetCount() override;
    bool IsEmpty() override;
    HVectorIterator* GetIterator() override;
    bool HasNext() override;
    // The next column as a string value; the empty value after the last.
    const HValue& GetNext() override;

    HStringList& GetColumns() { return m_columns; }

private:
    HStringList m_columns;
    HPosition m_position = nullptr;
};

// One day's log a page at a time, newest entry first. "Date", "Head" (the
// file position a page starts from; -1 the file's end), "Rows" (entries per
// page, negative: no limit) are set by the page; iterating yields the
// entries; "Last" is then the head of the next older page (0 when the page
// reached the day's first entry, -1 when reading failed) and "Prev" the head
// of the newer one (-1 when there is none). "GetRecord" (date, position)
// reads a single entry.
class HLogRecordList : public HObject, public HCollection, public HIterator {
public:
    HLogRecordList();
    ~HLogRecordList() override;
    HLogRecordList(const HLogRecordList&) = delete;
    HLogRecordList& operator=(const HLogRecordList&) = delete;

    // 5 answers the collection interface; anything else null.
    void* QueryType(int32_t type) override;
    // "Date", "Head", "Rows", "Prev", "Last" (ASCII case ignored).
    const HValue& GetValue(const char* name) override;
    // "Date" (a date, date-time or time stamp's local date; anything else
    // unsets it), "Head", "Rows" (integers).
    void SetValue(const char* name, const HValue& value) override;
    // "GetRecord" (date, position): the entry as an object value, holding no
    // object when nothing could be read; the empty value with fewer
    // arguments or another name.
    const HValue& Invoke(const char* name, HVector* args) override;

    // Starts a page at head.
    HIterator* GetIterator() override;
    int32_t HasNext() override;
    HObject* GetNext() override;

    const HDate& GetDate() const { return m_date; }
    void SetDate(const HDate& date) { m_date = date; }
    int32_t GetHead() const { return m_head; }
    void SetHead(int32_t head) { m_head = head; }
    int32_t GetRows() const { return m_rows; }
    void SetRows(int32_t rows) { m_rows = rows; }
    int32_t GetPosition() const { return m_position; }
    HLogRecord& GetFoundRecord() { return m_found; }

private:
    // The logger's ReadRecord (the entry that ends at position, into the
    // columns; where it begins, or -1), reading on through the open file
    // when the position is where the previous entry began, so that paging
    // opens the day's file once instead of once per entry.
    int32_t ReadPrevious(int32_t position, HStringList& columns);
    void ClosePage();

    int32_t m_head = 1;
    int32_t m_position = -1;
    int32_t m_rows = 20;
    int32_t m_count = 0;
    HLogRecord m_current;
    HLogRecord m_found;
    HDate m_date;
    // The day's file while entries are read (closed at the day's first
    // entry and on failure), the day it belongs to and that day's value
    // text.
    std::unique_ptr<HCSVReader> m_reader;
    HDate m_readerDate;
    HString m_readerDateText;
};

// Reads the entry of the list's day file that ends at position into the
// list's found record, with the date text and the position where the entry
// begins as its last two columns; null when nothing could be read.
HLogRecord* ReadLogRecordAt(HLogRecordList* list, const HDate& date, int32_t position);

// --- The logger's settings and files for the pages. ------------------------------

bool GetLogStoreLimit(HString& out);
bool SetLogStoreLimit(const char* limit);
bool IsLogEventEnabled(const char* category, const char* event);
bool SetLogEventEnabled(const char* category, const char* event, bool enabled);
// Removes the daily files of the days before date; always 1.
int32_t PurgeLogBefore(const HDate& date);
// Sends the daily files of the range to the output; true when the logger
// did.
bool SendLogFilesBetween(const HDate& from, const HDate& to);

// --- Change texts. -------------------------------------------------------------

// Compares the object's current value of `name` (as text) with newText and
// appends one piece to out, the label being the catalogue text of `name` in
// `section` (looked up with fall back):
//   both set and different:  "(label)[current]new"
//   current set, new empty:  "(label)[current]"
//   current empty, new set:  "(label)new"
// Nothing when both are empty or equal (byte comparison). A null newText
// reads as empty. True when something was appended.
bool AppendChangeText(HObject* object, const char* name, const char* newText,
                      HMessageCatalog* section, HString& out);

#endif  // SYSTEM_HLOGRECORDS_H_
