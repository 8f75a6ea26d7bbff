/*
 * Keeps time card records by date and mirrors the current working day in marker files. Punch,
 * SetDay and ClearUser only queue creations and removals, which Commit carries out; ListFiles and
 * GetStatus read the directory, so queued changes do not show there yet. Writers and reader both
 * turn a working day into a pair of hour keys. As each part of a name has a fixed width with
 * leading zeros, comparing names as text compares their times.
 */
#include "QorinObject/PersonalTools/HTimeCard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "QorinObject/PersonalTools/internal/HMarkerFiles.h"
#include "odb/HObjectRegister.h"
#include "server/HSystem.h"

static HObjectRegister<HTimeCard> s_registerTimeCard("TimeCard");
static HObjectRegister<HTimeCardMap> s_registerTimeCardMap("TimeCardMap");

namespace {

constexpr char kDirectory[] = "TimeCard";

// Works on its own copy, because HDate::NextDay changes the object it is called on; the caller's
// date stays as it was.
HDate NextDay(HDate date) {
    date.NextDay();
    return date;
}

HDate PrevDay(HDate date) {
    date.PrevDay();
    return date;
}

bool ValidTime(const HTime& time) { return time.IsValid() != 0; }

}  // namespace

// --- The records ------------------------------------------------------------------

HTimeCard::~HTimeCard() = default;

const char* HTimeCard::GetClassName() { return "TimeCard"; }

HTimeCardMap::~HTimeCardMap() = default;

const char* HTimeCardMap::GetClassName() { return "TimeCardMap"; }

int32_t HTimeCardMap::Add(const HValue& key, HObject* object) {
    if (key.GetType() != HValue::TYPE_DATE || !key.GetDate().IsValid()) return 0;
    // The rule of one record per date is enforced here, before the generic Add is reached.
    if (FindFirst(key) != nullptr) return 0;
    return HDateMap::Add(key, object);
}

HObject* HTimeCardMap::Lookup(const HValue& key) {
    HDateItem* item = FindFirst(key);
    return item == nullptr ? nullptr : hbtree::FetchItemObject(item, GetDatabase());
}

int32_t HTimeCardMap::RemoveKey(const HValue& key) {
    HDateItem* item = FindFirst(key);
    return item == nullptr ? 0 : RemoveEntry(key, item->oid);
}

int32_t GetDateHour() {
    HSystem* system = HSystem::FindSystem();
    if (system == nullptr) return -1;
    HObject* config = system->GetObject("Config");
    if (config != nullptr && !config->GetValue("DateHour").IsEmpty()) {
        return config->GetValue("DateHour").GetInt();
    }
    HObject* settings = system->GetObject("Tamvik");
    if (settings != nullptr && !settings->GetValue("DateHour").IsEmpty()) {
        return settings->GetValue("DateHour").GetInt();
    }
    return config != nullptr || settings != nullptr ? kDefaultDayChangeHour : -1;
}

// --- Names ---------------------------------------------------------------------------

std::string MakeHourKey(const HDate& date, int32_t hour) {
    char text[32];
    // 5 March 2024 with hour 4 gives "2024030504".
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d", date.year, date.month, date.day, hour);
    return text;
}

std::string MakeTimeCardFileName(const HDate& day, const HTime& time, int32_t dayHour,
                                 const char* code) {
    // With dayHour 4 and working day 5 March 2024, a punch at 23:10 is named 202403052310, while
    // one at 01:30 falls on the next calendar date and becomes 202403060130. It therefore sorts
    // after the evening's punches.
    const HDate date = time.hour >= dayHour ? day : NextDay(day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d.%s", date.year, date.month, date.day,
                  time.hour, time.minute, code);
    return text;
}

// --- The marker files ------------------------------------------------------------------

HTimeCardStatusFileManager::~HTimeCardStatusFileManager() = default;

void HTimeCardStatusFileManager::Commit() {
    // The base class applies the queues first; emptied before that, the pending changes would be
    // lost.
    HStatusFileManager::Commit();
    marker_files::EmptyQueues(*this);
}

std::vector<std::string> HTimeCardStatusFileManager::ListFiles(uint32_t user, const char* code) {
    return marker_files::List(kDirectory, user, code);
}

void HTimeCardStatusFileManager::QueueRemoveOlder(uint32_t user, const char* code,
                                                  const std::string& cutOff) {
    for (const std::string& name : ListFiles(user, code)) {
        // Strictly less: a name that starts with the cut-off hour already belongs to the following
        // working day and stays.
        if (name.compare(0, 10, cutOff) < 0) {
            marker_files::QueueRemove(*this, kDirectory, user, name.c_str());
        }
    }
}

int32_t HTimeCardStatusFileManager::Punch(uint32_t user, const char* action, const HDate& day,
                                          const HTime& time, int32_t dayHour) {
    // Answers 0 for an ID that names no user also for "In", which queues
    // nothing of its own.
    if (!marker_files::IsUserID(user)) return 0;
    // The end of the punched working day, not its start: for 5 March 2024 and hour 4 it is
    // "2024030604". Markers of this day and of earlier ones are thus both cleared.
    const std::string cutOff = MakeHourKey(NextDay(day), dayHour);
    const char* code = nullptr;
    if (marker_files::Is(action, "PIn")) {
        // An arrival starts afresh by removing the markers of every code. A leaving or out marker
        // left from earlier that day would otherwise outrank the new arrival in GetStatus.
        QueueRemoveOlder(user, nullptr, cutOff);
        code = "01";
    } else if (marker_files::Is(action, "POut")) {
        QueueRemoveOlder(user, "02", cutOff);
        code = "02";
    } else if (marker_files::Is(action, "Out")) {
        QueueRemoveOlder(user, "03", cutOff);
        code = "03";
    } else if (marker_files::Is(action, "In")) {
        // Coming back has no marker. With the out marker gone, GetStatus falls back to the
        // arrival, so the state reads "Come" again.
        QueueRemoveOlder(user, "03", cutOff);
        return 1;
    } else {
        return 0;
    }
    return marker_files::QueueCreate(*this, kDirectory, user,
                                     MakeTimeCardFileName(day, time, dayHour, code).c_str());
}

