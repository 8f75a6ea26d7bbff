/*
 * Holds the banner list and the search result list of the shared calendar and walks through them.
 * Each list is its own iterator with a single cursor, so two walks over the same list at once
 * would disturb each other. GetIterator sets the cursor, HasNext tests it, and GetNext finds the
 * tree item again through the owning map and puts it into a wrapper that the map owns. That
 * wrapper is the same object on each step, so a caller must finish with one entry before asking
 * for the next.
 */
#include "QorinObject/Schedule/HScheduleCollections.h"

#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Schedule/HCalendarItem.h"
#include "QorinObject/Schedule/HScheduleAccess.h"
#include "QorinObject/Schedule/HSharedCalendarMap.h"
#include "VESKTools/HException.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HString.h"
#include "odb/HBTreeMap.h"
#include "odb/HDatabase.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"

namespace {

// A null name matches nothing, so the callers need no check of their own.
bool NameIs(const char* name, const char* known) {
    return name != nullptr && HStrCmpNoCase(name, known) == 0;
}

// The reference points to one value shared by all objects; copy it before another call can
// overwrite it.
const HValue& IntResult(int32_t value) {
    HObject::SharedResult.SetInt(value);
    return HObject::SharedResult;
}

// The tree item of an entry, found again by its shown date and event.
HCalendarItem* FindEntryItem(HSharedCalendarMap* map, const HScheduleEntry& entry) {
    if (map == nullptr) return nullptr;
    if (entry.regular == 0) {
        // A single event is sought under its own start date first, because the shown date may be
        // later. A banner from the 3rd to the 6th, listed from the 5th on, is shown at the 5th but
        // found at the 3rd. A repeating item is sought by its shown date alone. The result may be
        // null.
        HSpotItem* item = map->GetSpotMap().FindItem(entry.start.date, entry.oid, nullptr);
        return item != nullptr ? item : map->GetSpotMap().FindItem(entry.shown, entry.oid, nullptr);
    }
    return map->GetRegularMap().FindItem(entry.shown, entry.oid, nullptr);
}

}  // namespace

// --- Banners ------------------------------------------------------------------

HBannerCalendarCollection::~HBannerCalendarCollection() = default;

// The cast matters: with several base classes the HCollection part can lie at another address than
// the object, and void* would lose that difference.
void* HBannerCalendarCollection::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HBannerCalendarCollection::GetValue(const char* name) {
    if (NameIs(name, "Count")) return IntResult(GetCount());
    if (NameIs(name, "LineCount")) {
        return IntResult(m_lineMode != 0 ? GetLineCount() : GetCount());
    }
    if (NameIs(name, "IsParagraph")) return IntResult(IsParagraph() ? 1 : 0);
    return HValue::Empty;
}

void HBannerCalendarCollection::SetValue(const char* name, const HValue& value) {
    if (NameIs(name, "SetDate")) {
        m_setDate = value.GetDate();
    } else if (NameIs(name, "EndDate")) {
        m_endDate = value.GetDate();
    } else if (NameIs(name, "ViewSor")) {
        // Applies to later calls of Add; banners already listed are not laid out again. Set it
        // before the list is filled.
        m_lineMode = value.GetInt();
    }
}

HObject* HBannerCalendarCollection::GetObject(const char* /*name*/) { return nullptr; }

// The date range and the line mode are kept. With the current line at -1, GetNext throws until
// GetIterator has been called.
void HBannerCalendarCollection::Reset() {
    m_entries.clear();
    m_lines.clear();
    m_currentLine = -1;
    m_cursor = 0;
}

int32_t HBannerCalendarCollection::Add(const HDate& d, HCalendarItem* item) {
    if (item == nullptr) return 0;
    for (const HScheduleEntry& entry : m_entries) {
        // A banner lasting several days may be offered once per day; the first call fixes its
        // shown date and the later ones answer 0. The regular flag is part of the comparison along
        // with the ID.
        if (entry.oid == item->oid && entry.regular == item->IsRegular()) return 0;
    }
    HScheduleEntry entry;
    entry.shown = d;
    entry.oid = item->oid;
    entry.start = item->start;
    entry.end = item->end;
    entry.regular = item->IsRegular();
    if (m_lineMode == 0) {
        m_entries.push_back(entry);
        // Without line mode each banner is a line of its own, so the line table simply holds 0, 1,
        // 2 and so on.
        m_lines.push_back(static_cast<int32_t>(m_entries.size()) - 1);
    } else {
        InsertIntoLines(entry);
    }
    return 1;
}

