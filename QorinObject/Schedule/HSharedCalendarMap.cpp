/*
 * Shows the calendar of one user or facility, the owner named by the SID, and decides which events
 * are listed and how much of each a reader sees. Settings arrive by name through a table of
 * handlers and steer the next Lookup, which runs the banner range, the text search or a single
 * day. Banners and search walk their own date range and take each day from LookupDay, so the
 * listing rule in IsListed applies to all three. ViewItem then writes one listed item as a link,
 * or as bare busy time when a private event is not open to the login user.
 */
#include "QorinObject/Schedule/HSharedCalendarMap.h"

#include <string>

#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/internal/HOwnerDayIndex.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HException.h"
#include "VESKTools/HNameTable.h"
#include "VESKTools/HOutput.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HBTreeMap.h"
#include "odb/HObjectRegister.h"
#include "server/HPageWriters.h"

static HObjectRegister<HSharedCalendarMap> s_registerSharedCalendarMap("SharedCalendarMap");

namespace {

// Names match without regard to case, and a null name matches nothing.
bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

// "×" and "（非公開）" in Shift_JIS.
constexpr char kConflictMark[] = "\x81\x7E";
constexpr char kPrivateMark[] = "\x81\x69\x94\xF1\x8C\xF6\x8A\x4A\x81\x6A";

// A null list, a position past its end and a null text all read as "", so templates may leave out
// trailing arguments.
const char* ArgText(HVector* args, int32_t index) {
    if (args == nullptr || index >= args->GetCount()) return "";
    const char* text = args->GetAt(index).GetText();
    return text == nullptr ? "" : text;
}

// Tests for text, not for a number: an argument of "0" counts as set. Argument 7 of ViewItem is
// read as a number instead, so "0" switches that one off.
bool ArgSet(HVector* args, int32_t index) { return ArgText(args, index)[0] != '\0'; }

// A link parameter value: RFC 3986 unreserved bytes as they are, every
// other byte as %XX. Template arguments carry request values, so nothing
// from them may end the attribute or start markup.
void WriteLinkValue(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a two-byte Shift_JIS character becomes two escapes; "a b&" turns into
    // "a%20b%26". The unsigned type keeps c >> 4 within 0-15 for bytes from 0x80 up, where a
    // signed char could index before kHex.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    WriteOutput(out.c_str());
}

// The name is written as it stands, so it must be a fixed text from the code; the value alone is
// encoded.
void WriteParameter(const char* name, const char* value) {
    WriteOutput("&");
    WriteOutput(name);
    WriteOutput("=");
    WriteLinkValue(value);
}

}  // namespace

// The two marks set here are defaults that the settings "ConflictString" and "PrivateString"
// replace.
HSharedCalendarMap::HSharedCalendarMap(HDatabase* database)
    : HCalendarMap(database),
      m_banners(this),
      m_bannerWrapper(this),
      m_eventWrapper(this),
      m_search(this),
      m_conflictString(kConflictMark),
      m_privateString(kPrivateMark),
      m_ownerIndex(std::make_unique<HOwnerDayIndex>(this)) {
    // The shared calendar shows overlapping events: numbering is due with
    // every day it opens.
    GetCollection().SetNumbering(HCalendarCollection::kNumberingDue);
}

// Defined here, where HOwnerDayIndex is a complete type, because unique_ptr needs that to delete
// it.
HSharedCalendarMap::~HSharedCalendarMap() = default;

const char* HSharedCalendarMap::GetClassName() { return "SharedCalendarMap"; }

// The handlers of the shared calendar's own settings.
struct HSharedCalendarSettings {
    using Map = HSharedCalendarMap;