int32_t HTimeCardStatusFileManager::SetDay(uint32_t user, const HDate& day, const HTime& arrival,
                                           const HTime& leaving, const HTime& back,
                                           const HTime& out, int32_t dayHour) {
    HDateTime now;
    if (HSystem* system = HSystem::FindSystem()) {
        now = system->GetRequestDateTime();
    }
    // Without a system, or with no valid request date, the clock decides which working day is
    // current.
    if (!now.date.IsValid()) now.SetFromTimeT(HGetCurrentTime());
    return SetDayAt(now, user, day, arrival, leaving, back, out, dayHour);
}

int32_t HTimeCardStatusFileManager::SetDayAt(const HDateTime& now, uint32_t user, const HDate& day,
                                             const HTime& arrival, const HTime& leaving,
                                             const HTime& back, const HTime& out,
                                             int32_t dayHour) {
    // At 02:00 on 6 March with dayHour 4 the current working day is still 5 March, so a call for 5
    // March goes through and one for 6 March answers 0.
    const HDate current = now.time.hour < dayHour ? PrevDay(now.date) : now.date;
    if (current != day || !marker_files::IsUserID(user)) return 0;
    const std::string from = MakeHourKey(day, dayHour);
    const std::string to = MakeHourKey(NextDay(day), dayHour);
    for (const std::string& name : ListFiles(user)) {
        // The range is half open: a name at the day-change hour of day is removed, one at the same
        // hour a day later is kept.
        if (name.compare(0, 10, from) >= 0 && name.compare(0, 10, to) < 0) {
            marker_files::QueueRemove(*this, kDirectory, user, name.c_str());
        }
    }
    auto create = [&](const HTime& time, const char* code) {
        marker_files::QueueCreate(*this, kDirectory, user,
                                  MakeTimeCardFileName(day, time, dayHour, code).c_str());
    };
    // An absence is marked only while it lasts. Out at 12:00 and back at 13:00 leaves no "03"
    // file; out at 12:00 without a valid back time does.
    if (!ValidTime(back) && ValidTime(out)) create(out, "03");
    if (ValidTime(arrival)) create(arrival, "01");
    if (ValidTime(leaving)) create(leaving, "02");
    return 1;
}

void HTimeCardStatusFileManager::GetStatus(uint32_t user, const HDate& date, const HTime& time,
                                           int32_t dayHour, HString& state, HTime& stateTime) {
    // Set first, so a missing directory or one without a fitting name answers "Pre".
    state.AssignChars("Pre", -1);
    stateTime = HTime();
    const bool early = time.hour < dayHour;
    // At 02:00 on 6 March with dayHour 4 the keys run from 5 March 04 to 6 March 04; at 10:00 they
    // run from 6 March 04 to 7 March 04.
    const std::string from = MakeHourKey(early ? PrevDay(date) : date, dayHour);
    const std::string to = MakeHourKey(early ? date : NextDay(date), dayHour);
    // Seconds are dropped because names only go down to the minute; a punch made in the current
    // minute still counts as not after now.
    const HDateTime now(date, HTime(time.hour, time.minute, 0, 0));
    // Per code the latest name of the working day that reads as a time not
    // after now. The names are compared first, so that only a name that
    // would replace the one kept so far is parsed.
    std::string kept[3];
    HDateTime seen[3];
    marker_files::ForEachName(kDirectory, user, [&](const char* name, size_t length) {
        const int32_t code = marker_files::CodeOf(name, length);
        // The shortest full name has 15 characters: 12 digits, the dot and the two-character code.
        // The check also keeps the ten-byte comparisons below within the name.
        if (code == 0 || length < 15) return;
        if (std::memcmp(name, from.data(), 10) < 0 || std::memcmp(name, to.data(), 10) >= 0) {
            return;
        }
        std::string& best = kept[code - 1];
        if (!best.empty() && best.compare(0, std::string::npos, name, length) >= 0) return;
        char head[32];
        if (length > sizeof head) return;
        std::memcpy(head, name, length - 3);
        // The dot and the code give way to "00" and a terminating zero, so "202403050910.01" is
        // parsed as "20240305091000". The text stays as long as the name, which is why a length of
        // 32 still fits.
        std::memcpy(head + length - 3, "00", 3);
        HDateTime stamp;
        if (!ParseStatusFileName(head, stamp) || stamp.Compare(now) > 0) return;
        best.assign(name, length);
        seen[code - 1] = stamp;
    });
    const char* states[3] = {"Come", "Quit", "Out"};
    // The order ranks the states, not the times: leaving beats out, and out beats arrival. With
    // arrival 09:00, out 12:00 and leaving 18:00 the answer is "Quit" at 18:00.
    for (int32_t code : {2, 3, 1}) {
        if (seen[code - 1].IsValid()) {
            state.AssignChars(states[code - 1], -1);
            stateTime = seen[code - 1].time;
            return;
        }
    }
}

int32_t HTimeCardStatusFileManager::ClearUser(uint32_t user) {
    return marker_files::QueueRemoveDirectory(*this, kDirectory, user);
}
