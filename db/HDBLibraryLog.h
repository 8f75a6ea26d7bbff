#ifndef DB_HDBLIBRARYLOG_H_
#define DB_HDBLIBRARYLOG_H_

// The daily operation log of a user-defined database. The inner's child
// "Log" (HDBLibraryLogConf) switches which operations are logged; a writer
// of the family below is built on the stack after an operation, and its
// Write appends one line to the day's file
// "<file directory>/DB/logs/<DID>/logYYYYMMDD.csv" (request date).
//
// Line layout: eight fields, each in double quotes, separated by ",",
// ended by one LF, no header, Shift_JIS: date "YYYY/MM/DD", time
// "hh:mm:ss", client address, account, user name, operation title, target,
// detail. Inside a field a double quote is doubled and CR and LF become
// blanks, so that no text of a user (names, search texts, record values)
// can break a field or forge a line; a line without such bytes is the
// same as before.

#include <cstdint>
#include <functional>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "odb/HTarget.h"

class HStdioFile;

// The log switches of one database (stored "DBLibraryLogConf"): integers
// "AddRecord", "EditRecord", "DeleteRecord" (also the removal of all
// records), "AddRecordComment", "DeleteRecordComment", "ReLookup" (absent
// reads 0: not logged) and the text "Extend", the template of the record
// values. The switches "RecordList", "RecordView", "Totaling", "Replace",
// "FileIO", "MailRecord", "RecordCopy", "LibraryAdmin" and "FileDownload"
// are stored for the settings page and read by no operation.
class HDBLibraryLogConf : public HTarget {
public:
    explicit HDBLibraryLogConf(HDatabase* database) : HTarget(database) {}
    ~HDBLibraryLogConf() override;
    const char* GetClassName() override;
};

// The inner's "Log" when its stored class is "DBLibraryLogConf" (ASCII
// case ignored), else null.
HObject* FindDBLibraryLogConf(HObject* inner);
HObject* FindDBLibraryLogConfByID(uint32_t did);
// The inner's "Log", made as "DBLibraryLogConf" when missing.
HObject* GetOrCreateDBLibraryLogConf(HObject* inner);
HObject* GetOrCreateDBLibraryLogConfByID(uint32_t did);

// One log line in the making; lives for one operation. The label texts
// build into the writer's label buffer and answer it (valid until the next
// label call); the date and time texts are the request time's, formatted
// once per process.
class HDBLibraryLogWriter {
public:
    explicit HDBLibraryLogWriter(uint32_t did);
    HDBLibraryLogWriter(const HDBLibraryLogWriter&) = delete;
    HDBLibraryLogWriter& operator=(const HDBLibraryLogWriter&) = delete;
    virtual ~HDBLibraryLogWriter();

    // 1 when the line was appended or the operation is not logged (nothing
    // is built or made then); 0 when the directory cannot be made, the file
    // cannot be opened or the write fails. Never undoes the operation.
    virtual int32_t Write();
    virtual const char* DateText();
    virtual const char* TimeText();
    // The request's client address; empty without one.
    virtual const char* ClientText();
    // The signed-in user's "Account" / "Name"; empty for a guest.
    virtual const char* AccountText();
    virtual const char* UserNameText();
    virtual const char* OperationText() = 0;
    virtual const char* TargetText() = 0;
    // Empty unless a writer gives the record values.
    virtual const char* DetailText();
    // True when the database has no "Log" settings or the writer's switch
    // reads 0.
    virtual bool IsSkipped() = 0;
    virtual uint32_t GetDatabaseID();

