/*
 * Gives the project sources null-tolerant lookups, date checks and tree-walk helpers. Most lookups
 * pass a missing object on as null, false or empty text, so calls can be chained without tests in
 * between. SystemUsers, CheckDates and TreeWalkGuard throw instead, because their callers cannot
 * go on. User and time come from the general system.
 */
#include "QorinObject/Project/internal/HProjectSupport.h"

#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "server/HDataPath.h"
#include "server/HEnv.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

namespace project_detail {

HObject* RelationOf(HObject* object, const char* name) {
    HTarget* target = AsTarget(object);
    return target == nullptr ? nullptr : target->GetRelation(name);
}

const char* ClassNameOf(HObject* object) {
    HPersist* persist = AsPersist(object);
    if (persist == nullptr) return "";
    const char* name = persist->GetClassName();
    return name == nullptr ? "" : name;
}

bool VectorHasID(HVector* vector, uint32_t id) {
    if (vector == nullptr) return false;
    const int32_t count = vector->GetCount();
    for (int32_t i = 0; i < count; ++i) {
        const HValue& value = vector->GetAt(i);
        // The type is tested first, so a text or empty entry is no match, whatever number it would
        // read as.
        if (value.GetType() == HValue::TYPE_INT && value.GetDWord() == id) return true;
    }
    return false;
}

void RemoveID(HVector* vector, uint32_t id) {
    if (vector != nullptr) vector->RemoveEqual(HValue(static_cast<int32_t>(id)));
}

HString LoginUserName() {
    HTarget* user = GetGeneralSystem()->GetLoginUser();
    return HString(user == nullptr ? "" : user->GetValue("Name").GetText());
}

int32_t RequestTime() { return GetGeneralSystem()->GetRequestTime(); }

HDate Today() { return GetGeneralSystem()->GetRequestDateTime().date; }

bool IsWebRequest() { return !IsCommandLineRun(); }

HCollection* SystemUsers() {
    HObject* users = GetGeneralSystem()->GetObject("Users");
    HCollection* collection = AsCollection(users);
    if (collection == nullptr) HTHROW(HServerException, 501);
    return collection;
}

HObject* FindSystemUser(uint32_t userID) {
    // Answered before SystemUsers is asked, so "no user" gives null even where a missing
    // collection would raise 501.
    if (userID == 0) return nullptr;
    return SystemUsers()->Lookup(userID);
}

HObject* FindProjectRecord(uint32_t pid) {
    HObject* root = GetGeneralSystem()->GetObject("Project");
    HMap* projects = AsMap(root == nullptr ? nullptr : root->GetObject("Projects"));
    return projects == nullptr ? nullptr : projects->Lookup(HValue(static_cast<int32_t>(pid)));
}

HObject* FindProjectUserEntry(HObject* project, uint32_t userID) {
    HMap* users = AsMap(project == nullptr ? nullptr : project->GetObject("Users"));
    return users == nullptr ? nullptr : users->Lookup(HValue(static_cast<int32_t>(userID)));
}

const HValue& ArgumentValue(HCGIArgs& args, const char* name) {
    HProperty* property = args.Find(name, nullptr);
    // The reference points into args or at the shared empty value, so it must not outlive the
    // property in args.
    return property == nullptr ? HValue::Empty : property->value;
}

void AppendEscaped(HString& out, const char* text) {
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            // The numbers are the lengths of the reference texts; a new case needs its own count.
            case '<': out.AppendChars("&lt;", 4); break;
            case '>': out.AppendChars("&gt;", 4); break;
            case '"': out.AppendChars("&quot;", 6); break;
            case '\'': out.AppendChars("&#39;", 5); break;
            default: out.AppendChars(p, 1); break;
        }
    }
}

HDate DateOf(const HValue& value) {
    if (value.GetType() == HValue::TYPE_DATE || value.GetType() == HValue::TYPE_DATETIME) {
        return value.GetDate();
    }
    return HDate();
}

bool IsGivenDate(const HDate& date) {
    // 30 February passes the month test and is turned down by IsValid.
    return date.year != HDate::kUnsetYear && date.month >= 1 && date.month <= 12 &&
           date.IsValid() != 0;
}

void CheckDates(const HDate& first, const HDate& last) {
    // Compare is reached with two valid days only. Equal days pass, so a span of one day is
    // allowed.
    if (!IsGivenDate(first) || !IsGivenDate(last) || first.Compare(last) > 0) {
        HTHROW(HServerException, 10401);
    }
}

void StampProject(HObject* project) { StampLastModified(project, RequestTime()); }

void QueueProjectFileDeletion(uint32_t id) {
    HDataPath path;
    // When no path can be formed, nothing is queued and no error is raised.
    if (path.SetWithIDs("Project", static_cast<int32_t>(id), 0)) {
        GetGeneralSystem()->GetFileActions().Delete(path.GetText());
    }
}

void TreeWalkGuard::Enter(HObject* node) {
    // insert reports false for a node already in the set. The set is not cleared, so each walk
    // needs its own guard; a second walk with the same one would throw at its first known node.
    if (!m_seen.insert(node).second) {
        throw HDatabaseException(__FILE__, __LINE__, 0, node->GetOID());
    }
}

// The result holds bare pointers: it stays usable while the collection's list changes, but not for
// a member deleted before its turn.
std::vector<HObject*> MembersOf(HCollection* collection) {
    std::vector<HObject*> members;
    WalkCollection(collection, [&](HObject* member) {
        members.push_back(member);
        return true;
    });
    return members;
}

}  // namespace project_detail
