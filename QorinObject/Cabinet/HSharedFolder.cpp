/*
 * Answers a cabinet folder's shown name, breadcrumb, top-level folder and governing access record,
 * and a file's effective denials. All but the search functions climb from a folder towards the
 * root, with a step limit so that a damaged parent chain cannot keep them going. A file's
 * "DenyRead" is passed to its folder, whose GetValue asks GetEffectiveAccess, which for a visible
 * folder asks GetTopLevel. The top-level folder and the access record are kept in the object once
 * found.
 */
#include "QorinObject/Cabinet/HSharedFolder.h"

#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"

static HObjectRegister<HSharedFolder> s_registerSharedFolder("SharedFolder");

namespace {

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

// Static, so that the reference handed out outlives the call.
const HValue& Empty() {
    static const HValue empty;
    return empty;
}

bool Visited(const std::vector<uint32_t>& ids, uint32_t id) {
    for (uint32_t seen : ids) {
        if (seen == id) return true;
    }
    return false;
}

// The "Access" child of a folder when it is an access record (class name
// "Access", no case), else null.
HObject* AccessOf(HTarget* folder) {
    if (folder == nullptr) return nullptr;
    // The qualified call goes straight to HTarget and passes by the GetObject overrides of the
    // folder classes.
    HObject* access = folder->HTarget::GetObject("Access");
    if (access == nullptr) return nullptr;
    HPersist* persist = static_cast<HPersist*>(access->QueryType(HTYPE_PERSIST));
    if (persist == nullptr || HStrCmpNoCase(persist->GetClassName(), "Access") != 0) return nullptr;
    return access;
}

HCollection* SystemCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Shown name of any folder: a shared folder's computed name, else "Name".
HValue ShownName(HTarget* folder) {
    HSharedFolder* shared = dynamic_cast<HSharedFolder*>(folder);
    if (shared != nullptr) return shared->GetFolderName();
    return HValue(folder->GetValue("Name"));
}

}  // namespace

HSharedFolder::HSharedFolder(HDatabase* database) : HFolder(database) {}

HSharedFolder::~HSharedFolder() = default;

const char* HSharedFolder::GetClassName() { return "SharedFolder"; }

// The stored name is read through HTarget because this class's own GetValue("Name") calls this
// method and would recurse without end. A folder without a stored name and with "GID" 0 has no
// name at all. For a group that is found only among the deleted ones, "Sales" is shown as
// "(Sales)".
HValue HSharedFolder::GetFolderName() {
    const HValue& stored = HTarget::GetValue("Name");
    if (!stored.IsEmpty() && stored.GetText() != nullptr && stored.GetText()[0] != '\0') {
        return HValue(stored);
    }
    const uint32_t gid = HTarget::GetValue("GID").GetDWord();
    if (gid == 0) return HValue();
    HGeneralSystem* system = GetGeneralSystem();
    HCollection* groups = SystemCollection(system->GetObject("Groups"));
    if (groups == nullptr) return HValue();
    HObject* group = groups->Lookup(gid);
    if (group != nullptr) return HValue(group->GetValue("Name"));
    HObject* config = system->GetObject("Config");
    HCollection* deleted = SystemCollection(config == nullptr ? nullptr : config->GetObject("DeleteGroups"));
    if (deleted == nullptr) return HValue();
    HObject* record = deleted->Lookup(gid);
    if (record == nullptr) return HValue();
    HString name;
    name.Format("(%s)", record->GetValue("Name").GetText());
    return HValue(name);
}

const HValue& HSharedFolder::GetValue(const char* name) {
    if (Is(name, "Name")) {
        // GetFolderName returns by value, so the name is kept in Result() for the reference to
        // stay valid.
        Result() = GetFolderName();
        return Result();
    }
    if (Is(name, "DenyRead") || Is(name, "DenyFull")) {
        HObject* access = GetEffectiveAccess();
        // Without a governing record the answer is empty, not a stored 0.
        if (access == nullptr) return Empty();
        return access->GetValue(name);
    }
    return HFolder::GetValue(name);
}

void HSharedFolder::SetValue(const char* name, const HValue& value) {
    if (Is(name, "SearchText")) {
        const char* text = value.GetText();
        SetSearchText(text == nullptr ? "" : text);
        // The terms come from the search text, so it has to be set before it is parsed.
        ParseText();
        return;
    }
    HFolder::SetValue(name, value);
}

HObject* HSharedFolder::GetObject(const char* name) {
    if (Is(name, "SearchItems")) return &GetSearchItems();
    return HFolder::GetObject(name);
}

const HValue& HSharedFolder::Invoke(const char* name, HVector* args) {
    if (!Is(name, "HitTest")) return Empty();
    HObject* object = this;
    if (args != nullptr && args->GetCount() > 0) {
        const HValue& first = args->GetAt(0);
        // An argument that is no object, or a null one, gives empty. It does not fall back to the
        // folder itself.
        if (first.GetType() != HValue::TYPE_OBJECT || first.GetObject() == nullptr) return Empty();
        object = first.GetObject();
    }
    if (GetSearchText().IsEmpty()) return Empty();
    if (IsMatch(object) == 0) return Empty();
    Result().SetInt(1);
    return Result();
}

