// Feeds arbitrary pool states to the message database pool: the manager
// store's "DatabaseMax" and the data files on disk go through the pool's
// file list (HDistDatabaseManager::LoadFileList), stored DBIDs through
// ParseMessagePoolNumber and stored "DatabaseType" texts through
// HDataObjectInfo::ReadFrom.
//
// Input: byte 0 the kind of the stored "DatabaseMax" (none, integer, text,
// real, unsigned), bytes 1-4 its number (little-endian); bytes 5-20 the
// state of data files 1-16 (bits 0-1: missing, a file, a directory, a link
// to a file; the rest a modification time step); then lines: the first a
// "DatabaseType" text, every further one a DBID (a text, or after '#' the
// integer its digits read as).
//
// Beyond "no crash": the list holds one entry for each of 1..DatabaseMax
// (the stored number, 10 when missing or below 1), sorted as the pick
// needs it (existing files newest first, then missing ones by number); a
// DBID is 0 or a number of the list that the value itself names.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Message/HMessageAlerts.h"
#include "QorinObject/Message/HMessageDatabases.h"
#include "VESKTools/HException.h"
#include "VESKTools/HFileSystem.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"
#include "system/HDatabaseManager.h"
#include "system/HDataSystemServices.h"

namespace {

constexpr int32_t kFileStates = 16;
constexpr int32_t kBaseTime = 1600000000;

// An installation root with the main database and the pool's directory, on
// the memory file system where there is one: every input writes the
// manager store, and a synced write to disk would take most of the time.
struct Site {
    std::string root;
    std::unique_ptr<HQorinDataSystem> system;

