// Feeds arbitrary import rows to the schedule's row imports: one-off events
// (ImportEventRow), holidays (ImportHolidayRow) and anniversaries
// (ImportAnniversaryRow), whose date fields go through ReadDateField. The
// first byte chooses: bits 0-1 the import (3: events with flag 0), bits 2-3
// the holiday import's "Date" option (none, a valid date, a text, an invalid
// date); the rest is split into rows at '\n' and fields at '\t'. The rows run
// from the command line over an installation with the users "a" and "b" and
// the group "g".
//
// Beyond "no crash": every row answers one of its import's codes; a refused
// row stores nothing; an imported holiday or anniversary is found under the
// date its field names, with its name; an event row stores at most one event
// and leaves the real login user in place.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ImportRecords.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Schedule/HHolidays.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleImport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "bench/PersonalBenchSupport.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "system/HUserAdmin.h"

namespace {

enum Import : uint8_t { kEvents, kHolidays, kAnniversaries, kEventsOff };

struct Run {
    std::unique_ptr<personal_bench::Installation> installation;
    int runs = 0;

    void Open() {
        installation.reset();
        installation = std::make_unique<personal_bench::Installation>(
            "schedule_rows_fuzz", std::vector<std::pair<std::string, std::string>>{{"calendar.odbx", "Calendar"}},
            std::vector<std::string>{"Calendar", "Tamvik"},
            [](HSQLiteDatabase& main, const std::vector<HObject*>& users) {
                users[0]->SetString("Name", "a");
                HObject* list = main.GetRoot()->GetObject("Users");
                HObject* user = main.CreateObject("User");
                AsCollection(list)->Add(user);
                user->SetString("Name", "b");
                main.SetRootChild(main.CreateObject("Groups"), "Groups");
            });
        // The installation starts from empty hooks: the alert files and
        // schedule alerts that adding an event writes are put back.
        RegisterAlertFileHooks();
        RegisterScheduleAlerts();
        AddGroup("g", "", "", "", "", "");
    }
};

// A calendar that grows without end would slow every later run.
Run& Shared() { return fuzz::SharedRun<Run>(100); }

int32_t CountOf(HObject* object) { return object == nullptr ? 0 : object->GetValue("Count").GetInt(); }

int32_t EventCount() {
    auto* root = AsTarget(GetCalendarRoot());
    HCollection* events = root == nullptr ? nullptr : AsCollection(root->GetRelationOfKind("EventList", 2));
    return events == nullptr ? 0 : events->GetCount();
}

HString Field(const HStringList& row, int32_t index) {
    HPosition pos = row.FindIndex(index);
    return pos == nullptr ? HString() : row.GetAt(pos);
}

// The date a date field names, read the way the import's header describes
// it: "Y/M/D" as a date field of a request, or "M/D" (digits only) in the
// year given. False when it names none.
bool ExpectedDate(const HString& field, int32_t year, bool keepYear, HDate& out) {
    if (ParseDateText(field, out)) {
        if (!keepYear) out.year = static_cast<int16_t>(year);
        return out.IsValid() != 0;
    }
    const std::string text = field.GetText();
    const size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash > 4 || text.size() - slash - 1 == 0 ||
        text.size() - slash - 1 > 4) {
        return false;
    }
    if (text.find_first_not_of("0123456789/") != std::string::npos || text.find('/', slash + 1) != std::string::npos) {
        return false;
    }
    const int32_t month = std::atoi(text.substr(0, slash).c_str());
    const int32_t day = std::atoi(text.substr(slash + 1).c_str());
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    out = HDate(year, month, day);
    return out.IsValid() != 0;
}

void CheckNamedEntry(HMap* map, const HDate& date, const HString& name, const char* what) {
    HValue key;
    key.SetDate(date);
    HObject* entry = map->Lookup(key);
    fuzz::Check(entry != nullptr && name == entry->GetValue("Name").GetText(), what);
}

