/*
 * Decides who may see a private schedule event and cuts template attribute text down to a short
 * list of names. MaySee combines the event's own user list and registrant with a group lookup, and
 * answers false when a needed object is absent. SafeAttributes parses the text and writes it anew,
 * so nothing reaches the output in its original quoting.
 */
#include "QorinObject/Schedule/HScheduleAccess.h"

#include <cctype>

#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace schedule_access {

bool ListHolds(HObject* list, uint32_t id) {
    if (list == nullptr) return false;
    auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
    if (vector == nullptr) return false;
    const int32_t count = vector->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const HValue& value = vector->GetAt(i);
        // An empty entry is skipped instead of being read as a number, so it cannot match an ID.
        if (!value.IsEmpty() && value.GetDWord() == id) return true;
    }
    return false;
}

bool IsPrivate(HPersist* event) {
    // A null event counts as not private, so a caller must check for null itself.
    return event != nullptr && event->GetValue("Private").GetInt() != 0;
}

bool GroupHolds(uint32_t gid, uint32_t uid) {
    if (gid == 0 || uid == 0) return false;
    HObject* groups = GetGeneralSystem()->GetObject("Groups");
    auto* collection = AsCollection(groups);
    if (collection == nullptr) return false;
    HObject* group = collection->Lookup(gid);
    auto* target = AsTarget(group);
    if (target == nullptr) return false;
    HObject* members = target->GetRelation("Users");
    auto* list = AsCollection(members);
    return list != nullptr && list->ContainsOID(uid) != 0;
}

// Does not look at "Private"; that test is IsPrivate's. Example: the event lists 12 and 40, and
// viewer 7 belongs to group 40. With owner 40 the last test lets him see it; with owner 41, which
// the event does not list, it fails whatever groups he is in.
bool MaySee(HPersist* event, uint32_t viewer, uint32_t owner, bool ownerCounts) {
    if (event == nullptr || viewer == 0) return false;
    if (ownerCounts && viewer == owner) return true;
    HObject* users = event->GetObject("Users");
    if (ListHolds(users, viewer)) return true;
    const HValue& uid = event->GetValue("UID");
    if (!uid.IsEmpty() && uid.GetDWord() == viewer) return true;
    // Members of a group see the title only when the event lists the group.
    return owner != 0 && ListHolds(users, owner) && GroupHolds(owner, viewer);
}

namespace {

bool IsAllowedAttribute(const std::string& name) {
    for (const char* known : {"color", "size", "face", "class", "style"}) {
        if (HStrCmpNoCase(name.c_str(), known) == 0) return true;
    }
    return false;
}

void AppendEscaped(std::string& out, const std::string& value) {
    // Existing entities are escaped again: "&lt;" in the value comes out as "&amp;lt;".
    for (char c : value) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            default: out += c;
        }
    }
}

}  // namespace

// Given color=red onclick="go()" SIZE='2', the result is color="red" SIZE="2": names match in any
// case but keep their spelling. Blanks around "=" are not joined, so "color = red" leaves just the
// bare name color.
std::string SafeAttributes(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    const char* p = text;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (*p != '\0') {
        while (blank(*p)) ++p;
        if (*p == '\0') break;
        std::string name;
        while (*p != '\0' && !blank(*p) && *p != '=') name += *p++;
        std::string value;
        bool hasValue = false;
        if (*p == '=') {
            hasValue = true;
            ++p;
            if (*p == '"' || *p == '\'') {
                const char quote = *p++;
                while (*p != '\0' && *p != quote) value += *p++;
                if (*p == quote) ++p;
            } else {
                while (*p != '\0' && !blank(*p)) value += *p++;
            }
        }
        // The name is empty when the text stands at "=". That sign was stepped over above, so the
        // loop still moves on, and the value is thrown away.
        if (name.empty()) {
            if (*p != '\0' && !hasValue) ++p;
            continue;
        }
        if (!IsAllowedAttribute(name)) continue;
        if (!out.empty()) out += ' ';
        out += name;
        if (hasValue) {
            out += "=\"";
            AppendEscaped(out, value);
            out += '"';
        }
    }
    return out;
}

}  // namespace schedule_access
