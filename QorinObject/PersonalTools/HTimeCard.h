#ifndef QORINOBJECT_PERSONALTOOLS_HTIMECARD_H_
#define QORINOBJECT_PERSONALTOOLS_HTIMECARD_H_

// The time card: HTimeCardMap ("TimeCardMap", at most one record per date)
// with HTimeCard ("TimeCard", the record of one working day: "PIn", "POut",
// "Out", "In", "Memo"), stored objects of a personal database; and
// HTimeCardStatusFileManager, the process-wide mirror of every user's
// current working day in empty marker files under "TimeCard/<user ID>" of
// the file directory, so that a user's state reads without that user's
// personal database.
//
// Marker file names: "%04d%02d%02d%02d%02d.%s" (calendar date, hour and
// minute of the punch; code "01" arrival, "02" leaving, "03" out). A
// working day D runs from D at the day-change hour to D + 1 at it; a punch
// before that hour carries the date D + 1. Names are compared with hour
// keys ("%04d%02d%02d%02d", ten characters) over their first ten bytes.
// Names are made from numbers and the fixed codes only; a user ID of 0 or
// above 2^31 - 1 is refused (0, nothing queued) by every operation.

#include <cstdint>
#include <vector>
#include <string>

#include "VESKTools/HDate.h"
#include "VESKTools/HString.h"
#include "odb/HDateMap.h"
#include "odb/HTarget.h"
#include "system/HStatusFileManager.h"

class HTimeCard : public HTarget {
public:
    explicit HTimeCard(HDatabase* database) : HTarget(database) {}
    ~HTimeCard() override;
    const char* GetClassName() override;
};

class HTimeCardMap : public HDateMap {
public:
    explicit HTimeCardMap(HDatabase* database) : HDateMap(database) {}
    ~HTimeCardMap() override;

    const char* GetClassName() override;
    // 0 when the date already has a record or is not a valid date, and as
    // the generic map's Add refuses (unstored map, object of another
    // database or already stored).
    int32_t Add(const HValue& key, HObject* object) override;
    // The record of the date, loaded; null when there is none.
    HObject* Lookup(const HValue& key) override;
    // Removes the date's record (deleting it); 0 when there is none.
    int32_t RemoveKey(const HValue& key) override;
};

// The hour at which a working day begins: "DateHour" of the run's "Config",
// else of the settings object "Tamvik"; 4 when empty, -1 when neither
// object exists (then no time is early).
constexpr int32_t kDefaultDayChangeHour = 4;
int32_t GetDateHour();

// Names of marker files.
std::string MakeTimeCardFileName(const HDate& day, const HTime& time, int32_t dayHour,
                                 const char* code);
std::string MakeHourKey(const HDate& date, int32_t hour);

class HTimeCardStatusFileManager : public HStatusFileManager {
public:
    ~HTimeCardStatusFileManager() override;

    // Applies the queues, then empties them so that a later commit of the
    // same process does not apply them again.
    void Commit() override;
    // Records a punch of action ("PIn", "POut", "Out", "In", ASCII case
    // ignored) at time on working day day; 1, or 0 for another action.
    int32_t Punch(uint32_t user, const char* action, const HDate& day, const HTime& time,
                  int32_t dayHour);
    // The names in the user's directory (ending with code when given), in
    // name order; the disk as it is, not the queued changes. A missing
    // directory lists nothing.
    std::vector<std::string> ListFiles(uint32_t user, const char* code = nullptr);
    // Rewrites the files of working day day from the four times; 0 unless
    // day is the current working day (of now, or of the request).
    int32_t SetDay(uint32_t user, const HDate& day, const HTime& arrival, const HTime& leaving,
                   const HTime& back, const HTime& out, int32_t dayHour);
    int32_t SetDayAt(const HDateTime& now, uint32_t user, const HDate& day, const HTime& arrival,
                     const HTime& leaving, const HTime& back, const HTime& out, int32_t dayHour);
    // "Pre", "Come", "Out" or "Quit" over the working day around date and
    // time, with the time of that state (unset for "Pre").
    void GetStatus(uint32_t user, const HDate& date, const HTime& time, int32_t dayHour,
                   HString& state, HTime& stateTime);
    // Queues the removal of the user's whole directory.
    int32_t ClearUser(uint32_t user);

private:
    void QueueRemoveOlder(uint32_t user, const char* code, const std::string& cutOff);
};

#endif  // QORINOBJECT_PERSONALTOOLS_HTIMECARD_H_
