/*
 * Defines the stored classes of the project tree and answers many of their values by computing
 * them when asked. A GetValue first tries the names it computes, such as flags, spans, status and
 * HTML paths, and hands the others to its base class. Most computed answers are written into the
 * one HObject::SharedResult, so a caller must copy an answer before asking for another. Path
 * values climb the "Parent" links by asking the parent for the same name, after a check that the
 * chain has no loop. Setters mirror this: transient names stay in fields of the object, the others
 * go on to the record.
 */
#include "QorinObject/Project/HProjectModel.h"

#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Project/HProjectSchedule.h"
#include "QorinObject/Project/internal/HProjectSupport.h"
#include "VESKTools/HException.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"

using namespace project_detail;

// The text registered for each class is the same one its GetClassName answers, so the two must be
// changed together.
static HObjectRegister<HProjectList> s_registerList("ProjectList");
static HObjectRegister<HProjectRelationList> s_registerRelationList("ProjectRelationList");
static HObjectRegister<HProjectObject> s_registerObject("ProjectObject");
static HObjectRegister<HProject> s_registerProject("Project");
static HObjectRegister<HProjectTheme> s_registerTheme("ProjectTheme");
static HObjectRegister<HProjectTask> s_registerTask("ProjectTask");
static HObjectRegister<HProjectThemeSet> s_registerThemeSet("ProjectThemeSet");
static HObjectRegister<HProjectTaskSet> s_registerTaskSet("ProjectTaskSet");
static HObjectRegister<HProjectDoc> s_registerDoc("ProjectDoc");
static HObjectRegister<HProjectDocSet> s_registerDocSet("ProjectDocSet");
static HObjectRegister<HProjectTaskRelation> s_registerTaskRelation("ProjectTaskRelation");
static HObjectRegister<HProjectValues> s_registerValues("ProjectValues");

namespace {

// The parent of a tree record through its "Parent" back link, or null.
HTarget* ParentOf(HObject* object) { return AsTarget(RelationOf(object, "Parent")); }

// The object and the records above it through the "Parent" links, the
// object first. A chain that comes back to a record it passed is corrupt
// (the stored tree is a tree), so the recursive path values never loop.
std::vector<HObject*> Ancestors(HObject* object) {
    // The vector keeps the order from the object upwards; the set tells whether a record was
    // passed before without scanning the vector at each step.
    std::vector<HObject*> chain;
    std::unordered_set<HObject*> seen;
    for (HObject* at = object; at != nullptr; at = ParentOf(at)) {
        // insert answers false in `second` for a record already in the set. A chain A, B, A throws
        // at the third step with the object ID of A.
        if (!seen.insert(at).second) {
            throw HDatabaseException(__FILE__, __LINE__, 0, at->GetOID());
        }
        chain.push_back(at);
    }
    return chain;
}

// Walks the chain only for the exception it may raise. It has to run before ParentPath, whose
// recursion through GetValue has no loop check before its first step.
void CheckAncestors(HObject* object) { Ancestors(object); }

// Copies the text at once, because the value may sit in the shared result that the next GetValue
// overwrites.
std::string NameOf(HObject* object) { return object->GetValue("Name").GetText(); }

std::string Escaped(const char* text) {
    HString out;
    AppendEscaped(out, text);
    return out.GetText();
}

// The reference stays good only until the shared result is next written, so build the whole text
// first and call this last.
const HValue& Answer(const std::string& text) {
    HObject::SharedResult.SetText(text.c_str(), static_cast<int32_t>(text.size()));
    return HObject::SharedResult;
}

// The request values that the HTML paths read.
struct PathArguments {
    std::string imageDirectory;  // "IMG_PATH", escaped
    bool noAbsMiddle = false;    // "NO_ABSMIDDLE" not empty
    int32_t pid = 0;             // "pPID"
    std::string script;          // the server's script URL, escaped

