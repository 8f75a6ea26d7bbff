/*
 * Computes a folder's derived values and walks the folder tree through its relations. Downward,
 * each folder is its own iterator and forwards to the iterator of an open child, so a nested walk
 * is a chain of folders that each hold one position. Upward, the path, the top-level folder and
 * the hidden state come from following "Parent" links step by step. Walk state and computed
 * results are kept between calls, so the order of calls matters.
 */
#include "QorinObject/Cabinet/HFolder.h"

#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetInt.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HString.h"

namespace {

bool Is(const char* name, const char* word) {
    return name != nullptr && HStrCmpNoCase(name, word) == 0;
}

bool Visited(const std::vector<uint32_t>& ids, uint32_t id) {
    for (uint32_t seen : ids) {
        if (seen == id) return true;
    }
    return false;
}

}  // namespace

HFolder::HFolder(HDatabase* database) : HTarget(database) {}

HFolder::~HFolder() = default;

// One value is shared by all folders: the next computed GetValue on any folder overwrites it, so a
// caller must read or copy a result before asking for another.
HValue& HFolder::Result() {
    static HValue result;
    return result;
}

// The cast comes before the conversion to void* because the collection base lies at its own
// address inside the object; callers cast the pointer straight back to HCollection*.
void* HFolder::QueryType(int32_t type) {
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HTarget::QueryType(type);
}

const char* HFolder::GetClassName() { return "Folder"; }

// Null covers a missing link as well as a parent that is no target, so callers treat a broken link
// as the end of the chain.
HTarget* HFolder::ParentOf(HObject* object) {
    if (object == nullptr) return nullptr;
    HTarget* target = static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    if (target == nullptr) return nullptr;
    HObject* parent = target->GetRelationOfKind("Parent", 1);
    if (parent == nullptr) return nullptr;
    return static_cast<HTarget*>(parent->QueryType(HTYPE_TARGET));
}

// Working byte by byte does not split Shift_JIS characters: the five escaped characters lie below
// 0x40, where no trail byte occurs.
void HFolder::AppendEscaped(HString& out, const char* text) {
    if (text == nullptr) return;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            default: out += *p; break;
        }
    }
}

const HValue& HFolder::GetValue(const char* name) {
    HValue& result = Result();
    if (Is(name, "Path")) {
        result = GetPath();
        return result;
    }
    if (Is(name, "Rank")) {
        result.SetInt(m_rank);
        return result;
    }
    if (Is(name, "IsOpen")) {
        result.SetInt(m_isOpen ? 1 : 0);
        return result;
    }
    if (Is(name, "Indent")) {
        HString indent;
        // Rank 3 with base 1 gives two spaces; a rank at or below the base gives none.
        for (int32_t i = m_indentBase; i < m_rank; ++i) indent += "&nbsp;";
        result.SetString(indent);
        return result;
    }
    if (Is(name, "IsHidden")) {
        result.SetInt(ComputeIsHidden());
        return result;
    }
    if (Is(name, "TotalSizeMB")) {
        int32_t size = GetValue("TotalSize").GetInt();
        // Truncation toward zero: a negative size is rounded up first.
        int64_t adjusted = size < 0 ? static_cast<int64_t>(size) + 1048575 : size;
        // The shift alone would round down: -1 would become -1 MB, but adjusted to 1048574 it
        // gives 0. The 64-bit type keeps the adjustment free of overflow.
        Result().SetInt(static_cast<int32_t>(adjusted >> 20));
        return Result();
    }
    return HTarget::GetValue(name);
}

void HFolder::SetValue(const char* name, const HValue& value) {
    if (Is(name, "Rank")) {
        int32_t rank = value.GetInt();
        m_rank = rank > 0 ? rank : 0;
        return;
    }
    if (Is(name, "IsOpen")) {
        m_isOpen = value.GetInt() != 0;
        return;
    }
    if (Is(name, "IndentBase")) {
        int32_t base = value.GetInt();
        m_indentBase = base > 0 ? base : 0;
        return;
    }
    HTarget::SetValue(name, value);
}

HObject* HFolder::GetObject(const char* name) {
    if (Is(name, "TopLevel")) return GetTopLevel();
    return HTarget::GetObject(name);
}

// Since the folder is its own iterator, starting again drops the position of a walk still in
// progress on the same object.
HIterator* HFolder::BeginChildren() {
    m_children = nullptr;
    m_current = nullptr;
    m_sub = nullptr;
    HObject* folders = GetRelationOfKind("Folders", 2);
    if (folders != nullptr) {
        HCollection* collection = static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION));
        if (collection != nullptr) m_children = collection->GetIterator();
    }
    return this;
}

