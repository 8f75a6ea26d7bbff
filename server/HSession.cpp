/*
 * Keeps the data of a session between requests in one database file per session ID. The store
 * turns an ID into a path, judges the file's age and hands an open HSession to the caller, who
 * owns it; the session then works on its database and passes file actions to the queue of the
 * run's system object. The file's modification time links the two: a commit renews it, and
 * opening, validity test and purge compare it with the time at which the store was created. File
 * paths can be made only after a session was opened or created, since that sets its ID.
 */
#include "server/HSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HPath.h"
#include "VESKTools/HPool.h"
#include "VESKTools/HServerException.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// The slot is a pointer so that Reset can drop the store, and the next Get then builds one with a
// new store time.
std::unique_ptr<HSessionStore>& StoreSlot() {
    static std::unique_ptr<HSessionStore> store;
    return store;
}

// Both settings live outside the store, so they can be set before the first Get.
int32_t g_expires = HSessionStore::kDefaultExpires;
int32_t g_openWaitMs = HSessionStore::kOpenWaitMs;

std::function<int32_t()>& CleanupDraw() {
    static std::function<int32_t()> draw;
    return draw;
}

// Null when there is no system object; the session file methods then return false without queuing
// anything.
HServerFileActions* RunQueue() {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr ? &system->GetFileActions() : nullptr;
}

// The files directory of a session: its file path followed by "files".
void FilesDirectoryOf(const HString& sessionPath, HString& out) {
    out = sessionPath;
    out.AppendChars("files", 5);
}

}  // namespace

// --- HSession. ---------------------------------------------------------------

HSession::HSession() : m_database(kGrowthStep, kPageSize) {}

HSession::~HSession() {
    if (m_database.IsOpen()) m_database.Close(nullptr);
}

HObject* HSession::GetData() { return m_database.IsOpen() ? m_database.GetRoot() : nullptr; }

// The ID is taken from the file name, so it cannot differ from the file in use. The full path is
// kept for the file time set at commit.
void HSession::TakeIDFromPath(const char* path) {
    HString name;
    HGetFileName(path, name);
    m_id = name;
    m_path = path;
}

bool HSession::OpenSessionDatabase(const char* path, HFileException* error) {
    if (m_database.IsOpen()) return false;
    // ID and path are set only after a successful open. A failed try leaves the object closed and
    // unnamed, so OpenSession can use it again for the next attempt.
    if (!m_database.Open(path, kOpenMode, error)) return false;
    TakeIDFromPath(path);
    return true;
}

bool HSession::CreateSessionDatabase(const char* path, HFileException* error) {
    if (m_database.IsOpen()) return false;
    if (!m_database.Create(path, kOpenMode, error)) return false;
    TakeIDFromPath(path);
    return true;
}

bool HSession::CommitSessionDatabase() {
    // The file time is set after the commit, and also when the commit failed, because only the
    // open state is tested.
    bool committed = m_database.Commit(0) != 0;
    if (m_database.IsOpen()) {
        // The file time is the session's last use: it restarts the expiry,
        // also for a request that changed nothing.
        HSetFileTime(m_path.GetText(), 0);
    }
    return committed;
}

void HSession::CloseSessionDatabase() { m_database.Close(nullptr); }

HObject* HSession::CreateObject(const char* className) {
    if (!m_database.IsOpen()) return nullptr;
    HObject* object = m_database.CreateObject(className);
    if (object == nullptr) HTHROW(HServerException, 502);
    return object;
}

bool HSession::IsInSessionDatabase(HObject* object) {
    if (object == nullptr) return false;
    // An object that answers null here is not a stored one. One stored in another database fails
    // the pointer comparison.
    auto* persist = static_cast<HPersist*>(object->QueryType(1));
    return persist != nullptr && persist->GetDatabase() == &m_database;
}

// The path is rebuilt from the ID and the current session directory, not from m_path. For ID "ab"
// and n = 3 it ends in "/abfiles/3".
bool HSession::GetSessionFilePath(long n, HString& out) const {
    if (m_id.IsEmpty()) return false;
    HString path;
    HSessionStore::Get().SessionPath(m_id.GetText(), path);
    FilesDirectoryOf(path, out);
    HString entry;
    entry.Format("/%ld", n);
    out.AppendChars(entry.GetText(), entry.GetLength());
    return true;
}

