/*
 * Keeps a search in memory as two groups of conditions, each group with an OR flag and a fuzzy
 * flag, and moves it to and from a temp file of plain lines. A draft is filled from a group source
 * or from a file, both of which empty it first, and is then read by name through GetValue and
 * GetObject under the names CreateFromStored expects. ReadFile and WriteFile share one line
 * layout, so a change to either needs the same change in the other. The groups own their
 * conditions.
 */
#include "db/HDBSearchDraft.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HServerException.h"
#include "db/HDBFileStore.h"
#include "db/HDBSearchGroupSource.h"

namespace {

// GetValue hands out references, so the 1 and 0 it returns for flags need storage that outlives
// the call. One static value serves every draft.
const HValue& SharedOne() {
    static const HValue one = [] {
        HValue v;
        v.SetInt(1);
        return v;
    }();
    return one;
}

const HValue& SharedZero() {
    static const HValue zero = [] {
        HValue v;
        v.SetInt(0);
        return v;
    }();
    return zero;
}

// Null and "" both end as the empty value, so a blank line in a file and a null from a source give
// the same condition.
void SetReadValue(HValue& value, const char* text) {
    if (text == nullptr || *text == '\0') {
        value.SetEmpty();
    } else {
        value.SetText(text);
    }
}

void SetPlainText(HValue& value, const char* text) {
    if (text == nullptr || *text == '\0') {
        value.SetEmpty();
    } else {
        HString s;
        s.AssignChars(text, -1);
        value.SetString(s);
    }
}

// One line without its LF (and a CR before it); false at the end of the file.
bool ReadLine(FILE* file, std::string& line) {
    // Cleared even when the file has ended, so a caller never sees the previous line's text again.
    line.clear();
    int c;
    // Tells an empty line, which is a valid result, from the end of the file. A last line without
    // LF still counts: "ab" at the end gives "ab", and only the next call returns false.
    bool any = false;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// A value's text for one line of the file: line breaks would shift the
// lines that follow, so they are written as blanks.
std::string LineText(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

}  // namespace

// --- A condition. --------------------------------------------------------------------

const HValue& HDBSearchDraftCondition::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    if (strcasecmp(name, "FID") == 0) return m_fid;
    if (strcasecmp(name, "Text") == 0) return m_text;
    if (strcasecmp(name, "Expr") == 0) return m_expr;
    if (strcasecmp(name, "DaySpanValue") == 0) return m_daySpanValue;
    if (strcasecmp(name, "DaySpanExpr") == 0) return m_daySpanExpr;
    return HValue::Empty;
}

void HDBSearchDraftCondition::SetFID(const char* text) { SetReadValue(m_fid, text); }
void HDBSearchDraftCondition::SetText(const char* text) { SetReadValue(m_text, text); }
void HDBSearchDraftCondition::SetExpr(const char* text) { SetPlainText(m_expr, text); }
void HDBSearchDraftCondition::SetDaySpanExpr(const char* text) { SetPlainText(m_daySpanExpr, text); }
// Zero is stored as the empty value, so a "0" line, or one atoi can't read, comes back as no
// value.
void HDBSearchDraftCondition::SetDaySpanValue(int32_t value) {
    if (value == 0) {
        m_daySpanValue.SetEmpty();
    } else {
        m_daySpanValue.SetInt(value);
    }
}

// --- The condition list. ---------------------------------------------------------------

void* HDBSearchDraftConditions::QueryType(int32_t type) {
    // The result travels as void*, which loses the type, so the cast must pick the HCollection
    // base first; a plain this could point at another base.
    if (type == HTYPE_COLLECTION) return static_cast<HCollection*>(this);
    return HObject::QueryType(type);
}

// The list is its own iterator with a single cursor. A second GetIterator restarts a walk already
// in progress, so walks over one list can't be nested.
HIterator* HDBSearchDraftConditions::GetIterator() {
    m_cursor = 0;
    return this;
}

HObject* HDBSearchDraftConditions::GetHead() {
    return m_items.empty() ? nullptr : m_items.front().get();
}

int32_t HDBSearchDraftConditions::HasNext() { return m_cursor < m_items.size() ? 1 : 0; }

HObject* HDBSearchDraftConditions::GetNext() {
    if (m_cursor >= m_items.size()) HTHROW(HInvalidArgumentException);
    return m_items[m_cursor++].get();
}

// Each condition is a separate heap object, so the returned pointer stays good while the list
// grows, until Clear or the list's end.
HDBSearchDraftCondition* HDBSearchDraftConditions::Append() {
    m_items.push_back(std::make_unique<HDBSearchDraftCondition>());
    return m_items.back().get();
}

void HDBSearchDraftConditions::Clear() {
    m_items.clear();
    m_cursor = 0;
}

// --- The draft. -------------------------------------------------------------------------

const HValue& HDBSearchDraft::GetValue(const char* name) {
    if (name == nullptr) return HValue::Empty;
    // An OR flag that is off reads as empty, while a fuzzy flag that is off reads as 0.
    if (strcasecmp(name, "OR") == 0) return m_or[0] != 0 ? SharedOne() : HValue::Empty;
    if (strcasecmp(name, "OR2") == 0) return m_or[1] != 0 ? SharedOne() : HValue::Empty;
    if (strcasecmp(name, "Fuzzy1") == 0) return m_fuzzy[0] != 0 ? SharedOne() : SharedZero();
    if (strcasecmp(name, "Fuzzy2") == 0) return m_fuzzy[1] != 0 ? SharedOne() : SharedZero();
    return HValue::Empty;
}

HObject* HDBSearchDraft::GetObject(const char* name) {
    if (name == nullptr) return nullptr;
    if (strcasecmp(name, "Conditions") == 0) return &m_conditions[0];
    if (strcasecmp(name, "Conditions2") == 0) return &m_conditions[1];
    return nullptr;
}

// Groups count from 1 here but from 0 in the arrays. Any other number gives null.
HDBSearchDraftCondition* HDBSearchDraft::NewCondition(int32_t group) {
    if (group != 1 && group != 2) return nullptr;
    return m_conditions[group - 1].Append();
}

void HDBSearchDraft::Clear() {
    m_or[0] = m_or[1] = m_fuzzy[0] = m_fuzzy[1] = 0;
    m_conditions[0].Clear();
    m_conditions[1].Clear();
}

// Reads an OR line and a fuzzy line per group, then six lines per condition: a lead line and five
// values. A missing file leaves an empty draft, and one cut short keeps the conditions read whole.
void HDBSearchDraft::ReadFile(const char* path) {
    Clear();
    FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) return;
    std::string line;
    std::string values[5];
    for (int group = 0; group < 2; ++group) {
        if (!ReadLine(file, line)) break;
        m_or[group] = std::atoi(line.c_str());
        m_fuzzy[group] = ReadLine(file, line) ? std::atoi(line.c_str()) : 0;
        bool nextGroup = false;
        bool end = false;
        while (!nextGroup && !end) {
            if (!ReadLine(file, line)) {
                end = true;
                break;
            }
            // A lone tab opens the second group. Any other text here is just the lead line of a
            // condition and is dropped.
            if (line == "\t") {
                nextGroup = true;
                break;
            }
            for (auto& value : values) {
                if (!ReadLine(file, value)) {
                    end = true;
                    break;
                }
            }
            // Leaves before Append, so a condition with, say, three of its five lines never enters
            // the group.
            if (end) break;
            HDBSearchDraftCondition* condition = m_conditions[group].Append();
            condition->SetFID(values[0].c_str());
            condition->SetText(values[1].c_str());
            condition->SetExpr(values[2].c_str());
            condition->SetDaySpanValue(std::atoi(values[3].c_str()));
            condition->SetDaySpanExpr(values[4].c_str());
        }
        if (end) break;
    }
    std::fclose(file);
}

