#ifndef SERVER_HLOGGER_H_
#define SERVER_HLOGGER_H_

// The system log: administrative events recorded as CSV lines, one file per
// day ("vesk5/log/system/yyyymmdd.log" under the installation root). Which
// events are recorded and how long files are kept is set in
// "vesk5/data/log/logger.ini". Lines of a run are queued in memory and
// appended once, at the end of the run, by reserving the file's space under a
// short lock, so that many processes append to the same file at once.
//
// One process-wide HLogger, made on first use (HLogger::Instance). A logger
// whose directory could not be made, or that DisableSystemLog switched off,
// stays closed: it accepts nothing and reads nothing.

#include <cstdarg>
#include <cstdint>

#include "VESKTools/HConfigFile.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"

// The extra fields of one entry.
class HLog : public HStringList {};

class HLogger {
public:
    // Levels; numbers outside 0-4 are never written.
    enum : int32_t { kDebug = 0, kInfo = 1, kNotify = 2, kWarn = 3, kError = 4 };

    // The logger, made and opened on first call; HBadAllocException when it
    // cannot be allocated.
    static HLogger* Instance();
    // The logger when it has been made, else null (never makes one).
    static HLogger* Find();
    // Deletes the logger and clears the disable flag (tests).
    static void Reset();

    HLogger(const HLogger&) = delete;
    HLogger& operator=(const HLogger&) = delete;

    bool IsOpen() const { return m_directory.GetLength() > 0; }
    // "%svesk5/log/system" of the root directory; empty while closed.
    const HString& GetDirectory() const { return m_directory; }
    // Fixed when the logger opened: every line of the run carries it and goes
    // into that day's file.
    const HDateTime& GetRunTime() const { return m_runTime; }
    const HStringList& GetPendingLines() const { return m_pending; }

    // Queues one line when the logger is open and the entry is accepted (the
    // log is on, level 2-4, the category's section holds event = 1). Each
    // conversion of format (%e %f %g %F %G %d %i %o %u %x %X %p, each
    // formatted alone; %s taken whole) gives one extra field; other characters
    // are ignored and a final "%" ends the format. Any other character after
    // "%" (a width, a flag, "%%") fails the whole entry. displayText, when not
    // null, stands in the category's column.
    bool WriteEntry(int32_t level, const char* category, const char* displayText, const char* event,
                    const char* format, ...);
    bool WriteEntryV(int32_t level, const char* category, const char* displayText,
                     const char* event, const char* format, va_list args);
    // As WriteEntry with the extra fields already made.
    bool WriteEntryFields(int32_t level, const char* category, const char* event,
                          const HStringList& fields);

    // Appends the queued lines to the run's daily file (saving modified
    // settings and purging old files first). A failure keeps the lines.
    bool Flush();

    // One record of that day's file read backwards from position (-1: the
    // file's end) into record; answers where that record begins: the line
    // end before it (0 for the first one). Passed back, that position reads
    // the record before it, and SkipRecords from there reads this record
    // again. -1 when nothing could be read.
    int32_t ReadRecord(const HDate& date, int32_t position, HStringList& record);
    // The position after count records read forwards from position; -1 for a
    // negative position, when the file ends first or when the position
    // reached is the file's end.
    int32_t SkipRecords(const HDate& date, int32_t position, int32_t count);
    // Sends the daily files of a date range to the output unconverted (one
    // day for two equal dates, every file when both are invalid).
    bool SendLogFiles(const HDate& from, const HDate& to);
    void RemoveDailyFile(const HDate& date);
    // Removes the daily files of the days before date.
    void PurgeBefore(const HDate& date);

    // Settings of "logger.ini", loaded on first need (false when the file
    // cannot be read). Set* mark them modified; the next Flush saves them. A
    // section, key or value holding a line break is refused.
    bool GetSetting(const char* section, const char* key, HString& value);
    bool SetSetting(const char* section, const char* key, const char* value);
    bool SetConfigFlag(const char* section, const char* key, bool flag);
    // Removes the section in memory without marking the settings modified.
    bool RemoveSettingsSection(const char* section);
    bool GetStoreLimit(HString& value);
    bool SetStoreLimit(const char* value);
    // The category's section holds the event's key with the integer value 1.
    bool IsEventEnabled(const char* category, const char* event);

    // "%s/%04d%02d%02d.log" and "%s/%s.log" in the directory; false while
    // closed.
    bool GetDailyPath(const HDate& date, HString& path) const;
    bool GetNamedPath(const char* name, HString& path) const;

private:
    HLogger();
    void Open();
    bool LoadSettings();
    bool IsLogOn();
    bool Accepts(int32_t level, const char* category, const char* event);
    void AppendContextFields(HString& line);
    bool QueueLine(int32_t level, const char* column2, const char* event,
                   const HStringList& fields);
    // The purge date of the store limit; an invalid date means no purge.
    HDate GetPurgeDate();
    void Purge();
    bool AppendToDailyFile(const HString& text);

    HString m_directory;
    HDateTime m_runTime;
    HConfigFile m_settings;
    bool m_settingsLoaded = false;
    HString m_settingsPath;
    HStringList m_pending;
    int32_t m_modified = 0;
    int32_t m_minimumLevel = kNotify;
};

// Switches the system log off for the rest of the process (before first use:
// the logger then never opens and makes no directory); true when the logger
// is not open.
bool DisableSystemLog();

// Registers the logger as the system-log writer of the tools library
// (WriteSystemLog) unless another writer is registered already.
void RegisterSystemLogWriter();

// The end-of-run flush of the server: flushes the logger when the run made
// one (a run that never used the log makes no directory).
void FlushSystemLog();

#endif  // SERVER_HLOGGER_H_
