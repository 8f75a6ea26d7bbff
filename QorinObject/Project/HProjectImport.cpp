/*
 * Turns one import record into a change of a project. ImportProjectRecord checks the arguments and
 * the right to edit, then picks the reader for the record's kind. That reader takes its fields
 * from a Cursor strictly in order, gathers the values and only then calls the operation that
 * stores them. Themes and tasks name their parent by a path, which ResolveThemePath walks down
 * from the project, so a parent theme must exist before a record refers to it.
 */
#include "QorinObject/Project/HProjectImport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QorinObject/Project/HProjectAccess.h"
#include "QorinObject/Project/HProjectExtras.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectOperations.h"
#include "QorinObject/Project/HProjectTree.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPtrList.h"
#include "odb/HObjectPath.h"
#include "server/HFieldParsers.h"

using namespace project_detail;

namespace {

// Returned, not thrown: the readers answer with these before they call a storing operation, so a
// record with a bad field is refused as a whole.
constexpr int32_t kMissingField = 10204;
constexpr int32_t kBadDate = 10401;
constexpr int32_t kUnknownKind = 16209;
constexpr int32_t kUnknownUser = 16211;
constexpr int32_t kUnknownPath = 16212;
constexpr int32_t kPrivateDisabled = 16213;

// The record's fields, trimmed, consumed left to right.
class Cursor {
public:
    // An empty field is kept as an empty string. Dropping it would shift the later fields, whose
    // meaning depends on their position alone.
    explicit Cursor(const HStringList& record) {
        HPosition position = record.GetHeadPosition();
        while (position != nullptr) {
            HString field = record.GetNext(position);
            field.TrimLeft();
            field.TrimRight();
            m_fields.emplace_back(field.GetText(), static_cast<size_t>(field.GetLength()));
        }
    }
    bool HasNext() const { return m_next < m_fields.size(); }
    // The next field into out; false when the record has no further field.
    bool Next(std::string& out) {
        // At the end, out is left as it was, so a caller may ignore the answer for an optional
        // text and find its string still empty.
        if (!HasNext()) return false;
        out = m_fields[m_next++];
        return true;
    }

private:
    std::vector<std::string> m_fields;
    size_t m_next = 0;
};

void Put(HProperties& values, const char* name, const std::string& text) {
    values.Add(name)->value.SetChars(text.c_str(), static_cast<int32_t>(text.size()));
}

void PutInt(HProperties& values, const char* name, uint32_t number) {
    values.Add(name)->value.SetInt(static_cast<int32_t>(number));
}

// A required date: 10204 when missing, 10401 when it is no date.
int32_t ReadDate(Cursor& fields, HDate& date) {
    std::string text;
    if (!fields.Next(text)) return kMissingField;
    // An empty field is not "missing" here: it goes through the same parse and validity test as
    // other text.
    if (!ParseDateText(HString(text.c_str()), date) || !date.IsValid()) return kBadDate;
    return 0;
}

// An optional date: unset when missing or empty, 10401 when it is no date.
int32_t ReadOptionalDate(Cursor& fields, HDate& date) {
    // Cleared first, because callers use IsValid afterwards to tell whether a day was given.
    date = HDate();
    std::string text;
    if (!fields.Next(text) || text.empty()) return 0;
    if (!ParseDateText(HString(text.c_str()), date) || !date.IsValid()) {
        date = HDate();
        return kBadDate;
    }
    return 0;
}

bool IsUserInProject(HObject* user, uint32_t pid) {
    // Membership is read from the user's side. The relation is created when the user has none yet,
    // so even this test can write to the user object.
    HCollection* projects = AsCollection(
        GetOrCreateRelation(user, "Projects", kManyToMany, "Users", "ProjectRelationList"));
    return projects != nullptr && projects->ContainsOID(pid) != 0;
}

// A user reference (name, then ID) resolved by ID, else by exact name; with
// a project ID the user must also be one of its members. 0 when unresolved.
uint32_t ReadImportUser(Cursor& fields, uint32_t pid) {
    std::string name;
    if (!fields.Next(name)) return 0;
    std::string idText;
    // An empty or non-numeric ID field gives 0, which sends the search straight to the name.
    const uint32_t id =
        fields.Next(idText) ? static_cast<uint32_t>(std::strtoul(idText.c_str(), nullptr, 10)) : 0;
    HObject* user = FindUserByIDOrName(id, name.c_str());
    if (user == nullptr) return 0;
    // ImportProject passes 0 as the project ID, because the users it names need not be members
    // yet; theme leaders and task members must be.
    if (pid != 0 && !IsUserInProject(user, pid)) return 0;
    return user->GetOID();
}

// "Project": changes the project itself.
int32_t ImportProject(uint32_t pid, Cursor& fields) {
    // Field order: name, first day, last day, private flag, finish day, memo, leader, member
    // count, members, with two fields per user. The optional fields before the leader must be
    // present, if only empty, since the leader is required.
    HProperties values;
    std::string name;
    if (!fields.Next(name)) return kMissingField;
    Put(values, "Name", name);
    HDate first;
    HDate last;
    if (const int32_t code = ReadDate(fields, first)) return code;
    if (const int32_t code = ReadDate(fields, last)) return code;
    std::string privateFlag;
    if (fields.Next(privateFlag) && !privateFlag.empty()) {
        if (!IsPrivateProjectEnabled()) return kPrivateDisabled;
        PutInt(values, "Private", 1);
    }
    HDate finish;
    if (const int32_t code = ReadOptionalDate(fields, finish)) return code;
    std::string memo;
    fields.Next(memo);
    const uint32_t leader = ReadImportUser(fields, 0);
    if (leader == 0) return kUnknownUser;
    PutInt(values, "UID", leader);
    std::string countText;
    if (fields.Next(countText)) {
        // Each member consumes its own fields, so a count larger than the
        // record ends at the first missing reference.
        const long count = std::strtol(countText.c_str(), nullptr, 10);
        for (long i = 0; i < count; ++i) {
            const uint32_t member = ReadImportUser(fields, 0);
            if (member == 0) return kUnknownUser;
            char memberName[16];
            // A member travels as a property named by the user ID: user 42 becomes "42" with the
            // value 1. Sixteen bytes hold a sign, ten digits and the closing zero.
            std::snprintf(memberName, sizeof memberName, "%d", static_cast<int32_t>(member));
            PutInt(values, memberName, 1);
        }
    }
    // Runs only after the whole record has been read. Memo and finish day follow through
    // operations of their own, and an empty memo field makes no call to SetProjectMemo.
    ModifyProjectFromUserFlags(pid, values, first, last);
    if (!memo.empty()) SetProjectMemo(pid, memo.c_str());
    if (finish.IsValid()) FinishProject(pid, finish);
    return 0;
}

// Name and the path of its parent: "Name" and "Pos" set, the node's ID out.
int32_t ReadNameAndPath(uint32_t pid, Cursor& fields, HProperties& values, std::string& name,
                        uint32_t& parentID) {
    if (!fields.Next(name)) return kMissingField;
    Put(values, "Name", name);
    std::string path;
    if (!fields.Next(path)) return kMissingField;
    // A path of just the project's name gives the project's own ID; "Alpha\Design" gives that of
    // the theme "Design" directly below project "Alpha".
    parentID = ResolveThemePath(pid, path.c_str());
    if (parentID == 0) return kUnknownPath;
    PutInt(values, "Pos", parentID);
    return 0;
}

int32_t ImportTheme(uint32_t pid, Cursor& fields) {
    HProperties values;
    std::string name;
    uint32_t parentID = 0;
    if (const int32_t code = ReadNameAndPath(pid, fields, values, name, parentID)) return code;
    // The same name under the same parent means the record changes that theme; otherwise a new one
    // is added. A changed name therefore counts as a new theme.
    HObject* existing = FindProjectTheme(pid, parentID, name.c_str());
    HDate first;
    HDate last;
    if (const int32_t code = ReadDate(fields, first)) return code;
    if (const int32_t code = ReadDate(fields, last)) return code;
    // The leader must already belong to the project, so the project's members have to be in place
    // before its themes are imported.
    const uint32_t leader = ReadImportUser(fields, pid);
    if (leader == 0) return kUnknownUser;
    PutInt(values, "LID", leader);
    std::string memo;
    if (fields.Next(memo)) Put(values, "Memo", memo);
    if (existing != nullptr) {
        ModifyProjectTheme(pid, existing->GetOID(), values, first, last);
    } else {
        AddProjectTheme(pid, values, first, last);
    }
    return 0;
}

int32_t ImportTask(uint32_t pid, Cursor& fields, bool notify) {
    HProperties values;
    std::string name;
    uint32_t themeID = 0;
    if (const int32_t code = ReadNameAndPath(pid, fields, values, name, themeID)) return code;
    HObject* existing = FindProjectTask(pid, themeID, name.c_str());
    HDate first;
    HDate last;
    if (const int32_t code = ReadDate(fields, first)) return code;
    if (const int32_t code = ReadDate(fields, last)) return code;
    HDate started;
    HDate finished;
    if (const int32_t code = ReadOptionalDate(fields, started)) return code;
    if (const int32_t code = ReadOptionalDate(fields, finished)) return code;
    std::string memo;
    if (fields.Next(memo)) Put(values, "Memo", memo);
    // Item values carry no names in the record: they are matched by position to the project's item
    // definitions, in the order of the walk. Another definition in the project means another field
    // before the member count.
    std::vector<uint32_t> definitions;
    WalkCollection(AsCollection(GetProjectItems(pid)), [&](HObject* definition) {
        definitions.push_back(definition->GetOID());
        return true;
    });
    for (uint32_t id : definitions) {
        std::string text;
        if (!fields.Next(text)) break;
        char itemName[24];
        // Gives "Item42" for the definition with ID 42, the form under which SetTaskItemValues
        // looks a value up.
        std::snprintf(itemName, sizeof itemName, "%s%d", "Item", static_cast<int32_t>(id));
        Put(values, itemName, text);
    }
    std::string countText;
    if (fields.Next(countText)) {
        // Text that is no number, zero or a negative count adds no members. A count beyond the
        // references present ends in 16211, and the task is not stored.
        const long count = std::strtol(countText.c_str(), nullptr, 10);
        for (long i = 0; i < count; ++i) {
            const uint32_t member = ReadImportUser(fields, pid);
            if (member == 0) return kUnknownUser;
            PutInt(values, "Members", member);
        }
    }
    // An existing task takes its start and finish days in the one call. A new task gets them
    // afterwards, start before finish, because both steps need the ID that AddProjectTask returns.
    // The notify flag has an effect on new tasks only.
    if (existing != nullptr) {
        ModifyProjectTask(pid, existing->GetOID(), values, first, last, started, finished);
        return 0;
    }
    const uint32_t taskID = AddProjectTask(pid, values, first, last, notify);
    if (started.IsValid()) StartProjectTask(pid, taskID, started);
    if (finished.IsValid()) FinishProjectTask(pid, taskID, finished);
    return 0;
}

int32_t ImportItem(uint32_t pid, Cursor& fields) {
    std::string name;
    std::string type;
    std::string columns;
    if (!fields.Next(name) || !fields.Next(type) || !fields.Next(columns)) return kMissingField;
    std::string rowsText;
    // Without this field the item has 1 row, whereas a field that is present but no number gives
    // 0.
    const int32_t rows =
        fields.Next(rowsText) ? static_cast<int32_t>(std::strtol(rowsText.c_str(), nullptr, 10)) : 1;
    AddProjectItem(pid, name.c_str(), type.c_str(),
                   static_cast<int32_t>(std::strtol(columns.c_str(), nullptr, 10)), rows);
    return 0;
}

int32_t ImportLink(uint32_t pid, Cursor& fields) {
    std::string name;
    std::string url;
    if (!fields.Next(name) || !fields.Next(url)) return kMissingField;
    std::string blank;
    const bool newWindow = fields.Next(blank) && !blank.empty();
    AddProjectLink(pid, name.c_str(), url.c_str(), newWindow);
    return 0;
}

int32_t ImportMilestone(uint32_t pid, Cursor& fields) {
    HDate day;
    if (const int32_t code = ReadDate(fields, day)) return code;
    std::string name;
    if (!fields.Next(name)) return kMissingField;
    std::string memo;
    fields.Next(memo);
    AddProjectMilestone(pid, day, name.c_str(), memo.c_str());
    return 0;
}

bool HasText(HCGIArgs& args, const char* name) {
    HProperty* argument = args.Find(name, nullptr);
    return argument != nullptr && *argument->value.GetText() != '\0';
}

// The next part of a theme path from p (up to the next "\" or the end);
// trailing blanks go when a "\" follows. p moves past the "\".
std::string NextPathPart(const char*& p, bool& more) {
    const char* start = p;
    while (*p != '\0' && *p != '\\') ++p;
    std::string part(start, static_cast<size_t>(p - start));
    more = *p == '\\';
    if (more) {
        ++p;
        // Only a name followed by "\" is cut: "Alpha \Design" gives "Alpha" and "Design". Leading
        // blanks stay, and a name of blanks alone becomes empty.
        const size_t end = part.find_last_not_of(" \t\n\v\f\r");
        part.erase(end == std::string::npos ? 0 : end + 1);
    }
    return part;
}

}  // namespace