    // The image file name goes out through `image`, not into a member. An empty argument gives the
    // default when there is one, so a theme falls back to "theme16.png"; with a null default the
    // argument is taken as it is, even when empty. The default is not escaped, so it must be a
    // plain literal.
    explicit PathArguments(const char* imageFileArgument, std::string& image,
                           const char* defaultImage) {
        HCGIArgs& args = GetCGIArgs();
        imageDirectory = Escaped(ArgumentValue(args, "IMG_PATH").GetText());
        noAbsMiddle = !ArgumentValue(args, "NO_ABSMIDDLE").IsEmpty();
        pid = ArgumentValue(args, "pPID").GetInt();
        script = Escaped(GetGeneralSystem()->GetValue("Server").GetText());
        const HValue& file = ArgumentValue(args, imageFileArgument);
        image = defaultImage != nullptr && file.IsEmpty() ? defaultImage : Escaped(file.GetText());
    }
    // The plain attribute is used only with "NO_ABSMIDDLE"; otherwise the alignment takes its
    // place and a border setting passed in is dropped. The caller passes the attribute with its
    // leading space, as nothing here separates it from the file name.
    std::string Image(const std::string& image, const char* plainAttribute) const {
        return "<img src=\"" + imageDirectory + "/" + image + "\"" +
               (noAbsMiddle ? std::string(plainAttribute) : std::string(" align=\"absmiddle\"")) +
               ">";
    }
};

// The parent's answer to the same path name (a project answers its stored
// property, normally empty).
std::string ParentPath(HObject* object, const char* name) {
    // The parent builds its own prefix in the same way, so the recursion ends at a record without
    // a parent, which gives an empty prefix. Each level writes the shared result, hence the copy
    // into a std::string.
    HTarget* parent = ParentOf(object);
    return parent == nullptr ? std::string() : std::string(parent->GetValue(name).GetText());
}

// One of the six spans of the record, in the shared result.
const HValue& Span(HProjectObject* record, const char* name) {
    ComputeProjectSpan(record, name, HObject::SharedResult);
    return HObject::SharedResult;
}

}  // namespace

// --- HProjectList -----------------------------------------------------------

HProjectList::HProjectList(HDatabase* database) : HContainerList(database) {}

HProjectList::~HProjectList() = default;

const char* HProjectList::GetClassName() { return "ProjectList"; }

// Invoke calls this before it moves anything, so a refusal leaves the order untouched. Calls from
// outside a web request pass without a check. HProjectRelationList replaces the rule with its own.
void HProjectList::CheckReorderRight() {
    if (IsWebRequest() && !GetGeneralSystem()->IsAdministrator()) {
        HTHROW(HServerException, 10104);
    }
}

// The first element of args is not an ID but the name of the request arguments that hold the IDs.
// An unknown method name or a missing argument answers empty before the right is checked.
const HValue& HProjectList::Invoke(const char* name, HVector* args) {
    if (!Is(name, "ChangeOrderAll")) return HValue::Empty;
    if (args == nullptr || args->GetCount() < 1) return HValue::Empty;
    CheckReorderRight();
    const HString argumentName(args->GetAt(0).GetText());
    HCGIArgs& request = GetCGIArgs();
    HPosition pos = request.GetHeadPosition();
    while (pos != nullptr) {
        HProperty* argument = request.GetNext(pos);
        if (argument->name.CompareNoCase(argumentName.GetText(), -1) == 0) {
            // Each ID goes to the head in turn, so the last argument ends up first: request values
            // 5, 7, 9 leave the list starting 9, 7, 5. A page that wants a given order must send
            // it backwards.
            MoveToHead(argument->value.GetDWord());
        }
    }
    return HValue::Empty;
}

// --- HProjectRelationList ---------------------------------------------------

HProjectRelationList::HProjectRelationList(HDatabase* database)
    : HProjectList(database), HRelation(static_cast<HPersist*>(this)) {}

HProjectRelationList::~HProjectRelationList() = default;

// The class has two bases, and the HRelation part may lie at another address than the object. The
// cast must therefore be made here, before the pointer becomes a void* and loses its type.
void* HProjectRelationList::QueryType(int32_t type) {
    if (type == HTYPE_RELATION) return static_cast<HRelation*>(this);
    return HProjectList::QueryType(type);
}

const char* HProjectRelationList::GetClassName() { return "ProjectRelationList"; }

// Link and Unlink do nothing and answer 0; the back link on the member is kept by OnAdd and
// OnRemove instead.
int32_t HProjectRelationList::Link(HObject* /*object*/) { return 0; }

int32_t HProjectRelationList::Unlink(HObject* /*object*/) { return 0; }

