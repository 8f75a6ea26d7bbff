#ifndef QORINOBJECT_NOTIFY_HALERTDATA_H_
#define QORINOBJECT_NOTIFY_HALERTDATA_H_

// Alert records: the in-memory form of one alert file. Writers fill an
// internal record and hand it to WriteAlertFile (HAlertWriters.h); the alert
// import reads each file back into a record, which the modules' handlers and
// the private alert store then read. A record keeps the file's lines as they
// are (line 1 of the file at index 0) and parses the fixed lines into typed
// fields. Records are plain values owned by their caller; they are not
// HObjects.
//
// Lines of the three file kinds (numbered from 1, as in the files):
//   internal (kind 1)   1 action word, 2 application, 3 database type,
//                       4 database key, 5 OID, 6 creator ID, 7 creator,
//                       8 creation time, 9 modifier ID, 10 modifier,
//                       11 modification time, 12 subject, 13 data,
//                       14 file count, 15 delay, 16 URL, 17.. extra lines
//   "notify_add" (3)    1 "notify_add", 2 unique ID, 3 application, 4 type,
//                       5 delay, 6 subject, 7 data, 8 creator, 9 time, 10 URL
//   "notify_del" (4)    1 "notify_del", 2 unique ID, 3 application, 4 time
// The database application counts the same lines from 0 and calls line 1
// (index 0) the source mark.

#include <cstdint>

#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HAlertData {
public:
    // Kinds answered by GetKind.
    static constexpr int32_t kKindBase = 0;
    static constexpr int32_t kKindInternal = 1;
    static constexpr int32_t kKindExternalAdd = 3;
    static constexpr int32_t kKindExternalDelete = 4;

    // Stored records are outside input: Read keeps at most this many lines
    // and this many bytes of each line, so that a damaged or foreign file in
    // an alert directory cannot make the import hold it whole in memory.
    static constexpr int32_t kMaxLines = 1000;
    static constexpr int32_t kMaxLineBytes = 65536;

    HAlertData();
    virtual ~HAlertData();
    HAlertData(const HAlertData&) = delete;
    HAlertData& operator=(const HAlertData&) = delete;

    // Clears the record (the derived fields too), then reads every line of
    // the file at path, without its line end ("\n" or "\r\n"), into lines,
    // and keeps the path and the file's modification time. False, with the
    // record cleared, when the file cannot be opened or its status read.
    // Never raises for a bad file. The derived classes parse after a
    // successful read.
    virtual bool Read(const char* path);
    // Assigns the lines to the typed fields; answers 1.
    virtual int32_t Parse();
    int32_t GetKind() const { return m_kind; }
    // Base: time not 0. Derived: enough lines for the kind and time not 0.
    virtual bool IsValid();
    // A copy of the line at index (0 is line 1 of the file); empty text
    // when there is none.
    virtual HString GetLine(int32_t index);
    // Empties the common fields (the kind stays).
    virtual void Clear();

    // For a record read from a file every line read; for a record handed to
    // WriteAlertFile only its extra lines (written as lines 17 and on).
    HStringList lines;
    HString action;
    // The OID text of an internal record; the unique ID of an external one.
    HString id;
    HString application;
    int32_t time = 0;
    int32_t modifiedTime = 0;
    HString url;
    // Carried in memory only; no file holds it.
    HString suffix;
    HString path;
    int32_t fileTime = 0;

protected:
    explicit HAlertData(int32_t kind) : m_kind(kind) {}
    // The line at index, or null.
    const HString* LineAt(int32_t index) const;

private:
    int32_t m_kind = kKindBase;
};

// An alert of the modules of this system (kind 1). A record read from a file
// holds its database type and key as string values with the line's text
// ("da.2008.1.31" stays a string); a writer may put any value in them, and
// the file gets their text forms.
class HInternalAlertData : public HAlertData {
public:
    HInternalAlertData();
    ~HInternalAlertData() override;

    bool Read(const char* path) override;
    // Lines 1-16; numbers as decimal (text that is no number gives 0).
    int32_t Parse() override;
    // More than 15 lines and time not 0.
    bool IsValid() override;
    void Clear() override;

    HValue dbType;
    HValue dbKey;
    int32_t creatorID = 0;
    HString creator;
    int32_t modifierID = 0;
    HString modifier;
    HString subject;
    HString data;
    int32_t fileCount = 0;
    int32_t delay = 0;
};

// A notice that another application added ("notify_add" file, kind 3).
class HExternalAddAlertData : public HAlertData {
public:
    HExternalAddAlertData();
    ~HExternalAddAlertData() override;

    bool Read(const char* path) override;
    // Lines 1-10; the arrival time becomes the current time of the run.
    int32_t Parse() override;
    // More than 9 lines and time not 0.
    bool IsValid() override;
    void Clear() override;

    int32_t type = 0;
    int32_t delay = 0;
    HString subject;
    HString data;
    HString creator;
    int32_t arrivalTime = 0;
};

// A notice that another application withdrew ("notify_del" file, kind 4).
class HExternalDeleteAlertData : public HAlertData {
public:
    HExternalDeleteAlertData();
    ~HExternalDeleteAlertData() override;

    bool Read(const char* path) override;
    // Lines 1-4.
    int32_t Parse() override;
    // More than 3 lines and time not 0.
    bool IsValid() override;
};

#endif  // QORINOBJECT_NOTIFY_HALERTDATA_H_