    // Anything but the integer 1 also forgets the viewer.
    static void NoPrivate(Map& map, const HValue& value) {
        map.m_noPrivate = value.GetInt();
        // The type counts as well as the number: the text "1" clears the viewer too. "LID"
        // therefore has to be set after "NoPrivate", or the viewer it names may be lost.
        if (value.GetType() != HValue::TYPE_INT || value.GetInt() != 1) map.m_viewer.SetEmpty();
    }
    // The viewer whose rights IsListed tests for private events; an empty value falls back to the
    // login user.
    static void LID(Map& map, const HValue& value) { map.m_viewer = value; }
    static void ConflictString(Map& map, const HValue& value) {
        // A null text is stored as "", which leaves the mark without any text.
        map.m_conflictString = value.GetText() == nullptr ? "" : value.GetText();
    }
    static void PrivateString(Map& map, const HValue& value) {
        map.m_privateString = value.GetText() == nullptr ? "" : value.GetText();
    }
    static void SearchText(Map& map, const HValue& value) { map.m_search.SetText(value.GetText()); }
    static void SearchSetDate(Map& map, const HValue& value) {
        map.m_search.SetSetDate(value.GetDate());
    }
    static void SearchEndDate(Map& map, const HValue& value) {
        map.m_search.SetEndDate(value.GetDate());
    }
    // With 0 rows RunSearch has no limit and walks the whole range.
    static void Rows(Map& map, const HValue& value) { map.m_search.SetRows(value.GetInt()); }
    static void IDCheck(Map& map, const HValue& value) { map.m_search.SetIDCheck(value.GetInt()); }
    static void Position(Map& map, const HValue& value) { map.m_search.SetPosition(value.GetInt()); }
    static void AddSearchItem(Map& map, const HValue& value) {
        map.m_search.GetSearchItems().Add(value);
    }
    // Non-zero makes Lookup return banners even when a search text is set.
    static void GetBanners(Map& map, const HValue& value) { map.m_bannerMode = value.GetInt(); }
    static void BannerSetDate(Map& map, const HValue& value) {
        // SetRange takes both ends at once, so the other end is read back and passed along; the
        // two dates can then be set in either order.
        map.m_banners.SetRange(value.GetDate(), map.m_banners.GetEndDate());
    }
    static void BannerEndDate(Map& map, const HValue& value) {
        map.m_banners.SetRange(map.m_banners.GetSetDate(), value.GetDate());
    }
    // The banners' own name for their sort.
    static void BannersSort(Map& map, const HValue& value) {
        map.m_banners.SetValue("ViewSor", value);
    }
};

namespace {

struct SharedSetting {
    const char* name;
    void (*set)(HSharedCalendarMap& map, const HValue& value);
};

// A new setting needs a handler above and a row here; SetValue finds it by the name in the row.
constexpr SharedSetting kSharedSettings[] = {
    {"NoPrivate", HSharedCalendarSettings::NoPrivate},
    {"LID", HSharedCalendarSettings::LID},
    {"ConflictString", HSharedCalendarSettings::ConflictString},
    {"PrivateString", HSharedCalendarSettings::PrivateString},
    {"SearchText", HSharedCalendarSettings::SearchText},
    {"SearchSetDate", HSharedCalendarSettings::SearchSetDate},
    {"SearchEndDate", HSharedCalendarSettings::SearchEndDate},
    {"Rows", HSharedCalendarSettings::Rows},
    {"IDCheck", HSharedCalendarSettings::IDCheck},
    {"Position", HSharedCalendarSettings::Position},
    {"AddSearchItem", HSharedCalendarSettings::AddSearchItem},
    {"GetBanners", HSharedCalendarSettings::GetBanners},
    {"BannerSetDate", HSharedCalendarSettings::BannerSetDate},
    {"BannerEndDate", HSharedCalendarSettings::BannerEndDate},
    {"BannersSort", HSharedCalendarSettings::BannersSort},
};

}  // namespace

// Other names are the calendar's.
void HSharedCalendarMap::SetValue(const char* name, const HValue& value) {
    // Built on the first call and shared by all maps, which works because the rows hold no map:
    // the handler receives it as an argument. A name found here hides the same name in
    // HCalendarMap.
    static const HNameTable<SharedSetting> table(kSharedSettings);
    if (const SharedSetting* setting = table.Find(name)) {
        setting->set(*this, value);
    } else {
        HCalendarMap::SetValue(name, value);
    }
}

HObject* HSharedCalendarMap::GetObject(const char* name) {
    // Hands out the search's own list, not a copy, so changes made to it take effect in the next
    // search.
    if (NameIs(name, "SearchItems")) return &m_search.GetSearchItems();
    return HCalendarMap::GetObject(name);
}

// For the two filter names, null or an object that is not a vector clears the filter and returns
// 0. Other names go to HCalendarMap.
int32_t HSharedCalendarMap::SetObject(const char* name, HObject* object) {
    const bool users = NameIs(name, "Users");
    if (!users && !NameIs(name, "Facilities")) return HCalendarMap::SetObject(name, object);
    HObject* list =
        object != nullptr && object->QueryType(HTYPE_VECTOR) != nullptr ? object : nullptr;
    (users ? m_usersFilter : m_facilitiesFilter) = list;
    return list != nullptr ? 1 : 0;
}