int32_t HProjectRelationList::OnAdd(HObject* object) { return AddBackLink(object, HValue()); }

int32_t HProjectRelationList::OnRemove(HObject* object) { return RemoveBackLink(object); }

void HProjectRelationList::CheckReorderRight() {
    // A user's own order of projects is that user's business alone.
    if (!IsWebRequest()) return;
    // The list must have an owner whose object ID is the login user's. A list without an owner is
    // refused too, and administrators get no exception here.
    HTarget* owner = GetOwner();
    if (owner == nullptr || owner->GetOID() != LoginUserID()) HTHROW(HServerException, 10103);
}

// --- HProjectObject ---------------------------------------------------------

HProjectObject::HProjectObject(HDatabase* database) : HRecord(database) {}

HProjectObject::~HProjectObject() = default;

const char* HProjectObject::GetClassName() { return "ProjectObject"; }

// The transient fields are not part of the record, so ClearRecord alone would leave them, and a
// reused theme or task would show the flags and view dates of the one before it. "Enable" is the
// one flag that starts on.
void HProjectObject::ClearProjectObject() {
    ClearRecord();
    m_viewDate.SetEmpty();
    m_viewMonth.SetEmpty();
    m_enable = true;
    m_child = false;
    m_next = false;
}

const HValue& HProjectObject::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // The names answered here, by their first letter (any case): a stored
    // value's name is told from them with one or two comparisons.
    switch (name[0] | 0x20) {
        // Setting bit 0x20 turns an ASCII capital into its small letter, 'P' (0x50) into 'p'
        // (0x70), so both spellings reach the same case. A new computed name must go under its own
        // first letter, or it falls through to the stored values. An empty name matches no case.
        case 'c':
            if (Is(name, "Class")) {
                HObject::SharedResult.SetCString(GetClassName());
                return HObject::SharedResult;
            }
            // A flag that is off answers the empty value, not a false one, which fits
            // SetTransient, where an empty value turns a flag off.
            if (Is(name, "Child")) return m_child ? HValue::True : HValue::Empty;
            break;
        case 'e':
            if (Is(name, "Enable")) return m_enable ? HValue::True : HValue::Empty;
            break;
        case 'n':
            if (Is(name, "Next")) return m_next ? HValue::True : HValue::Empty;
            break;
        case 'p':
            if (Is(name, "PreSpan") || Is(name, "PostSpan")) return Span(this, name);
            if (Is(name, "PathString")) {
                const std::vector<HObject*> chain = Ancestors(this);
                std::string path = NameOf(this);
                // Entry 0 of the chain is this object, already in `path`, so the loop starts at 1
                // and puts each higher name in front. Task T in theme A of project P gives P\A\T,
                // as plain text without escaping.
                for (size_t i = 1; i < chain.size(); ++i) path = NameOf(chain[i]) + "\\" + path;
                return Answer(path);
            }
            if (Is(name, "PathWay")) {
                // The top of the tree (the project) is left out; names are
                // escaped because the joint " &gt; " makes the text HTML.
                const std::vector<HObject*> chain = Ancestors(this);
                // With the chain T, A, P the loop runs for i = 1 only and gives A before T,
                // without P. An object with no parent still answers its own name, since the name
                // is taken before the loop.
                std::string path = Escaped(NameOf(this).c_str());
                for (size_t i = 1; i + 1 < chain.size(); ++i) {
                    path = Escaped(NameOf(chain[i]).c_str()) + " &gt; " + path;
                }
                return Answer(path);
            }
            break;
        case 'r':
            if (Is(name, "RPreSpan") || Is(name, "RSpan") || Is(name, "RPostSpan")) {
                return Span(this, name);
            }
            break;
        case 's':
            if (Is(name, "Span")) return Span(this, name);
            break;
        default:
            break;
    }
    return HRecord::GetValue(name);
}

// Takes the value and answers true when the name is a transient one; on false nothing has changed
// and the caller must store the value itself. Every setter of this class asks here first, so that
// view settings do not end up in the stored record.
bool HProjectObject::SetTransient(const char* name, const HValue& value) {
    if (Is(name, "ViewDate")) {
        m_viewDate = value;
    } else if (Is(name, "ViewMonth")) {
        m_viewMonth = value;
    } else if (Is(name, "Enable")) {
        m_enable = !value.IsEmpty();
    } else if (Is(name, "Child")) {
        m_child = !value.IsEmpty();
    } else if (Is(name, "Next")) {
        m_next = !value.IsEmpty();
    } else {
        return false;
    }
    return true;
}