    // "絞り込み=<query name>"; AllText for 0 or an unknown query.
    virtual const char* FilterText(uint32_t queryID);
    // "簡易検索=<text>"; empty for an empty text.
    virtual const char* QuickSearchText(const char* text);
    // "レコードID=<number>"; empty for 0.
    virtual const char* RecordIDText(int32_t number);
    // "項目ID=<ID>"; empty for 0.
    virtual const char* FieldIDText(uint32_t fid);
    // "ビュー=<input form name>"; AllText for 0 or an unknown form.
    virtual const char* ViewText(uint32_t formViewID);
    // "レコード数=<count>"; empty for 0.
    virtual const char* RecordCountText(int32_t count);
    // "集計=<totaling name>"; empty for 0 or an unknown totaling.
    virtual const char* TotalingText(uint32_t totalingID);
    // "(すべて)".
    virtual const char* AllText();
    // "コメント番号=<number>", also for 0.
    virtual const char* CommentNumberText(int32_t number);
    // "Extend" with every "%<field ID>F" replaced by the record's value text
    // as the notification mail gives it (line breaks as blanks, cut to 20
    // bytes plus "..."); empty values when the record is gone; empty
    // without "Extend". Kept in the writer's own buffer.
    virtual const char* RecordValuesText(int32_t number);
    // "ファイル名=<text>"; empty for an empty text.
    virtual const char* FileNameText(const char* text);

    // "DB" under the file directory, "logs" under it and the database ID
    // under that, each made without parents (0755) when missing.
    bool MakeLogDirectory();
    // Opens the day's file write-only for appending (created 0644 less the
    // umask, never truncated, no lock): up to 10 tries, 100 microseconds
    // apart. True when open; every write lands at the file's end.
    bool OpenLogFile(HStdioFile& file);
    // One try of OpenLogFile.
    bool OpenLogFileOnce(HStdioFile& file);

protected:
    // IsSkipped for the switch of that name.
    bool IsSwitchOff(const char* name);
    // Sets the label buffer to "<label>=<text>" and answers it.
    const char* Label(const char* label, const char* text);

    uint32_t m_did;
    HDateTime m_requestTime;
    HString m_label;
    HString m_values;
};

class HDBAddRecordLogWriter : public HDBLibraryLogWriter {
public:
    HDBAddRecordLogWriter(uint32_t did, int32_t number, uint32_t formViewID)
        : HDBLibraryLogWriter(did), m_number(number), m_formViewID(formViewID) {}
    const char* OperationText() override;
    const char* TargetText() override;
    const char* DetailText() override;
    bool IsSkipped() override;

private:
    int32_t m_number;
    uint32_t m_formViewID;
    HString m_target;
};

class HDBEditRecordLogWriter : public HDBLibraryLogWriter {
public:
    HDBEditRecordLogWriter(uint32_t did, int32_t number, uint32_t formViewID)
        : HDBLibraryLogWriter(did), m_number(number), m_formViewID(formViewID) {}
    const char* OperationText() override;
    const char* TargetText() override;
    const char* DetailText() override;
    bool IsSkipped() override;

private:
    int32_t m_number;
    uint32_t m_formViewID;
    HString m_target;
};

class HDBDeleteRecordLogWriter : public HDBLibraryLogWriter {
public:
    HDBDeleteRecordLogWriter(uint32_t did, int32_t number)
        : HDBLibraryLogWriter(did), m_number(number) {}
    const char* OperationText() override;
    const char* TargetText() override;
    bool IsSkipped() override;

private:
    int32_t m_number;
    HString m_target;
};

// The removal of all (or all selected) records; switch "DeleteRecord". The
// target joins the filter and the quick search without a separator.
class HDBDeleteAllLogWriter : public HDBLibraryLogWriter {
public:
    explicit HDBDeleteAllLogWriter(uint32_t did) : HDBLibraryLogWriter(did) {}
    void SetQueryID(uint32_t queryID) { m_queryID = queryID; }
    void SetQuickSearchText(const char* text) { m_quickSearch = text != nullptr ? text : ""; }
    const char* OperationText() override;
    const char* TargetText() override;
    bool IsSkipped() override;

private:
    uint32_t m_queryID = 0;
    HString m_quickSearch;
    HString m_target;
};