// --- The day view -----------------------------------------------------------

bool HSharedCalendarMap::IsListed(HCalendarItem* item, HPersist* event) {
    // The owner may be a user or a facility, so the SID is looked for in both lists. A private
    // event that fails the tests for users can still be listed because the owner is among its
    // facilities.
    const uint32_t sid = GetSID().GetDWord();
    HObject* users = event->GetObject("Users");
    if (schedule_access::ListHolds(users, sid)) {
        // With NoPrivate at 0 a private event with a start time stays listed for everyone, since
        // ViewItem can show it as busy time. One without a start time has nothing to show that way
        // and goes on to the viewer's rights.
        if (m_noPrivate == 0 && item->start.time.IsValid()) return true;
        if (!schedule_access::IsPrivate(event)) return true;
        // An empty viewer stands for the login user; nobody logged in sees
        // no private event.
        const uint32_t viewer =
            m_viewer.IsEmpty() ? schedule_access::LoginUserID() : m_viewer.GetDWord();
        if (viewer != 0 && schedule_access::MaySee(event, viewer, sid, true)) return true;
    }
    return schedule_access::ListHolds(event->GetObject("Facilities"), sid);
}

HCalendarCollection* HSharedCalendarMap::LookupDay(const HDate& date) {
    HValue key;
    key.SetDate(date);
    HCalendarCollection* day = nullptr;
    // Without an owner there is nothing to filter by, so the day comes back as HCalendarMap gives
    // it.
    if (GetSID().IsEmpty()) return static_cast<HCalendarCollection*>(HCalendarMap::Lookup(key));
    // The index lists the items whose event names the owner; the rule
    // below still decides for each of them.
    if (m_ownerIndex->FillDay(date, GetSID().GetDWord())) {
        // This is the map's own collection, used again for the next day, so a caller must finish
        // with one day before asking for another.
        day = &GetCollection();
    } else {
        day = static_cast<HCalendarCollection*>(HCalendarMap::Lookup(key));
    }
    if (day == nullptr) return nullptr;
    HPtrList& list = day->GetDayList();
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr;) {
        // The position is kept and the walk moved on before the item may be removed, so that it
        // does not continue from a deleted node.
        const HPosition here = pos;
        auto* item = static_cast<HCalendarItem*>(list.GetNext(pos));
        HPersist* event = hbtree::FetchItemObject(item, GetDatabase());
        // An item whose event cannot be fetched is dropped as well, which spares later steps an
        // entry without data.
        if (event == nullptr || !IsListed(item, event)) list.RemoveAt(here);
    }
    return day;
}

// The key must be a valid date even for banners and searches, though these then use their own
// ranges and ignore its value. Banner mode comes before search, and a single day is the result
// when neither is set.
HObject* HSharedCalendarMap::Lookup(const HValue& key) {
    if (key.GetType() != HValue::TYPE_DATE || !key.GetDate().IsValid()) return nullptr;
    if (m_bannerMode != 0) return RunBanners();
    if (!m_search.GetSearchText().IsEmpty()) return RunSearch();
    return LookupDay(key.GetDate());
}

namespace {

// Copies the values instead of keeping the item, because the search goes on to load other days.
// The day shown is stored apart from the start, as an event can be listed on a day other than the
// one it starts on.
HScheduleEntry EntryOf(HCalendarItem* item, const HDate& shown) {
    HScheduleEntry entry;
    entry.shown = shown;
    entry.oid = item->oid;
    entry.start = item->start;
    entry.end = item->end;
    entry.regular = item->IsRegular();
    return entry;
}

}  // namespace