// Puts the entry into the first line whose last banner ends before the entry starts, else opens a
// new line. With A (1st to 3rd) and B (2nd to 5th) in two lines, C (4th to 6th) goes behind A: the
// entries become A, C, B and the line ends go from {0, 1} to {1, 2}. Each line stays one unbroken
// run in m_entries.
void HBannerCalendarCollection::InsertIntoLines(const HScheduleEntry& entry) {
    HDatabase* database = m_owner == nullptr ? nullptr : m_owner->GetDatabase();
    for (size_t line = 0; line < m_lines.size(); ++line) {
        const HScheduleEntry& last = m_entries[m_lines[line]];
        // A line whose last event can't be loaded takes no more banners. Without a database this
        // holds for all lines, so each banner opens a new one.
        if (database == nullptr || database->Load(last.oid) == nullptr) continue;
        // Ending on the day the new banner starts counts as an overlap, whatever the times.
        if (last.end.date.Compare(entry.start.date) >= 0) continue;
        const int32_t at = m_lines[line] + 1;
        // The insertion may move the vector's storage, so the reference last must not be used
        // after this.
        m_entries.insert(m_entries.begin() + at, entry);
        m_lines[line] = at;
        // The entries of the later lines have moved up by one, so their end indexes must follow.
        for (size_t later = line + 1; later < m_lines.size(); ++later) ++m_lines[later];
        return;
    }
    m_entries.push_back(entry);
    m_lines.push_back(static_cast<int32_t>(m_entries.size()) - 1);
}

HIterator* HBannerCalendarCollection::GetIterator() {
    m_cursor = 0;
    m_currentLine = 0;
    return this;
}

int32_t HBannerCalendarCollection::HasNext() { return m_cursor < m_entries.size() ? 1 : 0; }

HObject* HBannerCalendarCollection::GetNext() {
    if (m_currentLine < 0 || m_currentLine >= GetLineCount() || m_cursor >= m_entries.size()) {
        HTHROW(HInvalidArgumentException);
    }
    if (m_cursor > 0 && static_cast<int32_t>(m_cursor) - 1 == m_lines[m_currentLine]) {
        ++m_currentLine;
    }
    const HScheduleEntry& entry = m_entries[m_cursor++];
    return WrapItem(FindEntryItem(m_owner, entry), entry.shown);
}

// Tells whether the banner just handed out ends its line. Ask between two calls of GetNext, since
// the next call moves the current line on. Before a walk and after the last banner it is true.
bool HBannerCalendarCollection::IsParagraph() {
    if (m_cursor >= m_entries.size() || m_currentLine == -1) return true;
    if (m_currentLine >= GetLineCount()) HTHROW(HInvalidArgumentException);
    return m_cursor > 0 && static_cast<int32_t>(m_cursor) - 1 == m_lines[m_currentLine];
}

// A null item is passed on to the wrapper as it is; without an owner the result is null.
HObject* HBannerCalendarCollection::WrapItem(HCalendarItem* item, const HDate& shown) {
    auto* wrapper = static_cast<HBannersEventWrapper*>(GetWrapper());
    if (wrapper != nullptr) wrapper->SetShownItem(item, shown);
    return wrapper;
}

HObject* HBannerCalendarCollection::GetWrapper() {
    return m_owner == nullptr ? nullptr : &m_owner->GetBannerWrapper();
}

// --- Search -------------------------------------------------------------------

HCalendarSearchCollection::~HCalendarSearchCollection() = default;

void* HCalendarSearchCollection::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

const HValue& HCalendarSearchCollection::GetValue(const char* name) {
    if (NameIs(name, "ItemCount")) return IntResult(GetCount());
    if (NameIs(name, "IsNext")) return IntResult(m_more);
    return HValue::Empty;
}

// The text must be stored before ParseText splits it. "SearchText" in SetValue comes through here
// too, so both ways leave the search words up to date.
void HCalendarSearchCollection::SetText(const char* text) {
    SetSearchText(text == nullptr ? "" : text);
    ParseText();
}