void HProjectObject::SetValue(const char* name, const HValue& value) {
    if (!SetTransient(name, value)) HRecord::SetValue(name, value);
}

void HProjectObject::SetString(const char* name, const char* text) {
    HValue value;
    // A null text counts as an empty one for the transient names, so it turns a flag off; the
    // record still gets the pointer as it came.
    value.SetChars(text == nullptr ? "" : text, -1);
    if (!SetTransient(name, value)) HRecord::SetString(name, text);
}

void HProjectObject::SetStringValue(const char* name, const HString& text) {
    if (!SetTransient(name, HValue(text))) HRecord::SetStringValue(name, text);
}

void HProjectObject::SetInt(const char* name, int32_t value) {
    if (!SetTransient(name, HValue(value))) HRecord::SetInt(name, value);
}

void HProjectObject::SetDWord(const char* name, uint32_t value) {
    // The cast matters to the transient names only: a value above 2147483647 would be kept there
    // as a negative number, while the record gets the unsigned one.
    if (!SetTransient(name, HValue(static_cast<int32_t>(value)))) HRecord::SetDWord(name, value);
}

void HProjectObject::SetTimeStamp(const char* name, const int32_t& value) {
    // The time stamp is set explicitly because building an HValue straight from an int32_t, as
    // SetInt does, would make it a plain integer.
    HValue stamp;
    stamp.SetTimeStamp(value);
    if (!SetTransient(name, stamp)) HRecord::SetTimeStamp(name, value);
}

void HProjectObject::SetDate(const char* name, const HDate& value) {
    if (!SetTransient(name, HValue(value))) HRecord::SetDate(name, value);
}

void HProjectObject::SetDateTime(const char* name, const HDateTime& value) {
    if (!SetTransient(name, HValue(value))) HRecord::SetDateTime(name, value);
}

void HProjectObject::RemoveValue(const char* name) {
    // Removing a transient name means setting it empty. For "Enable" this gives off, not the on
    // that ClearProjectObject sets.
    if (!SetTransient(name, HValue::Empty)) HRecord::RemoveValue(name);
}

// --- HProjectNotifiedCollection ---------------------------------------------

HProjectNotifiedCollection::HProjectNotifiedCollection() = default;

HProjectNotifiedCollection::~HProjectNotifiedCollection() = default;

void* HProjectNotifiedCollection::QueryType(int32_t type) {
    return type == HTYPE_COLLECTION ? static_cast<HCollection*>(this) : nullptr;
}

int32_t HProjectNotifiedCollection::GetCount() { return static_cast<int32_t>(m_objects.size()); }

int32_t HProjectNotifiedCollection::IsEmpty() { return m_objects.empty() ? 1 : 0; }

void HProjectNotifiedCollection::RemoveAll() {
    // The cursor goes back with the contents; left where it was, it would make HasNext pass over
    // objects added afterwards.
    m_objects.clear();
    m_cursor = 0;
}

// The collection is its own iterator and has a single cursor. A second GetIterator during a walk
// restarts the first one, so walks over the same collection must not be nested.
HIterator* HProjectNotifiedCollection::GetIterator() {
    m_cursor = 0;
    return this;
}

int32_t HProjectNotifiedCollection::HasNext() { return m_cursor < m_objects.size() ? 1 : 0; }

HObject* HProjectNotifiedCollection::GetNext() {
    // Running past the end throws instead of answering null, so call HasNext before each GetNext.
    if (m_cursor >= m_objects.size()) throw HInvalidArgumentException(__FILE__, __LINE__);
    return m_objects[m_cursor++];
}

int32_t HProjectNotifiedCollection::Add(HObject* object) {
    // Duplicates are not filtered out; whoever fills the collection must do that if it matters.
    m_objects.push_back(object);
    return 1;
}

// --- HProject -----------------------------------------------------------------

HProject::HProject(HDatabase* database) : HProjectObject(database) {}

HProject::~HProject() = default;

const char* HProject::GetClassName() { return "Project"; }