HCalendarSearchCollection* HSharedCalendarMap::RunSearch() {
    HCalendarSearchCollection& search = m_search;
    // Clearing comes before the range checks, so a search that throws leaves no results of an
    // earlier one behind.
    search.ClearResults();
    const HDate from = search.GetSetDate();
    const HDate to = search.GetEndDate();
    if (!from.IsValid() || !to.IsValid()) HTHROW(HServerException, 10404);
    // The range comes from the request and is walked day by day.
    if (schedule_steps::SpansMoreThan(from, to, kMaxRangeDays)) HTHROW(HServerException, 10404);
    // Position 20 with 10 rows gives 30: the walk stops at the 30th match. The sum is 64 bits wide
    // because two large 32-bit values could overflow.
    const int64_t limit = static_cast<int64_t>(search.GetPosition()) + search.GetRows();
    int64_t count = 0;
    HDate day = from;
    bool stopped = false;
    // The end date is included, unlike in RunBanners.
    while (day.IsValid() && day.Compare(to) <= 0 && !stopped) {
        HCalendarCollection* list = LookupDay(day);
        HPtrList& items = list->GetDayList();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HCalendarItem*>(items.GetNext(pos));
            HPersist* event = hbtree::FetchItemObject(item, GetDatabase());
            if (event == nullptr || !search.IsMatch(event)) continue;
            // With IDCheck on, an event already found on an earlier day is skipped before it is
            // counted, so repeats do not use up rows.
            if (search.GetIDCheck() != 0 && search.HasResultOID(item->oid)) continue;
            ++count;
            // Matches before the position are added too, so the results start at the first match
            // and not at the requested page.
            search.AddResult(EntryOf(item, day));
            if (search.GetRows() != 0 && count >= limit) {
                search.SetMore(1);
                stopped = true;
                break;
            }
        }
        // The day stays put after a stop, so the last date is the day on which the limit was
        // reached. After a full walk it is the day following the end: a range from the 1st to the
        // 3rd ends on the 4th.
        if (!stopped && !day.NextDay()) break;
    }
    search.SetLastDate(day);
    return &search;
}

HBannerCalendarCollection* HSharedCalendarMap::RunBanners() {
    // Reset runs before the dates are read, so it has to leave the range from "BannerSetDate" and
    // "BannerEndDate" in place.
    m_banners.Reset();
    const HDate from = m_banners.GetSetDate();
    const HDate to = m_banners.GetEndDate();
    // An unusable range gives an empty collection here, where RunSearch throws 10404.
    if (!from.IsValid() || !to.IsValid()) return &m_banners;
    // The range comes from the request and is walked day by day.
    if (schedule_steps::SpansMoreThan(from, to, kMaxRangeDays)) return &m_banners;
    // The end date is left out: from the 1st to the 8th covers seven days.
    for (HDate day = from; day.IsValid() && day.Compare(to) < 0;) {
        HCalendarCollection* list = LookupDay(day);
        HPtrList& items = list->GetDayList();
        for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
            auto* item = static_cast<HCalendarItem*>(items.GetNext(pos));
            HPersist* event = hbtree::FetchItemObject(item, GetDatabase());
            if (event == nullptr || event->GetValue("Banner").GetInt() == 0) continue;
            // An event that spans several days is passed once for each day that lists it, together
            // with that day.
            m_banners.Add(day, item);
        }
        if (!day.NextDay()) break;
    }
    return &m_banners;
}

// Gives 0 when the day has an item with this ID whose event can be fetched, and 1 when there is no
// such item or its event is gone. One-off items are looked up before repeating ones.
int32_t HSharedCalendarMap::KeepOnPurge(const HValue& date, uint32_t oid) {
    const HDate day = date.GetDate();
    HCalendarItem* item = GetSpotMap().FindItem(day, oid, nullptr);
    if (item == nullptr) item = GetRegularMap().FindItem(day, oid, nullptr);
    if (item == nullptr) return 1;
    return hbtree::FetchItemObject(item, GetDatabase()) == nullptr ? 1 : 0;
}

// --- The link of one listed item ----------------------------------------------
//
// Arguments by position: 0 "id" (also looked up as a group), 1 "gid",
// 2 "date", 3 "bdate", 4 "tp", 5 "bp", 6 "sp" (the last three only when not
// empty), 7 non-zero: "<br>" after the item, 8 font attributes, 9 set: no
// time text, 10 set: "LongTitle" instead of "Title", 11 the class of a
// temporary event. Link values are percent-encoded and the attribute texts
// reduced to known attributes with escaped values, since templates pass
// request values here.