bool HSession::SessionCreateFile(HFileItem* upload, long n) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Create(upload, path.GetText());
}

bool HSession::SessionCopyFileIn(const char* source, long n) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Copy(source, path.GetText());
}

// Here entry n is the source and the caller's path the target; in SessionCopyFileIn it is the
// other way round.
bool HSession::SessionCopyFileOut(long n, const char* target) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Copy(path.GetText(), target);
}

bool HSession::SessionMoveFileIn(const char* source, long n) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Move(source, path.GetText());
}

bool HSession::SessionMoveFileOut(long n, const char* target) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Move(path.GetText(), target);
}

bool HSession::SessionDeleteFile(long n) {
    HServerFileActions* queue = RunQueue();
    HString path;
    if (queue == nullptr || !GetSessionFilePath(n, path)) return false;
    return queue->Delete(path.GetText());
}

// --- The store. ----------------------------------------------------------------

HSessionStore& HSessionStore::Get() {
    std::unique_ptr<HSessionStore>& slot = StoreSlot();
    if (!slot) slot.reset(new HSessionStore(static_cast<int32_t>(std::time(nullptr))));
    return *slot;
}

void HSessionStore::SetExpires(int32_t seconds) {
    if (seconds >= 1) g_expires = seconds;
}

// A reference from an earlier Get is invalid after this. A replaced clean-up draw stays in place
// until SetCleanupDraw changes it.
void HSessionStore::Reset() {
    StoreSlot().reset();
    g_expires = kDefaultExpires;
    g_openWaitMs = kOpenWaitMs;
}

void HSessionStore::SetOpenWait(int32_t ms) { g_openWaitMs = ms; }

int32_t HSessionStore::GetExpires() const { return g_expires; }

bool HSessionStore::IsValidSessionID(const char* id) {
    if (id == nullptr) return false;
    int32_t length = 0;
    for (; id[length] != '\0'; ++length) {
        char c = id[length];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // The length test inside the loop stops at the 49th character, so an overlong text is not
        // read to its end.
        if (!hex || length >= kIDLength) return false;
    }
    return length == kIDLength;
}

void HSessionStore::MakeSessionID(HString& out) {
    // The kernel's random source: an ID that cannot be guessed from the
    // process ID and the clock.
    unsigned char bytes[kIDLength / 2];
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the loop goes on until all 24 bytes, two
    // characters each, are there.
    while (got < sizeof(bytes)) {
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without random bytes no ID is made at all; there is no weaker source to fall back
            // on.
            HTHROW(HServerException, 101);
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    char text[kIDLength + 1];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        text[2 * i] = kHex[bytes[i] >> 4];
        text[2 * i + 1] = kHex[bytes[i] & 15];
    }
    text[kIDLength] = '\0';
    out = text;
}

// The ID is not checked here, so a caller with an ID from a request has to run IsValidSessionID
// first.
void HSessionStore::SessionPath(const char* id, HString& out) const {
    out = GetSessionDirectory();
    out.AppendChar('/');
    out.AppendChars(id != nullptr ? id : "", -1);
}

bool HSessionStore::IsSessionExpired(const char* path) const {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = 0;
        return true;
    }
    return IsPastExpiry(st.st_mtime);
}

bool HSessionStore::IsPastExpiry(time_t modified) const {
    // The sum is made in 64 bits so that a long expiry cannot overflow. A file written at 1000
    // with expiry 86400 is still valid at store time 87400 and expired at 87401.
    return static_cast<int64_t>(modified) + GetExpires() < static_cast<int64_t>(m_storeTime);
}