const HValue& HProject::GetValue(const char* name) {
    if (Is(name, "Name")) {
        HCollection* list = AsCollection(GetGeneralSystem()->GetObject("Projects"));
        if (list == nullptr) return HValue::Empty;
        // The name is read from the entry with this record's "PID" in the system's "Projects"
        // list, not from the record itself. Paths that ask a project for its "Name" therefore show
        // the list's current name, or an empty one when the entry is gone.
        HObject* entry = list->Lookup(HRecord::GetValue("PID").GetDWord());
        return entry == nullptr ? HValue::Empty : entry->GetValue("Name");
    }
    return HProjectObject::GetValue(name);
}

HObject* HProject::GetObject(const char* name) {
    if (Is(name, "TaskNotified")) {
        if (!m_taskNotifiedFilled) {
            // The flag is set before the fill, so a request for "TaskNotified" made during the
            // fill gets the collection as it stands instead of starting another fill. Later
            // requests get the same contents without a new fill. The collection is a member, so
            // the pointer must not outlive the project; "DocNotified" works alike.
            m_taskNotifiedFilled = true;
            FillTaskNotified(this, &m_taskNotified);
        }
        return &m_taskNotified;
    }
    if (Is(name, "DocNotified")) {
        if (!m_docNotifiedFilled) {
            m_docNotifiedFilled = true;
            FillDocNotified(this, &m_docNotified);
        }
        return &m_docNotified;
    }
    return HProjectObject::GetObject(name);
}

// --- HProjectTheme ----------------------------------------------------------

HProjectTheme::HProjectTheme(HDatabase* database) : HProjectObject(database) {}

HProjectTheme::~HProjectTheme() = default;

const char* HProjectTheme::GetClassName() { return "ProjectTheme"; }

int32_t HProjectTheme::ClearForReuse() {
    // Only an object of exactly this class is cleared for reuse. A derived class could have fields
    // that this clearing does not know, so it answers 0 and stays as it is.
    if (typeid(*this) != typeid(HProjectTheme)) return 0;
    ClearProjectObject();
    return 1;
}

const HValue& HProjectTheme::GetValue(const char* name) {
    const bool path = Is(name, "Path");
    if (!path && !Is(name, "LinkPath")) return HProjectObject::GetValue(name);
    // The image directory is required for both path forms. A task makes no such test itself, but
    // its "Path" and "LinkPath" meet this one when its parent is a theme.
    if (ArgumentValue(GetCGIArgs(), "IMG_PATH").IsEmpty()) HTHROW(HServerException, 501);
    CheckAncestors(this);
    std::string image;
    const PathArguments args("THEME_IMAGE_FILE", image, "theme16.png");
    // The parent is asked for the same form, so links are not mixed with plain names. For theme B
    // in theme A this first yields the complete text of A, to which the separator, the image and B
    // are added.
    const std::string prefix = ParentPath(this, path ? "Path" : "LinkPath");
    const std::string label = Escaped(NameOf(this).c_str());
    if (path) return Answer(prefix + " &gt; " + args.Image(image, "") + label);
    const std::string id = std::to_string(GetOID());
    // The theme's object ID is sent twice, as "pos" and as "ptid". The project ID is the one the
    // request brought in "pPID", not one read from the tree.
    return Answer(prefix + " &gt; <a href=\"" + args.script +
                  "?page=ProjectThemeView&ppid=" + std::to_string(args.pid) + "&pos=" + id +
                  "&ptid=" + id + "&cp=plv&sp=\">" + args.Image(image, " border=\"0\"") + label +
                  "</a>");
}

// --- HProjectTask -----------------------------------------------------------

HProjectTask::HProjectTask(HDatabase* database) : HProjectObject(database) {}

HProjectTask::~HProjectTask() = default;

const char* HProjectTask::GetClassName() { return "ProjectTask"; }

int32_t HProjectTask::ClearForReuse() {
    if (typeid(*this) != typeid(HProjectTask)) return 0;
    ClearProjectObject();
    return 1;
}