    Site() {
        std::string pattern =
            (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) + "/message_pool_fuzz_XXXXXX";
        root = mkdtemp(pattern.data());
        HServerContext::Instance().Reset();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        SetStandardBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        HMakeDirectory(DataPath("message").c_str(), true);
        HSQLiteDatabase main;
        main.Create(DataPath("tamvik.odbx").c_str(), HDatabase::kReadWrite);
        main.SetRootChild(main.CreateObject("Users"), "Users");
        main.Commit(0);
        main.Close();
        RegisterMessageDatabaseServices();
        system = std::make_unique<HQorinDataSystem>();
    }
    ~Site() {
        DestroyMessageDatabaseManager();
        system->Close();
        system.reset();
        HDataSystemContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
        HRemoveDirectory(root.c_str(), true);
    }
    std::string DataPath(const std::string& file) const { return root + "/vesk5/data/" + file; }
    std::string PoolPath(const std::string& name) const { return DataPath("message/" + name); }
};

Site& Shared() {
    static Site* site = [] {
        auto* s = new Site();
        std::atexit([] { delete &Shared(); });
        return s;
    }();
    return *site;
}

// Stand-in for a stored object that records where its data lives.
class StoredObject : public HObject {
public:
    const HValue& GetValue(const char* name) override {
        return std::strcmp(name, "DatabaseType") == 0 ? type : HValue::Empty;
    }
    uint32_t GetOID() override { return 4711; }
    HValue type;
};

int32_t ReadI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The manager store as the pool keeps it, with the stored maximum.
void WriteManagerStore(const Site& site, uint8_t kind, int32_t number) {
    const std::string path = site.PoolPath("messagemgr.odbx");
    unlink(path.c_str());
    HSQLiteDatabase store;
    if (!store.Create(path.c_str(), HDatabase::kReadWrite)) fuzz::Fail("cannot make the manager store");
    HObject* root = store.CreateObject("Object");
    store.SetRootChild(root, "MessageMgr");
    switch (kind % 5) {
        case 1: root->SetInt("DatabaseMax", number); break;
        case 2: root->SetString("DatabaseMax", std::to_string(number).c_str()); break;
        case 3: root->SetReal("DatabaseMax", number / 4.0); break;
        case 4: root->SetDWord("DatabaseMax", static_cast<uint32_t>(number)); break;
        default: break;
    }
    store.Commit(0);
    store.Close();
}

// Data files 1..16 as the input sets them; answers which exist as files.
std::vector<bool> MakeDataFiles(const Site& site, const uint8_t* states) {
    std::vector<bool> exists(kFileStates + 1, false);
    for (int32_t n = 1; n <= kFileStates; ++n) {
        const std::string path = site.PoolPath("message" + std::to_string(n) + ".odbx");
        HRemoveDirectory(path.c_str(), true);
        unlink(path.c_str());
        const uint8_t state = states[n - 1];
        switch (state & 3) {
            case 1: fuzz::WriteFile(path, "x", 1); break;
            case 2: mkdir(path.c_str(), 0700); break;
            case 3: symlink(site.PoolPath("messagemgr.odbx").c_str(), path.c_str()); break;
            default: continue;
        }
        exists[n] = (state & 3) != 2;
        const timespec times[2] = {{kBaseTime, 0}, {kBaseTime + (state >> 2) * 1000, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return exists;
}

// False when the stored maximum is refused as damage (it must be above the
// limit then).
bool CheckFileList(HDistDatabaseManager& pool, uint8_t kind, int32_t number, const std::vector<bool>& exists) {
    int32_t max = 0;
    try {
        max = pool.GetDatabaseMax();
    } catch (const HDatabaseException&) {
        fuzz::Check(kind % 5 != 0 && (kind % 5 != 1 || number > HDistDatabaseManager::kMaxDatabaseMax),
                    "a stored maximum within the limit refused");
        fuzz::Check(pool.GetFiles().GetCount() == 0, "a refused maximum made file entries");
        return false;
    }
    fuzz::Check(max <= HDistDatabaseManager::kMaxDatabaseMax, "a maximum above the limit taken");
    fuzz::Check(max >= 1, "a maximum below 1");
    if (kind % 5 == 0) fuzz::Check(max == 10, "a missing maximum does not read as 10");
    if (kind % 5 == 1 && number >= 1) fuzz::Check(max == number, "the maximum is not the stored number");
    fuzz::Check(pool.LoadFileList(), "the file list was not made");
    const std::vector<HDatabaseFileInfo*>& sorted = pool.GetSortedFiles();
    fuzz::Check(pool.GetFiles().GetCount() == max && static_cast<int32_t>(sorted.size()) == max,
                "the list does not hold one entry per file number");
    std::vector<bool> seen(static_cast<size_t>(max) + 1, false);
    for (size_t i = 0; i < sorted.size(); ++i) {
        const int32_t key = sorted[i]->key.GetInt();
        fuzz::Check(key >= 1 && key <= max && !seen[key], "a file number twice or out of range");
        seen[key] = true;
        const bool present = key <= kFileStates && exists[key];
        fuzz::Check(sorted[i]->IsMissing() == !present, "a file listed as missing or present wrongly");
        if (i == 0) continue;
        const HDatabaseFileInfo* a = sorted[i - 1];
        const HDatabaseFileInfo* b = sorted[i];
        if (a->IsMissing() != b->IsMissing()) {
            fuzz::Check(!a->IsMissing(), "a missing file before an existing one");
        } else if (!a->IsMissing() && a->status.st_mtime != b->status.st_mtime) {
            fuzz::Check(a->status.st_mtime > b->status.st_mtime, "an older file before a newer one");
        } else {
            fuzz::Check(a->index < b->index, "files of one kind out of number order");
        }
    }
    return true;
}

void CheckPoolNumber(const HValue& dbid, int32_t max) {
    const int32_t number = ParseMessagePoolNumber(dbid);
    fuzz::Check(number >= 0 && number <= max, "a pool number outside 0..DatabaseMax");
    if (number == 0) return;
    if (dbid.GetType() == HValue::TYPE_INT) {
        fuzz::Check(number == dbid.GetInt(), "a pool number other than the integer");
        return;
    }
    const std::string text = dbid.GetText();
    fuzz::Check(!text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos &&
                    std::atoi(text.c_str()) == number,
                "a pool number from a text that is not its digits");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    std::string seed(1, '\1');
    seed += std::string("\x0c\0\0\0", 4);
    for (int32_t n = 1; n <= kFileStates; ++n) seed += static_cast<char>(n % 3 == 0 ? 0 : (n % 4) << 2 | 1);
    seed += "Distributed\n3\n#7\n12\n0003\n-1\n1234567890\n#0";
    seeds.push_back(seed);
    std::string none(1, '\0');
    none += std::string("\0\0\0\0", 4) + std::string(kFileStates, '\2') + "distributed\n10\n11";
    seeds.push_back(none);
    std::string text(1, '\2');
    text += std::string("\x14\0\0\0", 4) + std::string(kFileStates, '\x07') + "\n20\n#20\n21";
    seeds.push_back(text);
    // A damaged maximum, "117901076": the list once took every byte of memory.
    seeds.push_back(std::string("\x02\x14\x07\x07\x07\x08\0\0\0\0\0\0\0", 13) + std::string(12, '\x07') +
                    "\n20\n#20\n220\n20");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 + kFileStates || size > 4096) return 0;
    Site& site = Shared();
    const uint8_t kind = data[0];
    const int32_t number = ReadI32(data + 1);
    // The pool of the last input goes first: it holds the manager store open.
    DestroyMessageDatabaseManager();
    WriteManagerStore(site, kind, number);
    const std::vector<bool> exists = MakeDataFiles(site, data + 5);
    CreateMessageDatabaseManager();
    HDistDatabaseManager* pool = GetMessageDatabaseManager();
    if (pool == nullptr) fuzz::Fail("no message pool");
    const bool listed = CheckFileList(*pool, kind, number, exists);

    const std::vector<std::string> lines =
        fuzz::Split(data + 5 + kFileStates, size - 5 - kFileStates, "\n", 64);
    StoredObject object;
    object.type.SetCString(lines[0].c_str());
    HDataObjectInfo where;
    fuzz::Check(where.ReadFrom(&object), "an object's place not read");
    fuzz::Check(where.GetType() == (HStrCmpNoCase(lines[0].c_str(), "Distributed") == 0 ? 1 : 0) &&
                    where.GetID() == 4711 && where.GetKey().IsEmpty(),
                "an object's place is not its type, ID and an empty key");
    for (size_t i = 1; i < lines.size() && listed; ++i) {
        const std::string& line = lines[i];
        if (!line.empty() && line[0] == '#') {
            CheckPoolNumber(HValue(static_cast<int32_t>(std::strtol(line.c_str() + 1, nullptr, 10))),
                            pool->GetDatabaseMax());
        } else {
            CheckPoolNumber(HValue(line.c_str()), pool->GetDatabaseMax());
        }
    }
    return 0;
}