// Builds the whole text in memory, then writes it at once. madeName is set only after a full
// write; on every earlier return it keeps its old content, so the caller should pass it in empty.
void HDBSearchDraft::WriteFile(const char* name, HString* madeName) {
    DBTempFile reference;
    InitDBTempFileName(reference, name);
    if (reference.slot == 0 || reference.name.IsEmpty()) return;
    HString path;
    HString dir;
    if (!BuildDBFilePath(reference, path) || !BuildDBFileDirPath(reference, dir)) return;
    if (!EnsureDBFileDir(reference)) HTHROW(HServerException, 101);
    std::string out;
    for (int group = 0; group < 2; ++group) {
        if (group == 1) {
            // An empty second group is left out along with its flags, which then read back as 0.
            if (m_conditions[1].GetCount() == 0) break;
            out += "\t\n";
        }
        out += m_or[group] != 0 ? "1\n" : "0\n";
        out += m_fuzzy[group] != 0 ? "1\n" : "0\n";
        HIterator* it = m_conditions[group].GetIterator();
        while (it->HasNext()) {
            auto* c = static_cast<HDBSearchDraftCondition*>(it->GetNext());
            // The empty lead line keeps a condition apart from the tab line. With FID "12" and
            // text "abc" the file gets "", "12", "abc" and then the other three values.
            out += "\n";
            out += LineText(c->GetFIDText()) + "\n";
            out += LineText(c->GetTextText()) + "\n";
            out += LineText(c->GetExprText()) + "\n";
            out += std::to_string(c->GetDaySpanValue()) + "\n";
            out += LineText(c->GetDaySpanExprText()) + "\n";
        }
    }
    // A draft that did not reach the disk whole is no draft: the caller gets
    // no name for it.
    if (!HWriteWholeFile(path.GetText(), out.data(), out.size())) {
        HRemoveFile(path.GetText());
        return;
    }
    if (madeName != nullptr) *madeName = reference.name;
}