class HDBReLookupLogWriter : public HDBLibraryLogWriter {
public:
    HDBReLookupLogWriter(uint32_t did, uint32_t relationID)
        : HDBLibraryLogWriter(did), m_relationID(relationID) {}
    void SetQueryID(uint32_t queryID) { m_queryID = queryID; }
    void SetQuickSearchText(const char* text) { m_quickSearch = text != nullptr ? text : ""; }
    const char* OperationText() override;
    const char* TargetText() override;
    bool IsSkipped() override;
    // "リレーション=<relation name>"; empty for 0 or an unknown relation.
    virtual const char* RelationText();

private:
    uint32_t m_relationID;
    uint32_t m_queryID = 0;
    HString m_quickSearch;
    HString m_target;
};

class HDBAddRecordCommentLogWriter : public HDBLibraryLogWriter {
public:
    HDBAddRecordCommentLogWriter(uint32_t did, int32_t number, int32_t commentNumber)
        : HDBLibraryLogWriter(did), m_number(number), m_commentNumber(commentNumber) {}
    const char* OperationText() override;
    const char* TargetText() override;
    const char* DetailText() override;
    bool IsSkipped() override;

private:
    int32_t m_number;
    int32_t m_commentNumber;
    HString m_target;
};

class HDBDeleteRecordCommentLogWriter : public HDBLibraryLogWriter {
public:
    HDBDeleteRecordCommentLogWriter(uint32_t did, int32_t number, int32_t commentNumber)
        : HDBLibraryLogWriter(did), m_number(number), m_commentNumber(commentNumber) {}
    const char* OperationText() override;
    const char* TargetText() override;
    const char* DetailText() override;
    bool IsSkipped() override;

private:
    int32_t m_number;
    int32_t m_commentNumber;
    HString m_target;
};

// The naming of log files; one instance for the process
// (GetDBLibraryLogName). Directory "%s/%s/%s/%d" of the file directory,
// "DB", "logs" and the database ID; file "log%04d%02d%02d.csv" in it.
class HDBLibraryLogName {
public:
    HDBLibraryLogName() = default;
    HDBLibraryLogName(const HDBLibraryLogName&) = delete;
    HDBLibraryLogName& operator=(const HDBLibraryLogName&) = delete;
    virtual ~HDBLibraryLogName();

    // The day's file path, kept in the instance until the next call.
    virtual const char* GetFilePath(uint32_t did, const HDate& date);
    virtual void FormatFilePath(uint32_t did, const HDate& date, HString& out);
    virtual void FormatDirectory(uint32_t did, HString& out);
    // The date in the 8 bytes before the first "." (year, month, day; a
    // non-number reads 0, the date is not checked). False when the name
    // has 14 bytes or fewer or its first "." is at index 10 or lower.
    virtual bool ParseFileName(const char* name, HDate& out);

private:
    HString m_path;
};
HDBLibraryLogName& GetDBLibraryLogName();

// Removes the writer's database's log files of days up to and including
// limit; answers the count removed, -1 when the log directory cannot be
// made or is not a directory. Only entries named exactly "log" + 8 digits
// + ".csv" with a valid date are touched, and each such entry itself is
// removed (a symbolic link as the link); other names and sub-directories
// stay.
int32_t DeleteLogFilesUpTo(HDBLibraryLogWriter& writer, const HDate& limit);

// Where the log reads names kept by code built later. An empty slot gives
// no object: the label then reads as for an unknown ID.
struct HDBLibraryLogServices {
    // The input form view of that ID in database did, or null; filled by
    // the input form code.
    std::function<HObject*(uint32_t did, uint32_t formViewID)> findFormView;
    // The totaling of that ID in database did, or null; filled by the
    // totaling code.
    std::function<HObject*(uint32_t did, uint32_t totalingID)> findTotaling;
};
HDBLibraryLogServices& GetDBLibraryLogServices();

// Fills the log slots of the record editor and of the removal of all
// records (done at start-up; tests call it again after resetting them).
void RegisterDBLibraryLog();

// Forgets the process's date and time texts, so that the next line formats
// them again from the request time (tests that change the request day).
void ResetDBLibraryLogTimeTexts();

#endif  // DB_HDBLIBRARYLOG_H_