HSession* HSessionStore::OpenSession(const char* id) {
    if (!IsValidSessionID(id)) return nullptr;
    HString path;
    SessionPath(id, path);
    if (IsSessionExpired(path.GetText())) {
        RemoveSessionFiles(id);
        return nullptr;
    }
    // The smart pointer frees the session on a null return and on the exception; release hands it
    // to the caller.
    auto session = std::make_unique<HSession>();
    for (int32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // No wait before the first try, so the default settings give at most 99 pauses of 100 ms,
        // about 9.9 seconds.
        if (attempt > 0) HSleepMilliseconds(g_openWaitMs);
        HDatabaseException error(0);
        if (session->OpenSessionDatabase(path.GetText(), &error)) return session.release();
        // Only a file held by someone else is worth waiting for; any other cause ends the search
        // at once.
        if (error.GetCause() != HFileException::sharingViolation) return nullptr;
    }
    HCGIArgs& args = GetCGIArgs();
    HProperty* item = args.Find("ODBName", nullptr);
    // An existing argument is reused, so its old value is replaced and no second one is added.
    if (item == nullptr) item = args.Add("ODBName");
    item->value.SetCString("session");
    HTHROW(HServerException, 102);
}

HSession* HSessionStore::CreateNewSession() {
    const char* directory = GetSessionDirectory();
    if (directory == nullptr || *directory == '\0') return nullptr;
    if (!HDirectoryExists(directory) && !HMakeDirectory(directory, true)) return nullptr;
    auto session = std::make_unique<HSession>();
    for (int32_t attempt = 0; attempt < kCreateAttempts; ++attempt) {
        HString id;
        MakeSessionID(id);
        HString path;
        SessionPath(id.GetText(), path);
        HDatabaseException error(0);
        // An existing file is refused, so an ID already in use leads to a new one. Other errors
        // use up attempts in the same way, and after 100 the result is null.
        if (session->CreateSessionDatabase(path.GetText(), &error)) return session.release();
    }
    return nullptr;
}

// Tests only the ID and the file's age and does not open the database, so a session held by
// another request still counts as valid.
bool HSessionStore::IsSessionValid(const char* id) {
    if (!IsValidSessionID(id)) return false;
    HString path;
    SessionPath(id, path);
    if (!IsSessionExpired(path.GetText())) return true;
    RemoveSessionFiles(id);
    return false;
}

void HSessionStore::RemoveSessionFiles(const char* id) {
    if (!IsValidSessionID(id)) return;
    HString path;
    SessionPath(id, path);
    // The session file goes first. If it cannot be removed, the files directory stays, so a
    // remaining session does not lose its files.
    if (!HRemoveFile(path.GetText())) {
        errno = 0;
        return;
    }
    HString files;
    FilesDirectoryOf(path, files);
    // The files directory is not followed when it is a link; a directory
    // that is already gone is fine.
    HRemoveDirectory(files.GetText(), true);
    errno = 0;
}

void HSessionStore::PurgeSessions() {
    const char* directory = GetSessionDirectory();
    if (directory == nullptr || *directory == '\0') return;
    DIR* handle = opendir(directory);
    if (handle == nullptr) {
        errno = 0;
        return;
    }
    // Entries are examined relative to the directory, the entry itself and
    // never what a link points to: a link is not a session file, so it is
    // removed, its target never.
    int fd = dirfd(handle);
    while (dirent* entry = readdir(handle)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        // Directories are skipped here; a files directory is removed further down, together with
        // its session file.
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
            errno = 0;  // gone meanwhile, or a files directory
            continue;
        }
        // The name is not tested: any regular file in this directory that is past the expiry is
        // removed, so nothing else should be kept here.
        if (S_ISREG(st.st_mode) && !IsPastExpiry(st.st_mtime)) continue;
        if (unlinkat(fd, name, 0) != 0) {
            errno = 0;
            continue;
        }
        // The entry was removed relative to the open directory, but HRemoveDirectory takes a path,
        // so the full one is built: entry "ab" leads to "abfiles".
        HString files(directory);
        files.AppendChar('/');
        files.AppendChars(name, -1);
        files.AppendChars("files", 5);
        HRemoveDirectory(files.GetText(), true);
        errno = 0;
    }
    // This also closes the descriptor from dirfd, which belongs to the handle and must not be
    // closed separately.
    closedir(handle);
    errno = 0;
}

// --- The clean-up draw. ----------------------------------------------------------

bool DrawCleanupChance(int32_t wanted) {
    std::function<int32_t()>& draw = CleanupDraw();
    // Each call draws a new number, so two clean-ups asking in the same run are decided
    // separately.
    int32_t number = draw ? draw() : HRandom() % 1000;
    return number == wanted;
}

void SetCleanupDraw(std::function<int32_t()> draw) { CleanupDraw() = std::move(draw); }
