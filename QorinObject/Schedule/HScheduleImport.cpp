#include "QorinObject/Schedule/HScheduleImport.h"

#include "QorinObject/Schedule/CalendarLogicAccess.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "system/HArgs.h"
#include "system/HUserAdmin.h"

using schedule_steps::IsFromPage;

namespace {

HString Field(const HStringList& row, int32_t index) {
    HPosition pos = row.FindIndex(index);
    return pos == nullptr ? HString() : row.GetAt(pos);
}

// A time field: empty leaves the time unset; false for one that is not a
// time.
bool ReadTime(const HString& text, HTime& out) {
    out = HTime();
    if (text.IsEmpty()) return true;
    return ParseTimeText(text, out);
}

// Puts stand-in in the system's login seat and the real login user back
// when it goes out of scope, also when adding the event throws.
class LoginStandIn {
public:
    LoginStandIn(HGeneralSystem* system, HTarget* standIn)
        : m_system(system), m_real(system->GetLoginUser()) {
        m_system->SetLoginUser(standIn);
    }
    LoginStandIn(const LoginStandIn&) = delete;
    LoginStandIn& operator=(const LoginStandIn&) = delete;
    ~LoginStandIn() { m_system->SetLoginUser(m_real); }

    HTarget* GetReal() const { return m_real; }

private:
    HGeneralSystem* m_system;
    HTarget* m_real;
};

}  // namespace

int32_t ImportEventRow(const HStringList& row, int32_t flag) {
    if (flag == 0) return 0;
    HDate startDate, endDate;
    HTime startTime, endTime;
    const HString startText = Field(row, 1);
    if (startText.IsEmpty() || !ParseDateText(startText, startDate)) return 10401;
    if (!ReadTime(Field(row, 2), startTime)) return 10404;
    if (!ParseDateText(Field(row, 3), endDate)) return 10401;
    if (!ReadTime(Field(row, 4), endTime)) return 10404;
    const HString word = Field(row, 5);
    const HString detail = Field(row, 6);
    const HString memo = Field(row, 7);
    const HString name = Field(row, 8);
    bool group = false;
    uint32_t id = FindUserIDByName(name.GetText());
    if (id == 0) {
        id = FindGroupByName(name.GetText());
        group = true;
    }
    if (id == 0) return 0;
    HArgs keys;
    keys.Add(HValue(HDateTime(startDate, startTime)));
    keys.Add(HValue(HDateTime(endDate, endTime)));
    HGeneralSystem* system = GetGeneralSystem();
    HCollection* owners = AsCollection(system->GetObject(group ? "Groups" : "Users"));
    HTarget* owner = AsTarget(owners == nullptr ? nullptr : owners->Lookup(id));
    if (owner == nullptr) return 0;
    // The row names whose calendar gets the event: from a request only an
    // administrator books for anybody, anyone else where he may write.
    if (IsFromPage() && !system->IsAdministrator()) {
        CalendarLogicAccess::CheckNewEventMembers(&id, 1, nullptr, 0);
    }
    LoginStandIn standIn(system, owner);
    const bool self = standIn.GetReal() != nullptr && standIn.GetReal()->GetOID() == id;
    AddCalendarEvent(false, &keys, word.GetText(), detail.GetText(), memo.GetText(), false, &id, 1,
                     nullptr, 0, nullptr, false, false, 0, false, self, nullptr);
    return 0;
}