void HCalendarSearchCollection::SetValue(const char* name, const HValue& value) {
    if (NameIs(name, "SetDate")) {
        m_setDate = value.GetDate();
    } else if (NameIs(name, "EndDate")) {
        m_endDate = value.GetDate();
    } else if (NameIs(name, "Rows")) {
        m_rows = value.GetInt();
    } else if (NameIs(name, "Position")) {
        m_position = value.GetInt();
    } else if (NameIs(name, "IDCheck")) {
        m_idCheck = value.GetInt();
    } else if (NameIs(name, "SearchText")) {
        SetText(value.GetText());
    }
}

HObject* HCalendarSearchCollection::GetObject(const char* name) {
    return NameIs(name, "SearchItems") ? &GetSearchItems() : nullptr;
}

// Compares the ID alone, so a repeating event listed on one day counts as found for the other days
// too.
bool HCalendarSearchCollection::HasResultOID(uint32_t oid) const {
    for (const HScheduleEntry& entry : m_results) {
        if (entry.oid == oid) return true;
    }
    return false;
}

HIterator* HCalendarSearchCollection::GetIterator() {
    m_cursor = 0;
    // A negative position counts as 0. With five results, position 5 gives a walk with nothing in
    // it, while 6 throws and leaves the cursor at the start.
    const int32_t skip = m_position < 0 ? 0 : m_position;
    if (static_cast<size_t>(skip) > m_results.size()) HTHROW(HInvalidArgumentException);
    m_cursor = static_cast<size_t>(skip);
    return this;
}

int32_t HCalendarSearchCollection::HasNext() { return m_cursor < m_results.size() ? 1 : 0; }

// Runs to the end of the stored results; "Rows" is not applied here.
HObject* HCalendarSearchCollection::GetNext() {
    if (m_cursor >= m_results.size()) HTHROW(HInvalidArgumentException);
    const HScheduleEntry& entry = m_results[m_cursor++];
    return WrapItem(FindEntryItem(m_owner, entry), entry.shown);
}

int32_t HCalendarSearchCollection::MatchField(HObject* object, const char* name,
                                              const char* term) {
    if (object == nullptr) return 0;
    auto* event = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    // A private event matches only for its registrant or for a user in its "Users" list, and for
    // nobody without a login. This comes before the field is looked at, so no field of a private
    // event can give it away.
    if (event != nullptr && schedule_access::IsPrivate(event)) {
        const uint32_t login = schedule_access::LoginUserID();
        const HValue& uid = event->GetValue("UID");
        const bool registrant = login != 0 && !uid.IsEmpty() && uid.GetDWord() == login;
        if (!registrant && (login == 0 || !schedule_access::ListHolds(event->GetObject("Users"), login))) {
            return 0;
        }
    }
    // The event holds the company as an ID, so the term is compared with the name on the address
    // card. A book that denies reading ends the match with 0, without trying the plain field
    // match. A missing card or a name without the term falls through to it.
    if (NameIs(name, "CompanyID")) {
        const uint32_t companyID = object->GetValue("CompanyID").GetDWord();
        HObject* cards = GetAddressCards();
        auto* collection = AsCollection(cards);
        HObject* card = collection == nullptr || companyID == 0 ? nullptr
                                                                : collection->Lookup(companyID);
        if (card != nullptr) {
            auto* target = static_cast<HTarget*>(card->QueryType(HTYPE_TARGET));
            HObject* book = target == nullptr ? nullptr : target->GetRelation("Book");
            HObject* access = book == nullptr ? nullptr : book->GetObject("Access");
            if (access != nullptr && access->GetValue("DenyRead").GetInt() != 0) return 0;
            const char* cardName = card->GetValue("Name").GetText();
            // The search answers a position, so 0 is a hit at the very start of the name.
            if (cardName != nullptr && HMbsFindNoCase(cardName, term) >= 0) return 1;
        }
    }
    return HSearch::MatchField(object, name, term);
}

HObject* HCalendarSearchCollection::WrapItem(HCalendarItem* item, const HDate& shown) {
    auto* wrapper = static_cast<HCalendarEventWrapper*>(GetWrapper());
    if (wrapper != nullptr) wrapper->SetShownItem(item, shown);
    return wrapper;
}

HObject* HCalendarSearchCollection::GetWrapper() {
    return m_owner == nullptr ? nullptr : &m_owner->GetEventWrapper();
}