// Builds the breadcrumb from the right: for C in B in A the path is "C", then "B &gt; C", then "A
// &gt; B &gt; C". The list of visited IDs ends the climb when the parent links form a ring.
HValue HSharedFolder::GetPath() {
    HString path;
    AppendEscaped(path, GetFolderName().GetText());
    std::vector<uint32_t> visited;
    visited.push_back(GetOID());
    HTarget* p = ParentOf(this);
    int32_t steps = 0;
    while (p != nullptr && p != this && steps++ < kMaxParentSteps) {
        if (Visited(visited, p->GetOID())) break;
        visited.push_back(p->GetOID());
        HValue name = ShownName(p);
        HTarget* q = ParentOf(p);
        const char* text = name.GetText();
        const bool empty = text == nullptr || text[0] == '\0';
        // A nameless folder at the very top adds neither a name nor a separator.
        if (empty && q == nullptr) break;
        HString joined;
        AppendEscaped(joined, text);
        // The separator is already escaped HTML, so it is appended as it is. AppendEscaped would
        // escape its ampersand again.
        joined += " &gt; ";
        joined += path;
        path = joined;
        p = q;
    }
    return HValue(path);
}

// Climbs the "Parent" links and remembers the folder one step below the current one. With A in the
// root and B in A, the climb from B ends with current at the root and previous at A, and A is the
// answer. Called on a parentless folder with "GID" 0 it gives null, as there is no previous one. A
// null result is not kept, so the next call climbs again.
HFolder* HSharedFolder::GetTopLevel() {
    if (m_topLevel != nullptr) return m_topLevel;
    HTarget* previous = nullptr;
    HTarget* current = this;
    bool atTop = false;
    for (int32_t step = 0; step < kMaxDescentRank; ++step) {
        HObject* parent = current->GetRelationOfKind("Parent", 1);
        if (parent == nullptr) {
            atTop = true;
            break;
        }
        HTarget* p = static_cast<HTarget*>(parent->QueryType(HTYPE_TARGET));
        if (p == nullptr) return nullptr;
        // A folder that is its own parent ends the climb and is itself the answer, since atTop
        // stays false.
        if (p->GetOID() == current->GetOID()) break;
        previous = current;
        current = p;
    }
    HTarget* found = current;
    // A parentless folder with a group ID is a top-level folder itself; only one with "GID" 0
    // gives way to the folder below it.
    if (atTop && current->GetValue("GID").GetInt() == 0) found = previous;
    m_topLevel = dynamic_cast<HFolder*>(found);
    return m_topLevel;
}

// A hidden folder is governed by the nearest "Access" object on the way up, its own included; a
// visible one by its top-level folder's record alone, whatever lies between. The flag is separate
// from the pointer so that "no record" is remembered too.
HObject* HSharedFolder::GetEffectiveAccess() {
    if (m_accessResolved) return m_access;
    m_accessResolved = true;
    m_access = nullptr;
    if (ComputeIsHidden() != 0) {
        std::vector<uint32_t> visited;
        HTarget* folder = this;
        for (int32_t step = 0; folder != nullptr && step <= 50; ++step) {
            if (Visited(visited, folder->GetOID())) break;
            visited.push_back(folder->GetOID());
            // The first "Access" object ends the climb even if AccessOf finds that it is no access
            // record; the result is then null and folders further up are not asked.
            if (folder->HTarget::GetObject("Access") != nullptr) {
                m_access = AccessOf(folder);
                return m_access;
            }
            folder = ParentOf(folder);
        }
        return m_access;
    }
    HFolder* top = GetTopLevel();
    // Without a top-level folder, as for the root, the folder's own record is used.
    m_access = AccessOf(top != nullptr ? static_cast<HTarget*>(top) : this);
    return m_access;
}

const HValue& HSharedFile::GetValue(const char* name) {
    if (m_target == nullptr) throw HServerException(501);
    if (Is(name, "DenyRead") || Is(name, "DenyFull")) {
        HTarget* target = static_cast<HTarget*>(m_target->QueryType(HTYPE_TARGET));
        HObject* folder = target == nullptr ? nullptr : target->GetRelationOfKind("Folder", 1);
        if (folder == nullptr) throw HServerException(501);
        HObject* access = m_target->GetObject("Access");
        if (access != nullptr) {
            const HValue& own = access->GetValue(name);
            // Only a 0 in the file's own record decides. With folder 1 and file 0 the answer is 0;
            // with folder 0 and file 1 the folder's 0 stands.
            if (own.GetInt() == 0) {
                static HValue zero;
                zero.SetInt(0);
                return zero;
            }
        }
        // The folder answers with its effective value, which may come from a folder above it.
        return folder->GetValue(name);
    }
    return m_target->GetValue(name);
}

HObject* HSharedFile::GetObject(const char* name) {
    if (m_target == nullptr) throw HServerException(501);
    return m_target->GetObject(name);
}

HSharedFile* GetSharedFileView(uint32_t fileID) {
    static HSharedFile view;
    // Cleared first, so that if GetCabinetFile throws, the view does not go on answering for the
    // file of an earlier call.
    view.SetTarget(nullptr);
    view.SetTarget(GetCabinetFile(fileID));
    // Each call returns the same object, so a pointer kept from an earlier call now shows this
    // file.
    return &view;
}
