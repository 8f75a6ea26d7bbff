/*
 * Names temporary files and places them in three directories, "1" to "3", under DB/File, which
 * take turns by the hour of the request time. InitDBTempFileName fills a DBTempFile with a slot
 * and a name, either newly generated or taken from a checked request name, and then runs the
 * rotation step. The path builders and EnsureDBFileDir work from that slot, so a DBTempFile has to
 * be initialised first. RegisterDBFileStoreHook lends the same rotation to the data system's
 * drafts.
 */
#include "db/HDBFileStore.h"

#include <unistd.h>

#include <cstring>

#include "VESKTools/HDate.h"
#include "VESKTools/HFileSystem.h"
#include "server/HServer.h"
#include "server/HSystem.h"
#include "server/HGeneralSystem.h"
#include "odb/HTarget.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HRecordStamps.h"

namespace {

std::function<int32_t()>& ProcessIDSource() {
    // A function-local static is built on first use, so a source can be set even during static
    // initialisation.
    static std::function<int32_t()> source;
    return source;
}

int32_t ProcessID() {
    return ProcessIDSource() ? ProcessIDSource()() : static_cast<int32_t>(getpid());
}

int32_t RequestTime() {
    HSystem* system = HSystem::FindSystem();
    return system != nullptr ? system->GetRequestTime() : HGetCurrentTime();
}

int32_t NextSlot(int32_t slot) { return slot == 3 ? 1 : slot + 1; }

// The number after the last "." of the client's address, or the number at
// its start when it holds no "."; 0 without an address.
int32_t ClientNumber() {
    HServer* server = HServer::GetServer();
    HString address;
    if (server == nullptr || !server->GetClientAddress(address)) return 0;
    const char* text = address.GetText();
    const char* dot = std::strrchr(text, '.');
    const char* digits = dot != nullptr ? dot + 1 : text;
    int64_t number = 0;
    for (; *digits >= '0' && *digits <= '9' && number < 100000000; ++digits) {
        number = number * 10 + (*digits - '0');
    }
    return static_cast<int32_t>(number);
}

// Answers 0 when the system is no HGeneralSystem or nobody is logged in; generated names then take
// the "g" form with the client number.
uint32_t LoginUser() {
    HSystem* system = HSystem::FindSystem();
    auto* general = dynamic_cast<HGeneralSystem*>(system);
    HTarget* user = general != nullptr ? general->GetLoginUser() : nullptr;
    return user != nullptr ? user->GetOID() : 0;
}

// Moves the caller's pointer past a run of digits and fails on an empty run, so "2--5-u1" is no
// valid name.
bool Digits(const char*& p) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    return true;
}

// The hour group a name's leading digit gives: 1-3, else 0.
int32_t SlotOfName(const char* name) {
    return name[0] >= '1' && name[0] <= '3' ? name[0] - '0' : 0;
}

}  // namespace

bool IsDBTempFileName(const char* name) {
    // The tests run left to right, so an empty name stops at its first character and name[1] is
    // not read.
    if (name == nullptr || name[0] < '1' || name[0] > '3' || name[1] != '-') return false;
    const char* p = name + 2;
    if (!Digits(p) || *p++ != '-') return false;
    if (!Digits(p) || *p++ != '-') return false;
    if (*p != 'u' && *p != 'g') return false;
    ++p;
    return Digits(p) && *p == '\0';
}

void SetDBFileProcessIDSource(std::function<int32_t()> source) {
    // Setting an empty function brings back getpid().
    ProcessIDSource() = std::move(source);
}

int32_t GetDBFileSlot() {
    int64_t seconds = static_cast<int64_t>(RequestTime()) % 86400;
    if (seconds < 0) seconds += 86400;
    // 50000 seconds into the day is hour 13, and 13 % 3 + 1 gives slot 2. As 24 is a multiple of
    // 3, hour 23 (slot 3) is followed by hour 0 (slot 1) without a break in the rotation.
    return static_cast<int32_t>((seconds / 3600) % 3 + 1);
}

HString GetDBFileStoreDir() {
    HString dir;
    dir.Format("%s/DB/File", GetFileDirectory());
    return dir;
}

