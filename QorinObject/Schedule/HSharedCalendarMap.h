#ifndef QORINOBJECT_SCHEDULE_HSHAREDCALENDARMAP_H_
#define QORINOBJECT_SCHEDULE_HSHAREDCALENDARMAP_H_

// HSharedCalendarMap ("SharedCalendarMap"): the one calendar holding every
// event of every user and facility (the Calendar root's "SharedCalendar").
// Stored exactly as HCalendarMap; what it adds is request state:
//   - the day of one owner ("SID": user, facility or group ID) as seen by
//     the viewer ("LID"), with the rules that hide private events;
//   - a keyword search over a range of days and the banners of a range of
//     days (HCalendarSearchCollection, HBannerCalendarCollection);
//   - the HTML link of one listed event (the wrapper's "View").
//
// Private events: an owner's timed private event stays listed as busy time
// (time and the private string only, no link) unless "NoPrivate" is 1; its
// title and link are shown to its members, its registrant, and members of a
// group that the event lists. The day view's viewer is "LID", else the
// login user; nobody logged in sees no private event.

#include <cstdint>
#include <memory>

#include "QorinObject/Schedule/HCalendarEventWrappers.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "QorinObject/Schedule/HScheduleCollections.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"

class HOwnerDayIndex;
class HVector;

class HSharedCalendarMap : public HCalendarMap {
public:
    // Longest search or banner range: ten years of days (walked day by day).
    static constexpr int32_t kMaxRangeDays = 3660;

    explicit HSharedCalendarMap(HDatabase* database);
    ~HSharedCalendarMap() override;

    // "NoPrivate", "LID", "ConflictString", "PrivateString", "SearchText",
    // "SearchSetDate", "SearchEndDate", "Rows", "IDCheck", "Position",
    // "AddSearchItem", "GetBanners", "BannerSetDate", "BannerEndDate",
    // "BannersSort"; others as HCalendarMap.
    void SetValue(const char* name, const HValue& value) override;
    // "SearchItems": the search fields; others as HCalendarMap.
    HObject* GetObject(const char* name) override;
    // "Users" / "Facilities": the filters of the reservation checks (1 when
    // the object has a value list); others as HCalendarMap.
    int32_t SetObject(const char* name, HObject* object) override;
    const char* GetClassName() override;

    // Banner mode: the banner collection; a search text: the search
    // collection (HServerException 10404 without a valid range); else the
    // day filtered for the viewer. Null for a value that is not a valid
    // date.
    HObject* Lookup(const HValue& key) override;
    // 1 (keep) when no item of that date and event is found or its event
    // does not load; 0 otherwise.
    int32_t KeepOnPurge(const HValue& date, uint32_t oid) override;
    // Writes the HTML of one listed item (see the .cpp for the arguments).
    const HValue& ViewItem(HCalendarItem* item, HCalendarWrapper* wrapper, HVector* args) override;

    // --- Facility reservations -------------------------------------------
    // Only the facilities of the facilities filter count ("Facilities" set
    // by SetObject); an empty filter never clashes, no filter at all makes
    // every overlapping event clash. A clash names the facility in the
    // request argument "ErrorFID" and raises HQorinException 14312.
    //
    // An event without facilities is added as the base calendar adds it;
    // with facilities both ends need a set date and time (HServerException
    // 10404) and the start must lie before the end (10411).
    HSpotItem* AddSpotItem(const HDateTime& start, const HDateTime& end, HObject* event) override;
    // With facilities: start time before end time (10411), then the
    // repeating check with the event's own ID left out.
    HRegularItem* AddRegularItem(const HDate& repeatStart, const HDate& repeatEnd,
                                 const HTime& startTime, const HTime& endTime, int32_t kind,
                                 int32_t value, HObject* event) override;
    // The same question before anything is stored, from an argument list of
    // the calendar operations' forms (types checked as they check them; a
    // repetition without times takes the whole day). 1 on a clash; 0 for a
    // list of fewer than two values.
    int32_t HasConflict(HVector* args, HObject* event) override;
    // 1 when the item's event reserves a facility of the filter (setting
    // "ErrorFID"), or when there is no filter.
    int32_t ClashesWithFilter(HCalendarItem* item);
    // A one-off period, day by day (periods longer than kMaxRangeDays days
    // are HServerException 10401).
    int32_t HasSpotConflict(const HDateTime& start, const HDateTime& end);
    // A repetition from first to repeatEnd (unset: open) at the given times;
    // ownID (0: none) is the changed event itself, which never clashes.
    int32_t HasRepeatConflict(const HDate& first, const HDate& repeatEnd, const HTime& startTime,
                              const HTime& endTime, int32_t kind, int32_t value, uint32_t ownID);
    int32_t HasOneOffClashOnDay(const HDate& day, const HDateTime& start, const HDateTime& end);
    int32_t HasRepeatClashOnDay(const HDate& day, const HDateTime& start, const HDateTime& end,
                                bool boundedOnly, uint32_t ownID);

    // The day view of date for the current SID and viewer: the day list of
    // the calendar with the hidden items removed. The items of recently
    // listed days are kept grouped by owner (an index in memory, used only
    // while no tree entry and no stored object changed), so that the days
    // of one member after another do not load every event of a day again.
    HCalendarCollection* LookupDay(const HDate& date);
    // Whether the item's event stays in the day view of the current SID.
    bool IsListed(HCalendarItem* item, HPersist* event);

    HBannerCalendarCollection& GetBanners() { return m_banners; }
    HBannersEventWrapper& GetBannerWrapper() { return m_bannerWrapper; }
    HCalendarEventWrapper& GetEventWrapper() { return m_eventWrapper; }
    HCalendarSearchCollection& GetSearch() { return m_search; }
    HObject* GetUsersFilter() const { return m_usersFilter; }
    HObject* GetFacilitiesFilter() const { return m_facilitiesFilter; }
    const HValue& GetViewer() const { return m_viewer; }
    int32_t GetNoPrivate() const { return m_noPrivate; }

private:
    // The handlers of SetValue's names.
    friend struct HSharedCalendarSettings;

    HCalendarSearchCollection* RunSearch();
    HBannerCalendarCollection* RunBanners();

    HBannerCalendarCollection m_banners;
    HBannersEventWrapper m_bannerWrapper;
    HCalendarEventWrapper m_eventWrapper;
    HCalendarSearchCollection m_search;
    int32_t m_bannerMode = 0;
    HObject* m_usersFilter = nullptr;
    HObject* m_facilitiesFilter = nullptr;
    HString m_conflictString;
    HString m_privateString;
    int32_t m_noPrivate = 0;
    HValue m_viewer;
    std::unique_ptr<HOwnerDayIndex> m_ownerIndex;
};

#endif  // QORINOBJECT_SCHEDULE_HSHAREDCALENDARMAP_H_