void ImportHoliday(const HStringList& row, uint8_t optionKind) {
    HProperties options;
    HValue year;
    year.SetDate(HDate(2030, 1, 1));
    switch (optionKind) {
        case 1: options.Add("Date")->value = year; break;
        case 2: options.Add("Date")->value.SetCString("2030/1/1"); break;
        case 3: options.Add("Date")->value.SetDate(HDate(2030, 2, 30)); break;
        default: break;
    }
    HMap* map = RequireMap(GetHolidayMap());
    const int32_t before = CountOf(GetHolidayMap());
    const int32_t code = ImportHolidayRow(row, &options);
    fuzz::Check(code == 0 || code == 101 || code == 10401 || code == 502, "a holiday row answered an unknown code");
    fuzz::Check(code != 101 || optionKind != 1, "a valid year option refused");
    if (code != 0) {
        fuzz::Check(CountOf(GetHolidayMap()) == before, "a refused holiday row changed the holidays");
        return;
    }
    fuzz::Check(CountOf(GetHolidayMap()) - before <= 1, "a holiday row added more than one holiday");
    HDate date;
    if (ExpectedDate(Field(row, 0), 2030, true, date)) {
        CheckNamedEntry(map, date, Field(row, 1), "an imported holiday is not under its date");
    }
}

void ImportAnniversary(const HStringList& row) {
    HMap* map = RequireMap(GetAnniversaryMap());
    const int32_t before = CountOf(GetAnniversaryMap());
    int32_t code = -1;
    try {
        code = ImportAnniversaryRow(row);
    } catch (const HException&) {
        fuzz::Check(CountOf(GetAnniversaryMap()) <= before, "a refused anniversary row added one");
        return;
    }
    fuzz::Check(code == 0 || code == 10401, "an anniversary row answered an unknown code");
    HDate date;
    const bool named = ExpectedDate(Field(row, 0), 0, false, date);
    if (code != 0) {
        fuzz::Check(CountOf(GetAnniversaryMap()) == before, "a refused anniversary row changed the anniversaries");
        fuzz::Check(!named, "an anniversary row with a valid date refused");
        return;
    }
    fuzz::Check(CountOf(GetAnniversaryMap()) - before <= 1, "an anniversary row added more than one");
    if (named) CheckNamedEntry(map, date, Field(row, 1), "an imported anniversary is not under its date");
}

void ImportEvent(const HStringList& row, int32_t flag) {
    HGeneralSystem* system = GetGeneralSystem();
    HTarget* login = system->GetLoginUser();
    const int32_t before = EventCount();
    int32_t code = -1;
    try {
        code = ImportEventRow(row, flag);
    } catch (const HException&) {
        // An event the calendar refuses (its own checks) passes its code on.
    }
    fuzz::Check(system->GetLoginUser() == login, "an event row left another login user");
    const int32_t added = EventCount() - before;
    fuzz::Check(added == 0 || added == 1, "an event row added more than one event");
    if (code == -1) return;
    fuzz::Check(code == 0 || code == 10401 || code == 10404, "an event row answered an unknown code");
    if (code != 0 || flag == 0) fuzz::Check(added == 0, "a refused or skipped event row added an event");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string(1, char(kEvents)) +
                    "\t2031/6/5\t10:00\t2031/6/5\t11:00\tw\td\tm\ta\n"
                    "\t2031/6/6\t\t2031/6/7\t\tDay\t\t\tg\n\t2031/6/31\t25:00\t\t\t\t\t\tb");
    seeds.push_back(std::string(1, char(kHolidays | 1 << 2)) + "12/24\tEve\n2031/1/1\tNew year\n2/30\tx\n2/29\tleap");
    seeds.push_back(std::string(1, char(kHolidays | 2 << 2)) + "5/5\tChildren");
    seeds.push_back(std::string(1, char(kAnniversaries)) + "5/10\tWedding\n2012/2/29\tLeap\n13/1\tbad\n1224\tx");
    seeds.push_back(std::string(1, char(kEventsOff)) + "\t2031/6/5\t10:00\t2031/6/5\t11:00\tw\t\t\tb");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Shared();
    const auto import = static_cast<Import>(data[0] & 3);
    const uint8_t optionKind = (data[0] >> 2) & 3;
    for (const auto& row : fuzz::SplitRecords(reinterpret_cast<const char*>(data + 1), size - 1)) {
        switch (import) {
            case kEvents: ImportEvent(*row, 1); break;
            case kEventsOff: ImportEvent(*row, 0); break;
            case kHolidays: ImportHoliday(*row, optionKind); break;
            default: ImportAnniversary(*row); break;
        }
    }
    return 0;
}