void InitDBTempFileName(DBTempFile& file, const char* name) {
    // A rejected name leaves slot 0 and an empty name, which the path builders refuse.
    file.slot = 0;
    file.name.AssignChars("", 0);
    if (name != nullptr) {
        // Names come from requests: only the generated form may lead to a
        // path, so nothing can step out of the store.
        if (IsDBTempFileName(name)) {
            file.slot = SlotOfName(name);
            file.name.AssignChars(name, -1);
        }
    } else {
        file.slot = GetDBFileSlot();
        int64_t second = static_cast<int64_t>(RequestTime()) % 3600;
        if (second < 0) second += 3600;
        const uint32_t user = LoginUser();
        if (user != 0) {
            // With slot 2, second 3200, process 4711 and user 12 the name is "2-3200-4711-u12".
            // IsDBTempFileName must accept this layout, or the name is refused when a request
            // sends it back.
            file.name.Format("%d-%d-%d-u%lu", static_cast<int>(file.slot),
                             static_cast<int>(second), static_cast<int>(ProcessID()),
                             static_cast<unsigned long>(user));
        } else {
            file.name.Format("%d-%d-%d-g%d", static_cast<int>(file.slot),
                             static_cast<int>(second), static_cast<int>(ProcessID()),
                             static_cast<int>(ClientNumber()));
        }
    }
    RotateDBFileSlot(file);
}

bool RotateDBFileSlot(const DBTempFile& file) {
    const int32_t slot = file.slot >= 1 && file.slot <= 3 ? file.slot : 3;
    const int32_t current = GetDBFileSlot();
    // True just when the file's slot is the current one. In slot 2, a file of slot 2 passes on
    // directory 3, the next hour's, while a file of slot 1 passes on nothing. A slot outside 1-3
    // counts as 3 here.
    if (NextSlot(slot) == NextSlot(current)) {
        HString dir;
        dir.Format("%s/%d", GetDBFileStoreDir().GetText(), static_cast<int>(NextSlot(current)));
        GetDataSystem()->SetPendingPersonalDirectory(dir.GetText());
    }
    return true;
}

bool BuildDBFilePath(const DBTempFile& file, HString& out) {
    if (file.slot < 1 || file.slot > 3 || file.name.IsEmpty()) return false;
    out.Format("%s/%d/%s", GetDBFileStoreDir().GetText(), static_cast<int>(file.slot),
               file.name.GetText());
    return true;
}

bool BuildDBFileDirPath(const DBTempFile& file, HString& out) {
    // Unlike BuildDBFilePath, this needs no name, just a valid slot.
    if (file.slot < 1 || file.slot > 3) return false;
    out.Format("%s/%d", GetDBFileStoreDir().GetText(), static_cast<int>(file.slot));
    return true;
}

bool EnsureDBFileDir(const DBTempFile& file) {
    HString dir;
    if (!BuildDBFileDirPath(file, dir)) return false;
    HString db;
    db.Format("%s/DB", GetFileDirectory());
    const HString store = GetDBFileStoreDir();
    // Parents come before children, since each directory is created inside the one before it.
    const HString* paths[] = {&db, &store, &dir};
    for (const HString* path : paths) {
        if (!HDirectoryExists(path->GetText()) && !HMakeDirectory(path->GetText(), false)) {
            return false;
        }
    }
    return true;
}

void RegisterDBFileStoreHook() {
    // The data system's personal drafts take their hour groups from the same
    // rotation. Their given names (the "SSID" argument) only name stored
    // objects, never paths, so the leading digit alone decides there.
    HDataSystemContext::Instance().Hooks().initDBTempFileName = [](HString& out,
                                                                   const char* name) {
        DBTempFile file;
        if (name == nullptr) {
            InitDBTempFileName(file, nullptr);
            out = file.name;
            return;
        }
        // A given name yields just its slot digit in out, "0" if it does not start with 1-3; a
        // null name yields a full generated name.
        file.slot = SlotOfName(name);
        RotateDBFileSlot(file);
        out.Format("%d", static_cast<int>(file.slot));
    };
}