// This call moves the walk, so it must be made exactly once before each CurrentChild. An open
// child's subtree is tried right after the child itself was yielded, then the next sibling.
bool HFolder::NextChild() {
    if (m_children == nullptr) return false;
    if (m_sub == nullptr && m_current != nullptr && m_rank <= kMaxDescentRank) {
        // Descend into the open child's subtree.
        if (m_current->GetValue("IsOpen").GetInt() != 0) {
            HCollection* collection =
                static_cast<HCollection*>(m_current->QueryType(HTYPE_COLLECTION));
            if (collection != nullptr) {
                HIterator* sub = collection->GetIterator();
                // This HasNext already places the child's walk on its first item, so CurrentChild
                // can fetch it without another step.
                if (sub != nullptr && sub->HasNext()) {
                    m_sub = sub;
                    return true;
                }
            }
        }
    } else if (m_sub != nullptr) {
        if (m_sub->HasNext()) return true;
    }
    m_current = nullptr;
    m_sub = nullptr;
    while (m_children->HasNext()) {
        HObject* member = m_children->GetNext();
        if (member == nullptr || member->QueryType(HTYPE_COLLECTION) == nullptr) continue;
        // Set before the child is yielded, because the child's own walk derives the rank of its
        // children from it: 0, then 1, then 2.
        member->SetValue("Rank", HValue(m_rank + 1));
        m_current = member;
        return true;
    }
    m_children = nullptr;
    return false;
}

HObject* HFolder::CurrentChild() {
    if (m_sub != nullptr) return m_sub->GetNext();
    return m_current;
}

// A name is added only once its folder is known to have a parent. For B under A under Top, the
// path starts as "B", becomes "A &gt; B", and stops at Top. A folder without a parent still gets
// its own name.
HValue HFolder::GetPath() {
    HString path;
    AppendEscaped(path, HTarget::GetValue("Name").GetText());
    std::vector<uint32_t> visited;
    HTarget* p = ParentOf(this);
    int32_t steps = 0;
    while (p != nullptr && p != this && steps++ < kMaxParentSteps) {
        uint32_t id = p->GetOID();
        if (Visited(visited, id)) break;
        visited.push_back(id);
        HTarget* q = ParentOf(p);
        if (q == nullptr) break;
        HString joined;
        AppendEscaped(joined, p->GetValue("Name").GetText());
        joined += " &gt; ";
        joined += path;
        path = joined;
        p = q;
    }
    return HValue(path);
}

// The candidate trails one step behind the current folder: from B under A under Top, it is A when
// Top turns out to have no parent. From Top itself it stays null, and a null result is not cached.
HFolder* HFolder::GetTopLevel() {
    if (m_topLevel != nullptr) return m_topLevel;
    HTarget* current = this;
    HTarget* candidate = nullptr;
    bool ended = false;
    for (int32_t step = 0; step < kMaxParentSteps; ++step) {
        HObject* parent = current->GetRelationOfKind("Parent", 1);
        if (parent == nullptr) {
            ended = true;
            break;
        }
        candidate = current;
        HTarget* p = static_cast<HTarget*>(parent->QueryType(HTYPE_TARGET));
        if (p == nullptr) return nullptr;
        if (p->GetOID() == current->GetOID()) {
            ended = true;
            break;
        }
        current = p;
    }
    // A chain that does not end within the limit (a loop) has no top.
    if (!ended) return nullptr;
    m_topLevel = dynamic_cast<HFolder*>(candidate);
    return m_topLevel;
}

int32_t HFolder::ComputeIsHidden(HTarget* cabinet, HHiddenRootRead* read) {
    HTarget* current = this;
    for (int32_t step = 0; step < kMaxParentSteps; ++step) {
        HTarget* p = ParentOf(current);
        if (p == nullptr) {
            // A run without a cabinet has no hidden folders.
            HSharedFolder* hidden = nullptr;
            try {
                hidden = cabinet != nullptr ? CabinetHiddenRootIn(cabinet) : GetHiddenRoot();
            } catch (const HServerException&) {
                return 0;
            }
            // Recorded even when no hidden root was found, but not when reading it threw or the
            // chain never reached its end.
            if (read != nullptr && cabinet != nullptr) *read = {true, hidden};
            return hidden != nullptr && hidden->GetOID() == current->GetOID() ? 1 : 0;
        }
        if (p->GetOID() == current->GetOID()) return 0;
        current = p;
    }
    return 0;
}