const HValue& HProjectTask::GetValue(const char* name) {
    if (Is(name, "Status")) {
        const char* status = GetProjectTaskStatus(this);
        // A null status means there is none to show and becomes the empty value.
        if (status == nullptr) return HValue::Empty;
        HObject::SharedResult.SetCString(status);
        return HObject::SharedResult;
    }
    if (Is(name, "Members")) {
        HCollection* members = AsCollection(RelationOf(this, "Members"));
        if (members == nullptr) return HValue::Empty;
        std::string text;
        WalkCollection(members, [&](HObject* entry) {
            // The system user's current name is preferred; the name kept in the member entry
            // serves when no user with that "UID" is found.
            HObject* user = FindSystemUser(entry->GetValue("UID").GetDWord());
            const std::string member = NameOf(user != nullptr ? user : entry);
            // Nameless members are left out before the comma is added, so "Ann", "" and "Bob" give
            // "Ann, Bob".
            if (member.empty()) return true;
            if (!text.empty()) text += ", ";
            text += member;
            return true;
        });
        return Answer(text);
    }
    const bool path = Is(name, "Path");
    const bool linkPath = Is(name, "LinkPath");
    const bool link = Is(name, "Link");
    if (!path && !linkPath && !link) return HProjectObject::GetValue(name);
    // The check runs for all three forms, so a looped chain also raises for "Link", which does not
    // use the parents.
    CheckAncestors(this);
    std::string image;
    const PathArguments args("TASK_IMAGE_FILE", image, nullptr);
    // The task name is escaped in every form: the "Link" form would
    // otherwise carry markup from a task name into the page.
    const std::string label = Escaped(NameOf(this).c_str());
    if (path) {
        return Answer(ParentPath(this, "Path") + " &gt; " + args.Image(image, " border=\"0\"") +
                      label);
    }
    const std::string anchor = "<a href=\"" + args.script + "?page=ProjectTaskView&ppid=" +
                               std::to_string(args.pid) + "&pkid=" + std::to_string(GetOID()) +
                               "&cp=plv&sp=\">";
    if (linkPath) {
        return Answer(ParentPath(this, "LinkPath") + " &gt; " + anchor +
                      args.Image(image, " border=\"0\"") + label + "</a>");
    }
    // "Link" has no parent prefix, so it needs no "IMG_PATH" test from a theme above and can stand
    // alone.
    return Answer(anchor + args.Image(image, "") + label + "</a>");
}

// --- The sets -----------------------------------------------------------------

HProjectThemeSet::HProjectThemeSet(HDatabase* database) : HTreeSet(database) {}
// The three sets take their behaviour from HTreeSet and add their own class name, by which stored
// sets of themes, tasks and documents are told apart.
HProjectThemeSet::~HProjectThemeSet() = default;
const char* HProjectThemeSet::GetClassName() { return "ProjectThemeSet"; }

HProjectTaskSet::HProjectTaskSet(HDatabase* database) : HTreeSet(database) {}
HProjectTaskSet::~HProjectTaskSet() = default;
const char* HProjectTaskSet::GetClassName() { return "ProjectTaskSet"; }

HProjectDocSet::HProjectDocSet(HDatabase* database) : HTreeSet(database) {}
HProjectDocSet::~HProjectDocSet() = default;
const char* HProjectDocSet::GetClassName() { return "ProjectDocSet"; }

// --- HProjectDoc --------------------------------------------------------------

HProjectDoc::HProjectDoc(HDatabase* database) : HTarget(database) {}

HProjectDoc::~HProjectDoc() = default;

const char* HProjectDoc::GetClassName() { return "ProjectDoc"; }

int32_t HProjectDoc::ClearForReuse() {
    if (typeid(*this) != typeid(HProjectDoc)) return 0;
    ClearTarget();
    return 1;
}

// Answers the head of "Comments" if it is later than the document's "MTime", else null. Only the
// head is looked at, so this relies on the newest comment being kept first. With equal times the
// document wins.
HObject* HProjectDoc::NewerComment() {
    HCollection* comments = AsCollection(HTarget::GetObject("Comments"));
    HObject* newest = comments == nullptr ? nullptr : comments->GetHead();
    if (newest == nullptr) return nullptr;
    // A copy, not a reference: reading "MTime" next could overwrite the value if it sits in the
    // shared result.
    const HValue stamp(newest->GetValue("TimeStamp"));
    return stamp.Compare(HTarget::GetValue("MTime")) > 0 ? newest : nullptr;
}