// Copies the source's groups and returns how many were taken, held to 0 to 2: a source reporting 3
// gives 2, and -1 gives 0 and an empty draft. Groups are asked for from 1, conditions from 0.
int32_t HDBSearchDraft::LoadFrom(HDBSearchGroupSource& source) {
    Clear();
    int32_t groups = source.GetGroupCount();
    if (groups > 2) groups = 2;
    if (groups < 0) groups = 0;
    for (int32_t group = 1; group <= groups; ++group) {
        SetOR(group, source.GetOR(group));
        SetFuzzy(group, source.GetFuzzy(group));
        const int32_t count = source.GetConditionCount(group);
        for (int32_t i = 0; i < count; ++i) {
            // Can't be null, as the limits above keep group at 1 or 2.
            HDBSearchDraftCondition* condition = NewCondition(group);
            condition->SetFID(source.GetFIDText(group, i));
            condition->SetText(source.GetSearchText(group, i));
            condition->SetExpr(source.GetExpr(group, i));
            condition->SetDaySpanValue(source.GetDaySpanValue(group, i));
            condition->SetDaySpanExpr(source.GetDaySpanExpr(group, i));
        }
    }
    return groups;
}

// The returned draft belongs to this function and lives until a later call replaces it, so callers
// must not delete it or keep it across calls. A file that can't be opened still gives a draft, an
// empty one; null means there was no name or no path could be built, and the held draft then
// stays.
HObject* LoadDBSearchDraft(uint32_t, const char* fileName) {
    static std::unique_ptr<HDBSearchDraft> held;
    if (fileName == nullptr) return nullptr;
    DBTempFile reference;
    InitDBTempFileName(reference, fileName);
    HString path;
    if (!BuildDBFilePath(reference, path)) return nullptr;
    auto draft = std::make_unique<HDBSearchDraft>();
    draft->ReadFile(path.GetText());
    // Swapped in only after reading, so an exception on the way leaves the earlier draft in place.
    held = std::move(draft);
    return held.get();
}
