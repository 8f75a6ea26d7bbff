// Files deleted with the objects that name them: a content file is deleted
// only after the COMMIT that carries its object's removal, and a list
// written before that COMMIT lets the next open finish the deletions of a
// process that died in between (see HSQLiteDatabase.h for the list's form).

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HSQLiteDatabase.h"

namespace {

const char kCountSql[] = "SELECT COUNT(oid) FROM %svesk_main WHERE oid=?1";
const char kListSuffix[] = "-deletions";

// A directory goes with its contents (a record's file directory); a
// symbolic link is removed itself, never followed.
void DeletePath(const char* path) {
    if (!HIsSymbolicLink(path) && HDirectoryExists(path)) {
        HRemoveDirectory(path, true);
    } else {
        HRemoveFile(path);
    }
}

// Reads the whole list; false when it cannot be read.
bool ReadList(const char* path, std::string* text) {
    HFile file;
    if (!file.Open(path, HFile::ModeRead)) return false;
    try {
        const int32_t length = file.GetLength();
        if (length < 0) return false;
        text->resize(static_cast<size_t>(length));
        if (length > 0 && file.Read(text->data(), length) != length) return false;
    } catch (const HException&) {
        return false;
    }
    return true;
}

}  // namespace

bool HSQLiteDatabase::DeleteWithObject(uint32_t oid, const char* path) {
    if (GetMode() == kClosed || GetMode() == kReadOnly || oid == 0 || path == nullptr ||
        *path == '\0' || std::strpbrk(path, "\r\n") != nullptr) {
        return false;
    }
    m_deletions.push_back({oid, HString(path)});
    return true;
}

HString HSQLiteDatabase::DeletionListPath() const {
    HString path = m_path;
    path += kListSuffix;
    return path;
}

void HSQLiteDatabase::ListDeletions(HSQLiteDatabase* owner) {
    owner->WriteDeletionList();
    for (auto& entry : owner->m_attached) {
        if (entry.second != nullptr) entry.second->WriteDeletionList();
    }
}

void HSQLiteDatabase::RunDeletions(HSQLiteDatabase* owner) {
    owner->DeleteFilesOfRemovedRows();
    for (auto& entry : owner->m_attached) {
        if (entry.second != nullptr) entry.second->DeleteFilesOfRemovedRows();
    }
}

void HSQLiteDatabase::WriteDeletionList() {
    if (m_deletions.empty() || m_path.IsEmpty()) return;
    const HString list = DeletionListPath();
    HString text;
    for (const WaitingDeletion& deletion : m_deletions) {
        HString line;
        line.Format("%lu\t%s\n", static_cast<unsigned long>(deletion.oid), deletion.path.GetText());
        text += line;
    }
    try {
        HFile file;
        if (!file.Open(list, HFile::ModeCreate | HFile::ModeWrite)) {
            HTHROW(HFileException, HFileException::genericException);
        }
        file.Write(text.GetText(), text.GetLength());
        file.Flush();
        file.Close();
        HSyncParentDirectory(list);
    } catch (const HException&) {
        // Without a whole list the deletions still follow the COMMIT; only
        // a death right after it would leave their files behind. A partial
        // list must not stay, whatever it names.
        HRemoveFile(list);
    }
}

void HSQLiteDatabase::DeleteFilesOfRemovedRows() {
    if (m_deletions.empty()) return;
    const int32_t result = m_result;
    sqlite3_stmt* count = nullptr;
    if (!Prepare(kCountSql, &count)) count = nullptr;
    std::vector<WaitingDeletion> waiting;
    for (WaitingDeletion& deletion : m_deletions) {
        if (count != nullptr && !RowInFile(count, deletion.oid)) {
            DeletePath(deletion.path);
        } else {
            // Its removal is not written yet (or cannot be seen): it waits
            // for a later COMMIT.
            waiting.push_back(std::move(deletion));
        }
    }
    sqlite3_finalize(count);
    m_result = result;
    const bool deleted = waiting.size() < m_deletions.size();
    m_deletions.swap(waiting);
    // Once nothing waits, no list may outlive this COMMIT: a later open
    // would read it as the list of a dead process. Otherwise it names what
    // still waits.
    if (m_deletions.empty()) {
        HRemoveFile(DeletionListPath());
    } else if (deleted) {
        WriteDeletionList();
    }
}

bool HSQLiteDatabase::RowInFile(sqlite3_stmt* count, uint32_t oid) {
    sqlite3_reset(count);
    sqlite3_bind_int64(count, 1, static_cast<sqlite3_int64>(oid));
    const bool known = sqlite3_step(count) == SQLITE_ROW;
    const bool present = !known || sqlite3_column_int(count, 0) != 0;
    sqlite3_reset(count);
    return present;
}

void HSQLiteDatabase::RecoverDeletions() {
    const HString list = DeletionListPath();
    if (!HFileExists(list)) return;
    std::string text;
    if (!ReadList(list, &text)) return;
    const int32_t result = m_result;
    sqlite3_stmt* count = nullptr;
    if (!Prepare(kCountSql, &count)) {
        // Left for an open that can tell which rows are gone.
        m_result = result;
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A line the dying process did not finish names nothing for sure.
        if (end == std::string::npos) break;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) continue;
        char* stop = nullptr;
        const unsigned long oid = std::strtoul(line.c_str(), &stop, 10);
        if (stop != line.c_str() + tab || oid == 0 || oid > 0xFFFFFFFFul) continue;
        if (!RowInFile(count, static_cast<uint32_t>(oid))) DeletePath(line.c_str() + tab + 1);
    }
    sqlite3_finalize(count);
    m_result = result;
    HRemoveFile(list);
}

void HSQLiteDatabase::DropDeletions() {
    if (m_deletions.empty()) return;
    // Whatever still waits keeps its row: the removal never reached the
    // file.
    m_deletions.clear();
    HRemoveFile(DeletionListPath());
}