const HValue& HSharedCalendarMap::ViewItem(HCalendarItem* item, HCalendarWrapper* wrapper,
                                           HVector* args) {
    // The markup goes straight to the page and the returned value is empty on every path. The
    // first four arguments are required; with fewer nothing is written.
    if (args == nullptr || args->GetCount() < 4 || item == nullptr || wrapper == nullptr) {
        return HValue::Empty;
    }
    HPersist* event = hbtree::FetchItemObject(item, GetDatabase());
    if (event == nullptr) return HValue::Empty;
    // Written ahead of the visibility test, so a hidden event with a time still shows that it
    // overlaps.
    if (item->conflict != 0) {
        WriteOutput("<font color=\"red\">");
        WriteOutput(m_conflictString.GetText());
        WriteOutput("</font>");
    }
    const bool isPrivate = schedule_access::IsPrivate(event);
    const uint32_t login = schedule_access::LoginUserID();
    const uint32_t owner = args->GetAt(0).GetDWord();
    // An event without a user list counts as visible. With one, the login user must be in it or be
    // let in by MaySee below; the result matters for private events alone.
    bool visible = true;
    if (HObject* users = event->GetObject("Users"); users != nullptr) {
        visible = login != 0 && schedule_access::ListHolds(users, login);
    }
    if (login != 0 && schedule_access::MaySee(event, login, owner, false)) visible = true;
    const bool timed = item->start.time.IsValid() != 0;
    const bool font = ArgSet(args, 8);
    std::string fontAttributes;
    if (font) fontAttributes = schedule_access::SafeAttributes(ArgText(args, 8));
    // Opening and closing tags both depend on the same flag, so the pair stays balanced in either
    // branch.
    auto openFont = [&] {
        if (!font) return;
        WriteOutput("<font ");
        WriteOutput(fontAttributes.c_str());
        WriteOutput(">");
    };
    auto privateMark = [&] {
        WriteOutput("<font size=\"-1\">");
        WriteOutput(m_privateString.GetText());
        WriteOutput("</font>");
    };
    // A private event the login user may see gets the full link, with the private mark added after
    // the title.
    if (!isPrivate || visible) {
        if (!timed) WriteOutput("<li>");
        WriteOutput("<a href=\"qorin.cgi?page=CalendarView");
        WriteParameter("id", ArgText(args, 0));
        WriteParameter("gid", ArgText(args, 1));
        WriteParameter("date", ArgText(args, 2));
        WriteOutput("&eid=");
        WriteOutput(std::to_string(event->GetOID()).c_str());
        if (ArgSet(args, 4)) WriteParameter("tp", ArgText(args, 4));
        if (ArgSet(args, 5)) WriteParameter("bp", ArgText(args, 5));
        if (ArgSet(args, 6)) WriteParameter("sp", ArgText(args, 6));
        WriteParameter("bdate", ArgText(args, 3));
        // Closes the href opened above; encoded values cannot contain a quote, so the attribute
        // ends here and not earlier.
        WriteOutput("\"");
        // Argument 11 takes effect for temporary events; the others keep the class "event" even
        // when it is set.
        if (ArgSet(args, 11) && event->GetValue("Temporary").GetInt() != 0) {
            WriteOutput(" ");
            WriteOutput(schedule_access::SafeAttributes(ArgText(args, 11)).c_str());
        } else {
            WriteOutput(" class=event");
        }
        WriteOutput(">");
        openFont();
        // The time comes from the wrapper and the rest from the item's event, so the caller must
        // have pointed the wrapper at this same item.
        if (timed && !ArgSet(args, 9)) WriteOutput(wrapper->GetValue("Time").GetText());
        const HValue& title = event->GetValue(ArgSet(args, 10) ? "LongTitle" : "Title");
        WriteHtmlEscaped(title.GetText());
        // The star marks a repeating event.
        if (item->IsRegular()) WriteOutput("*");
        WriteOutput(event->GetValue("Shared").GetText());
        if (isPrivate) privateMark();
        if (font) WriteOutput("</font>");
        WriteOutput("</a>");
    } else {
        // A private event the login user may not see: busy time only, no
        // link, title or members. An untimed one writes nothing at all.
        if (!timed) return HValue::Empty;
        // With argument 9 set, a hidden event gets neither its time nor the private mark.
        if (!ArgSet(args, 9)) {
            openFont();
            WriteOutput(wrapper->GetValue("Time").GetText());
            privateMark();
            if (font) WriteOutput("</font>");
        }
    }
    // The count is tested first because four arguments are enough to get this far.
    if (args->GetCount() > 7 && args->GetAt(7).GetInt() != 0) WriteOutput("<br>");
    return HValue::Empty;
}