uint32_t ResolveThemePath(uint32_t pid, const char* path) {
    HObject* project = GetProject(pid, false);
    const char* p = path == nullptr ? "" : path;
    bool more = false;
    const std::string first = NextPathPart(p, more);
    if (first != project->GetValue("Name").GetText()) return 0;
    HObject* node = project;
    // A path ending in "\" still has one more part, an empty one, which is looked up like other
    // names.
    while (more) {
        const std::string part = NextPathPart(p, more);
        if (AsCollection(RelationOf(node, "Themes")) == nullptr) return 0;
        node = FindProjectTheme(pid, node->GetOID(), part.c_str());
        if (node == nullptr) return 0;
    }
    return node->GetOID();
}

int32_t ImportProjectRecord(const HStringList& record, HCGIArgs* args) {
    if (args == nullptr || !HasText(*args, "PID")) return -1;
    const uint32_t pid = args->Find("PID", nullptr)->value.GetDWord();
    const bool withNew = HasText(*args, "New");
    const bool notify = !HasText(*args, "Off");
    Cursor fields(record);
    std::string kind;
    // An empty record is done before the rights are checked, so blank lines in an import raise
    // nothing.
    if (!fields.Next(kind) || kind.empty()) return 0;
    // Importing changes the project: only someone who may change it imports
    // into it, whatever the kind of record.
    RequireEditProject(pid);
    const char* k = kind.c_str();
    if (Is(k, "Project")) return ImportProject(pid, fields);
    if (Is(k, "Theme")) return ImportTheme(pid, fields);
    if (Is(k, "Task")) return ImportTask(pid, fields, notify);
    // The kind is judged before "New", so an unknown kind is reported either way. The readers of
    // these three kinds do not look for an existing entry first, unlike those for themes and
    // tasks.
    const bool late = Is(k, "Item") || Is(k, "Link") || Is(k, "Milestone");
    if (!late) return kUnknownKind;
    if (!withNew) return 0;
    if (Is(k, "Item")) return ImportItem(pid, fields);
    if (Is(k, "Link")) return ImportLink(pid, fields);
    return ImportMilestone(pid, fields);
}
