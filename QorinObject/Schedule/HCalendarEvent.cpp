#include "QorinObject/Schedule/HCalendarEvent.h"

#include <string>

#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HObjectRegister.h"

static HObjectRegister<HCalendarEvent> s_registerCalendarEvent("CalendarEvent");

namespace {

// "【仮】" in Shift_JIS: pages and alert lines put it before the title of an
// event that still waits to be fixed.
constexpr char kTemporaryMark[] = "\x81\x79\x89\xBC\x81\x7A";

bool NameIs(const char* name, const char* known) { return HStrCmpNoCase(name, known) == 0; }

// '<', '>', CR and LF lie below 0x40, so they are never the second byte of a
// Shift_JIS character and can be replaced byte by byte.
std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string OneLine(const char* memo) {
    std::string out;
    for (const char* p = memo; *p != '\0'; ++p) {
        if (p[0] == '\r' && p[1] == '\n') {
            out += ' ';
            ++p;
        } else if (*p == '\r' || *p == '\n') {
            out += ' ';
        } else {
            out += *p;
        }
    }
    return out;
}

int32_t VectorCount(HObject* object) {
    if (object == nullptr) return -1;
    HVector* vector = static_cast<HVector*>(object->QueryType(HTYPE_VECTOR));
    return vector == nullptr ? -1 : vector->GetCount();
}

const HValue& TextResult(const std::string& text) {
    HObject::SharedResult.SetChars(text.data(), static_cast<int32_t>(text.size()));
    return HObject::SharedResult;
}

}  // namespace

HCalendarEvent::~HCalendarEvent() = default;

const char* HCalendarEvent::GetClassName() { return "CalendarEvent"; }

int32_t HCalendarEvent::CountMembers() {
    const int32_t users = VectorCount(GetObject("Users"));
    if (users < 0) return -1;
    const int32_t facilities = VectorCount(GetObject("Facilities"));
    return users + (facilities < 0 ? 0 : facilities);
}

const HValue& HCalendarEvent::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (NameIs(name, "Title")) {
        const std::string event = HTarget::GetValue("Event").GetText();
        const std::string detail = HTarget::GetValue("Detail").GetText();
        std::string title;
        if (event.empty() && detail.empty()) {
            title = "--";
        } else if (detail.empty()) {
            title = event;
        } else if (event.empty()) {
            title = detail;
        } else {
            title = event + ":" + detail;
        }
        // Kept escaped: templates and alert lines write the title as it is.
        return TextResult(Escaped(title));
    }
    if (NameIs(name, "LineMemo")) {
        const std::string memo = HTarget::GetValue("Memo").GetText();
        return TextResult(OneLine(memo.c_str()));
    }
    if (NameIs(name, "Shared")) {
        if (CountMembers() <= 1) return HValue::Empty;
        return TextResult("+");
    }
    if (NameIs(name, "MembersCount")) {
        const int32_t count = CountMembers();
        if (count < 0) return HValue::Empty;
        SharedResult.SetInt(count);
        return SharedResult;
    }
    if (NameIs(name, "TempMark")) {
        if (HTarget::GetValue("Temporary").GetInt() == 0) return HValue::Empty;
        return TextResult(kTemporaryMark);
    }
    return HTarget::GetValue(name);
}