const HValue& HProjectDoc::GetValue(const char* name) {
    if (Is(name, "Class")) {
        HObject::SharedResult.SetCString("ProjectDoc");
        return HObject::SharedResult;
    }
    // Each name is mapped to a pair, the document's own field and the matching field of a comment,
    // and the later of the two sources answers. With "MTime" 10:00 and a comment at 10:05,
    // "LastMID" gives the comment's "UID"; with the comment at 9:55 it gives the document's "MID".
    const char* own = nullptr;
    const char* comment = nullptr;
    if (Is(name, "LastModified") || Is(name, "LastNotified")) {
        own = "MTime";
        comment = "TimeStamp";
    } else if (Is(name, "LastMID") || Is(name, "LastNID")) {
        own = "MID";
        comment = "UID";
    } else if (Is(name, "LastModifier") || Is(name, "LastNotifier")) {
        own = "Modifier";
        comment = "User";
    }
    if (own != nullptr) {
        HObject* newer = NewerComment();
        return newer != nullptr ? newer->GetValue(comment) : HTarget::GetValue(own);
    }
    if (Is(name, "ContentsNotify")) {
        HCollection* comments = AsCollection(HTarget::GetObject("Comments"));
        HObject* newest = comments == nullptr ? nullptr : comments->GetHead();
        // 1 stands when there is no comment or the newest one is earlier than "MTime". Equal times
        // give 0 here, although NewerComment then still lets the document answer, so the two tests
        // cannot simply be merged.
        int32_t notify = 1;
        if (newest != nullptr) {
            const HValue stamp(newest->GetValue("TimeStamp"));
            notify = stamp.Compare(HTarget::GetValue("MTime")) < 0 ? 1 : 0;
        }
        HObject::SharedResult.SetInt(notify);
        return HObject::SharedResult;
    }
    return HTarget::GetValue(name);
}

// --- HProjectTaskRelation ---------------------------------------------------

HProjectTaskRelation::HProjectTaskRelation(HDatabase* database) : HRelationList(database) {}

HProjectTaskRelation::~HProjectTaskRelation() = default;

const char* HProjectTaskRelation::GetClassName() { return "ProjectTaskRelation"; }

// Keeps the tasks in ascending order of "SetDate", then "EndDate", by inserting before the first
// later member. A task equal in both goes behind those already there. The order holds only if the
// list was sorted before; a date changed afterwards does not move a member here.
int32_t HProjectTaskRelation::Add(HObject* object) {
    if (object == nullptr) return 0;
    const HValue setDate(object->GetValue("SetDate"));
    const HValue endDate(object->GetValue("EndDate"));
    HPersistItems<HCollectionItem>& items = GetItems();
    HPosition pos = items.GetHeadPosition();
    while (pos != nullptr) {
        // GetNext moves `pos` on, so the position of the current item is saved first; InsertBefore
        // needs that one.
        HPosition at = pos;
        HCollectionItem* item = items.GetNext(pos);
        HPersist* member = LoadMember(item);
        // An item whose member cannot be loaded has no dates to compare and is passed over, but
        // stays in the list.
        if (member == nullptr) continue;
        const int32_t bySetDate = HValue(member->GetValue("SetDate")).Compare(setDate);
        // With members 1 to 5 March and 3 to 4 March, a new task from 1 to 9 March passes the
        // first, whose end is earlier, and goes in before the second, whose start is later.
        if (bySetDate > 0 ||
            (bySetDate == 0 && HValue(member->GetValue("EndDate")).Compare(endDate) > 0)) {
            return InsertBefore(at, object);
        }
    }
    return HRelationList::AddTail(object);
}

// --- HProjectValues ---------------------------------------------------------

HProjectValues::HProjectValues(HDatabase* database) : HValues(database) {}

HProjectValues::~HProjectValues() = default;

const char* HProjectValues::GetClassName() { return "ProjectValues"; }

// Keeps the values in descending order: the new one goes before the first smaller value, so equal
// ones stay in order of arrival. Adding 4 to 9, 4, 2 compares until it meets 2 and gives 9, 4, 4,
// 2. Values that are not smaller than any present go through the base class's Add.
int32_t HProjectValues::Add(const HValue& value) {
    const int32_t count = GetCount();
    for (int32_t i = 0; i < count; ++i) {
        if (GetAt(i).Compare(value) < 0) return InsertAt(i, value);
    }
    return HValues::Add(value);
}
