#include "server/HDataPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HServerException.h"
#include "server/HMultipart.h"
#include "server/HSystem.h"

bool IsPlainPathComponent(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

namespace {

// A directory goes with its contents (a record's file directory); a symbolic
// link is removed itself, never followed.
void RemovePath(const HString& path) {
    struct stat st;
    if (lstat(path.GetText(), &st) == 0 && S_ISDIR(st.st_mode)) {
        HRemoveDirectory(path.GetText(), true);
    } else {
        HRemoveFile(path.GetText());
    }
}

// True when one of paths is path itself, lies below it or is a directory
// above it.
bool TouchesPath(const std::set<std::string>& paths, const std::string& path) {
    if (paths.count(path) != 0) return true;
    const std::string below = path + "/";
    auto next = paths.lower_bound(below);
    if (next != paths.end() && next->compare(0, below.size(), below) == 0) return true;
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        if (paths.count(path.substr(0, slash)) != 0) return true;
    }
    return false;
}

void StartFromFileDirectory(HString& path) {
    if (path.IsEmpty()) path = GetFileDirectory();
}

// An ID text that may reach a path: all digits and not 0.
bool ReadIDText(const char* text, long& id) {
    id = 0;
    if (text == nullptr || *text == '\0') return true;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    if (std::strlen(text) > 10) return false;
    id = std::strtol(text, nullptr, 10);
    return id != 0 && id <= 2147483647L;
}

// Makes the directory of `path` (parents included) through real
// directories only: below the file directory, every level that exists must
// be a directory and not a symbolic link. False when a level is in the way
// or cannot be made.
bool MakeParentDirectory(const char* path) {
    HString parent;
    if (!HGetParentPath(HString(path), parent) || parent.IsEmpty()) return false;
    const HString base(GetFileDirectory());
    int start = 0;
    if (!base.IsEmpty() && std::strncmp(parent.GetText(), base.GetText(), base.GetLength()) == 0 &&
        (parent.GetAt(base.GetLength()) == '/' || parent.GetLength() == base.GetLength())) {
        start = base.GetLength();
    } else {
        // Outside the file directory the path is the caller's own.
        struct stat st;
        if (stat(parent.GetText(), &st) == 0) return S_ISDIR(st.st_mode);
        return HMakeDirectory(parent.GetText(), true);
    }
    int pos = start;
    for (;;) {
        const int next = parent.FindChar('/', pos + 1);
        const HString level = next < 0 ? parent : parent.Left(next);
        struct stat st;
        if (lstat(level.GetText(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (errno != ENOENT || !HMakeDirectory(level.GetText(), false)) {
            return false;
        }
        if (next < 0) return true;
        pos = next;
    }
}

// A target inside the file directory must not itself be a symbolic link:
// copying through it would write outside the tree.
bool TargetIsLink(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool CanOpen(const char* path, uint32_t mode) {
    HFile file;
    HFileException error;
    if (!file.Open(path, mode | HFile::ShareDenyNone, &error)) return false;
    file.Close();
    return true;
}

constexpr uint32_t kReadWrite = HFile::ModeRead | HFile::ModeWrite;

// The error an action raises when it fails.
int32_t FailureCode(int32_t kind) {
    switch (kind) {
        case HServerFileAction::kCreate: return 201;
        case HServerFileAction::kCopy: return 202;
        case HServerFileAction::kMove: return 203;
        default: return 0;
    }
}

// The path an action produces or removes.
const HString& ActionTarget(const HServerFileAction& action) {
    return action.kind == HServerFileAction::kCopy || action.kind == HServerFileAction::kMove
               ? action.secondPath
               : action.firstPath;
}

// A second name for the regular file at path, beside it, or false; a
// stale one (left by a run that ended in between) is replaced.
bool KeepFile(const HString& path, HString& kept) {
    struct stat st;
    if (lstat(path.GetText(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    kept = path;
    kept.AppendChars("~kept", -1);
    HRemoveFile(kept.GetText());
    if (HLinkFile(path.GetText(), kept.GetText())) return true;
    kept.Truncate(0);
    return false;
}

// Puts a kept file back under its name. A name that still is the kept file
// (its action failed before replacing it) only loses the second name:
// rename(2) between two links of one file would leave both.
void PutBack(const HString& kept, const HString& target) {
    struct stat keptStat;
    struct stat targetStat;
    if (lstat(kept.GetText(), &keptStat) == 0 && lstat(target.GetText(), &targetStat) == 0 &&
        keptStat.st_dev == targetStat.st_dev && keptStat.st_ino == targetStat.st_ino) {
        HRemoveFile(kept.GetText());
        return;
    }
    HRenameFile(kept.GetText(), target.GetText(), false);
}

}  // namespace

// --- HDataPath ---------------------------------------------------------------

bool HDataPath::AppendComponent(const char* name) {
    if (!IsPlainPathComponent(name)) return false;
    StartFromFileDirectory(*this);
    AppendChar('/');
    AppendChars(name, -1);
    return true;
}

bool HDataPath::AppendID(int32_t id) {
    if (id == 0) return false;
    StartFromFileDirectory(*this);
    HString number;
    number.Format("/%d", static_cast<int>(id));
    *this += number;
    return true;
}

bool HDataPath::Set(const char* first, const char* second, int32_t id1, int32_t id2) {
    // A refused second word is a failure, never skipped: the path without it
    // names another record's data file, which a queued create, copy or
    // delete would then act on.
    const bool hasSecond = second != nullptr && *second != '\0';
    if (!AppendComponent(first) || (hasSecond && !AppendComponent(second))) {
        Truncate(0);
        return false;
    }
    if (AppendID(id1)) AppendID(id2);
    return true;
}

bool HDataPath::SetWithIDs(const char* first, int32_t id1, int32_t id2) {
    if (!AppendComponent(first)) return false;
    if (!AppendID(id1)) {
        Truncate(0);
        return false;
    }
    AppendID(id2);
    return true;
}

bool HDataPath::SetWithIDAndName(const char* first, int32_t id, const char* name) {
    if (AppendComponent(first) && AppendID(id) && AppendComponent(name)) return true;
    Truncate(0);
    return false;
}

namespace {

// A module word of a data-file path: ASCII letters and digits only.
bool IsModuleWord(const char* word) {
    for (const char* p = word; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// An empty or missing word forms no path (no error); any other word must
// be a plain module word (10201), since the paths are built from it.
void CheckModuleWord(const char* word) {
    if (word != nullptr && !IsModuleWord(word)) throw HServerException(10201);
}

}  // namespace

bool RegisterDataFileTransfer(HServerFileActions& actions, const char* name, int32_t id1,
                              int32_t id2, const char* secondName, int32_t id3, int32_t id4,
                              bool move) {
    CheckModuleWord(name);
    CheckModuleWord(secondName);
    HDataPath source;
    HDataPath target;
    if (!source.SetWithIDs(name, id1, id2)) return false;
    if (!target.SetWithIDs(secondName != nullptr ? secondName : name, id3, id4)) return false;
    return move ? actions.Move(source.GetText(), target.GetText())
                : actions.Copy(source.GetText(), target.GetText());
}

// --- Joined paths and module data files -------------------------------------

bool JoinDataPath(const HStringList& components, HString& out, bool makeDirectories) {
    if (components.IsEmpty()) return false;
    out = GetFileDirectory();
    HPosition pos = components.GetHeadPosition();
    while (pos != nullptr) {
        const HString& component = components.GetNext(pos);
        if (!IsPlainPathComponent(component.GetText())) return false;
        out += '/';
        out += component;
        if (pos != nullptr && makeDirectories && !HMakeDirectory(out.GetText(), false)) {
            struct stat st;
            if (lstat(out.GetText(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

bool JoinDataPathParent(const HStringList& components, HString& out, bool makeDirectories) {
    if (components.IsEmpty()) return false;
    out = GetFileDirectory();
    HPosition pos = components.GetHeadPosition();
    while (pos != nullptr) {
        const HString& component = components.GetNext(pos);
        if (pos == nullptr) break;  // the file itself
        if (!IsPlainPathComponent(component.GetText())) return false;
        out += '/';
        out += component;
        if (makeDirectories && !HMakeDirectory(out.GetText(), false)) {
            struct stat st;
            if (lstat(out.GetText(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

bool DataFilePath(HString& out, const char* module, const char* id1, const char* id2) {
    const bool has1 = id1 != nullptr && *id1 != '\0';
    const bool has2 = id2 != nullptr && *id2 != '\0';
    if (!has1 && !has2) return false;
    long number1 = 0;
    long number2 = 0;
    if (!ReadIDText(id1, number1) || !ReadIDText(id2, number2)) return false;
    if (!IsPlainPathComponent(module)) return false;
    if (has1 && has2) {
        out.Format("%s/%s/%s/%s", GetFileDirectory(), module, id1, id2);
    } else {
        out.Format("%s/%s/%s", GetFileDirectory(), module, has1 ? id1 : id2);
    }
    return true;
}

bool DataFileExists(const char* module, const char* id1, const char* id2) {
    HString path;
    return DataFilePath(path, module, id1, id2) && HFileExists(path.GetText());
}

int32_t GetDataFileSize(const char* module, const char* id1, const char* id2) {
    HString path;
    if (!DataFilePath(path, module, id1, id2)) return -1;
    struct stat st;
    if (stat(path.GetText(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return st.st_size > 2147483647 ? -1 : static_cast<int32_t>(st.st_size);
}

int32_t GetDataFileSizeByIDs(const char* module, int32_t id1, int32_t id2) {
    HString text1;
    HString text2;
    if (id1 != 0) text1.Format("%d", static_cast<int>(id1));
    if (id2 != 0) text2.Format("%d", static_cast<int>(id2));
    return GetDataFileSize(module, text1.GetText(), text2.GetText());
}

// --- The queue ---------------------------------------------------------------

void HServerFileActions::DropTail() {
    HPosition tail = m_list.GetTailPosition();
    if (tail == nullptr) return;
    delete GetAt(tail);
    m_list.RemoveAt(tail);
}

bool HServerFileActions::Create(HFileItem* upload, const char* target) {
    if (target != nullptr && *target != '\0' && HFileExists(target) &&
        !CanOpen(target, kReadWrite)) {
        throw HServerException(201);
    }
    HServerFileAction* action = NewItem();
    if (target == nullptr || *target == '\0') {
        DropTail();
        return false;
    }
    action->kind = HServerFileAction::kCreate;
    action->firstPath = target;
    action->upload = upload;
    return true;
}

bool HServerFileActions::Copy(const char* source, const char* target) {
    return QueueTransfer(HServerFileAction::kCopy, source, target, 202);
}

bool HServerFileActions::Move(const char* source, const char* target) {
    return QueueTransfer(HServerFileAction::kMove, source, target, 203);
}

// A copy or move: the source must exist (or be the target of a queued
// action) and be readable (202), an existing target writable (targetCode).
bool HServerFileActions::QueueTransfer(int32_t kind, const char* source, const char* target,
                                       int32_t targetCode) {
    const char* from = source ? source : "";
    if (!IsPendingTarget(from)) {
        if (!HFileExists(from)) throw HServerException(10302);
        if (!CanOpen(from, HFile::ModeRead)) throw HServerException(202);
    }
    if (target != nullptr && *target != '\0' && HFileExists(target) &&
        !CanOpen(target, kReadWrite)) {
        throw HServerException(targetCode);
    }
    HServerFileAction* action = NewItem();
    if (*from == '\0' || target == nullptr || *target == '\0') {
        DropTail();
        return false;
    }
    action->kind = kind;
    action->firstPath = from;
    action->secondPath = target;
    return true;
}

bool HServerFileActions::Delete(const char* target) {
    HServerFileAction* action = NewItem();
    if (target == nullptr || *target == '\0') {
        DropTail();
        return false;
    }
    action->kind = HServerFileAction::kDelete;
    action->firstPath = target;
    return true;
}

bool HServerFileActions::IsPendingTarget(const char* path) const {
    if (path == nullptr) return false;
    HPosition pos = GetHeadPosition();
    while (pos != nullptr) {
        const HServerFileAction* action = GetNext(pos);
        switch (action->kind) {
            case HServerFileAction::kCreate:
                if (action->firstPath.Compare(path) == 0) return true;
                break;
            case HServerFileAction::kCopy:
            case HServerFileAction::kMove:
                if (action->secondPath.Compare(path) == 0) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

void HServerFileActions::Apply(HServerFileAction& action) {
    switch (action.kind) {
        case HServerFileAction::kCreate:
            if (action.upload == nullptr || !MakeParentDirectory(action.firstPath.GetText()) ||
                !action.upload->MoveToFile(action.firstPath.GetText())) {
                throw HServerException(FailureCode(action.kind));
            }
            break;
        case HServerFileAction::kCopy: {
            if (!HFileExists(action.firstPath.GetText())) throw HServerException(10302);
            bool ok = false;
            try {
                ok = MakeParentDirectory(action.secondPath.GetText()) &&
                     !TargetIsLink(action.secondPath.GetText()) &&
                     HCopyFile(action.firstPath.GetText(), action.secondPath.GetText(), false);
            } catch (const HException&) {
                ok = false;
            }
            if (!ok) throw HServerException(FailureCode(action.kind));
            break;
        }
        case HServerFileAction::kMove:
            if (!HFileExists(action.firstPath.GetText())) throw HServerException(10302);
            if (!MakeParentDirectory(action.secondPath.GetText()) ||
                !HRenameFile(action.firstPath.GetText(), action.secondPath.GetText(), false)) {
                throw HServerException(FailureCode(action.kind));
            }
            break;
        case HServerFileAction::kDelete:
            RemovePath(action.firstPath);
            break;
        default:
            break;
    }
}

void HServerFileActions::RequeueTouchedHeldDeletions() {
    if (m_heldDeletions.empty() || GetCount() == 0) return;
    std::set<std::string> queued;
    for (HPosition pos = GetHeadPosition(); pos != nullptr;) {
        const HServerFileAction* action = GetNext(pos);
        queued.insert(action->firstPath.GetText());
        if (!action->secondPath.IsEmpty()) queued.insert(action->secondPath.GetText());
    }
    // Latest first, each to the head: the deletions keep their order, before
    // every action queued after them.
    for (size_t i = m_heldDeletions.size(); i-- > 0;) {
        if (!TouchesPath(queued, m_heldDeletions[i].GetText())) continue;
        auto* action = new HServerFileAction;
        action->kind = HServerFileAction::kDelete;
        action->firstPath = m_heldDeletions[i];
        AddHead(action);
        m_heldDeletions.erase(m_heldDeletions.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void HServerFileActions::CommitFileActions() {
    RequeueTouchedHeldDeletions();
    const std::vector<bool> hold =
        m_holdDeletions ? MarkDeletionsToHold() : std::vector<bool>(GetCount(), false);
    // Each applied action leaves the queue at once, so a failure leaves
    // exactly the failed action and those after it queued.
    for (size_t i = 0; HPosition head = GetHeadPosition(); ++i) {
        HServerFileAction* action = GetAt(head);
        if (hold[i]) {
            m_heldDeletions.push_back(action->firstPath);
        } else if (m_holdDeletions) {
            NoteApplying(*action);
            Apply(*action);
            m_applied.back().done = true;
        } else {
            Apply(*action);
        }
        delete action;
        m_list.RemoveAt(head);
    }
}

std::vector<bool> HServerFileActions::MarkDeletionsToHold() const {
    // One walk from the tail keeps the paths the later actions touch, so each
    // delete is checked against them in logarithmic time: the queue of a
    // large purge holds thousands of deletes.
    std::vector<const HServerFileAction*> actions;
    actions.reserve(GetCount());
    for (HPosition pos = GetHeadPosition(); pos != nullptr;) actions.push_back(GetNext(pos));
    std::vector<bool> hold(actions.size(), false);
    std::set<std::string> later;
    for (size_t i = actions.size(); i-- > 0;) {
        const HServerFileAction& action = *actions[i];
        const std::string first = action.firstPath.GetText();
        if (action.kind == HServerFileAction::kDelete) hold[i] = !TouchesPath(later, first);
        later.insert(first);
        if (!action.secondPath.IsEmpty()) later.insert(action.secondPath.GetText());
    }
    return hold;
}

void HServerFileActions::ApplyHeldDeletions() {
    std::vector<HString> paths;
    paths.swap(m_heldDeletions);
    for (const HString& path : paths) RemovePath(path);
}

void HServerFileActions::NoteApplying(const HServerFileAction& action) {
    Applied applied;
    applied.target = ActionTarget(action);
    if (action.kind == HServerFileAction::kMove) applied.movedFrom = action.firstPath;
    if (!KeepFile(applied.target, applied.kept) && action.kind != HServerFileAction::kDelete) {
        throw HServerException(FailureCode(action.kind));
    }
    applied.produces = action.kind != HServerFileAction::kDelete;
    m_applied.push_back(applied);
    // A copy writes into an existing target in place, which would change the
    // kept file too: it writes a new file under the name instead.
    if (action.kind == HServerFileAction::kCopy && !applied.kept.IsEmpty() &&
        !HRemoveFile(applied.target.GetText())) {
        throw HServerException(FailureCode(action.kind));
    }
}

void HServerFileActions::UndoAppliedActions() {
    for (auto it = m_applied.rbegin(); it != m_applied.rend(); ++it) {
        const Applied& applied = *it;
        if (applied.done && applied.produces) {
            if (applied.movedFrom.IsEmpty()) {
                HRemoveFile(applied.target.GetText());
            } else {
                HRenameFile(applied.target.GetText(), applied.movedFrom.GetText(), true);
            }
        }
        if (!applied.kept.IsEmpty()) PutBack(applied.kept, applied.target);
    }
    m_applied.clear();
}

void HServerFileActions::RestoreKeptFiles() {
    for (auto it = m_applied.rbegin(); it != m_applied.rend(); ++it) {
        const Applied& applied = *it;
        if (applied.done && !applied.movedFrom.IsEmpty()) {
            HLinkFile(applied.target.GetText(), applied.movedFrom.GetText());
        }
        if (!applied.kept.IsEmpty()) PutBack(applied.kept, applied.target);
    }
    m_applied.clear();
}

void HServerFileActions::ForgetAppliedActions() {
    for (const Applied& applied : m_applied) {
        if (!applied.kept.IsEmpty()) HRemoveFile(applied.kept.GetText());
    }
    m_applied.clear();
}

void HServerFileActions::RemoveAll() {
    HItems<HServerFileAction>::RemoveAll();
    m_heldDeletions.clear();
    ForgetAppliedActions();
}
