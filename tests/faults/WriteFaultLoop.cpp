#include "faults/WriteFaultLoop.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "VESKTools/HException.h"
#include "VESKTools/internal/HSysCalls.h"

namespace write_faults {
namespace {

namespace fs = std::filesystem;

// --- The test SQLite file layer. -------------------------------------------------------
//
// Wraps the default layer and becomes the default, before any store opens
// (from this program's static initialisation), so that the stores' own
// layer stands on it. Its xWrite, xSync, xTruncate and xDelete count on the
// platform layer's write-fault count and fail as SQLite's own layer does
// when the system refuses (SQLITE_FULL for a full disk).

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;  // the wrapped layer's file, in the same block
};

constexpr int kRealFileOffset = (sizeof(FaultFile) + 15) & ~15;

sqlite3_vfs* g_below = nullptr;
sqlite3_vfs g_faultVfs;

sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file)->real; }
const sqlite3_io_methods* RealMethods(sqlite3_file* file) { return Real(file)->pMethods; }

int WriteError() { return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE; }

int FaultClose(sqlite3_file* file) { return RealMethods(file)->xClose(Real(file)); }
int FaultRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return RealMethods(file)->xRead(Real(file), buffer, amount, offset);
}
int FaultWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (HSysWriteFaultStep("xWrite")) return WriteError();
    return RealMethods(file)->xWrite(Real(file), buffer, amount, offset);
}
int FaultTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (HSysWriteFaultStep("xTruncate")) return SQLITE_IOERR_TRUNCATE;
    return RealMethods(file)->xTruncate(Real(file), size);
}
int FaultSync(sqlite3_file* file, int flags) {
    if (HSysWriteFaultStep("xSync")) return SQLITE_IOERR_FSYNC;
    return RealMethods(file)->xSync(Real(file), flags);
}
int FaultFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return RealMethods(file)->xFileSize(Real(file), size);
}
int FaultLock(sqlite3_file* file, int level) { return RealMethods(file)->xLock(Real(file), level); }
int FaultUnlock(sqlite3_file* file, int level) {
    return RealMethods(file)->xUnlock(Real(file), level);
}
int FaultCheckReservedLock(sqlite3_file* file, int* out) {
    return RealMethods(file)->xCheckReservedLock(Real(file), out);
}
int FaultFileControl(sqlite3_file* file, int op, void* arg) {
    return RealMethods(file)->xFileControl(Real(file), op, arg);
}
int FaultSectorSize(sqlite3_file* file) { return RealMethods(file)->xSectorSize(Real(file)); }
int FaultDeviceCharacteristics(sqlite3_file* file) {
    return RealMethods(file)->xDeviceCharacteristics(Real(file));
}
int FaultShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
    return RealMethods(file)->xShmMap(Real(file), page, size, extend, out);
}
int FaultShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return RealMethods(file)->xShmLock(Real(file), offset, n, flags);
}
void FaultShmBarrier(sqlite3_file* file) { RealMethods(file)->xShmBarrier(Real(file)); }
int FaultShmUnmap(sqlite3_file* file, int deleteFlag) {
    return RealMethods(file)->xShmUnmap(Real(file), deleteFlag);
}
int FaultFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return RealMethods(file)->xFetch(Real(file), offset, amount, out);
}
int FaultUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return RealMethods(file)->xUnfetch(Real(file), offset, page);
}

const sqlite3_io_methods kFaultMethods = {
    3,
    FaultClose,
    FaultRead,
    FaultWrite,
    FaultTruncate,
    FaultSync,
    FaultFileSize,
    FaultLock,
    FaultUnlock,
    FaultCheckReservedLock,
    FaultFileControl,
    FaultSectorSize,
    FaultDeviceCharacteristics,
    FaultShmMap,
    FaultShmLock,
    FaultShmBarrier,
    FaultShmUnmap,
    FaultFetch,
    FaultUnfetch,
};

int FaultOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* fault = reinterpret_cast<FaultFile*>(file);
    sqlite3_file* real =
        reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealFileOffset);
    fault->base.pMethods = nullptr;
    fault->real = real;
    const int result = g_below->xOpen(g_below, name, real, flags, outFlags);
    // Every method is forwarded, so the wrapped file must have them all.
    if (real->pMethods != nullptr) {
        if (real->pMethods->iVersion < 3) {
            real->pMethods->xClose(real);
            return SQLITE_CANTOPEN;
        }
        fault->base.pMethods = &kFaultMethods;
    }
    return result;
}

int FaultDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    if (HSysWriteFaultStep("xDelete")) return SQLITE_IOERR_DELETE;
    return g_below->xDelete(g_below, name, syncDirectory);
}
int FaultAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_below->xAccess(g_below, name, flags, out);
}
int FaultFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_below->xFullPathname(g_below, name, size, out);
}
void* FaultDlOpen(sqlite3_vfs*, const char* name) { return g_below->xDlOpen(g_below, name); }
void FaultDlError(sqlite3_vfs*, int size, char* out) { g_below->xDlError(g_below, size, out); }
void (*FaultDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_below->xDlSym(g_below, handle, symbol);
}
void FaultDlClose(sqlite3_vfs*, void* handle) { g_below->xDlClose(g_below, handle); }
int FaultRandomness(sqlite3_vfs*, int size, char* out) {
    return g_below->xRandomness(g_below, size, out);
}
int FaultSleep(sqlite3_vfs*, int microseconds) { return g_below->xSleep(g_below, microseconds); }
int FaultCurrentTime(sqlite3_vfs*, double* now) { return g_below->xCurrentTime(g_below, now); }
int FaultGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_below->xGetLastError(g_below, size, out);
}
int FaultCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return g_below->xCurrentTimeInt64(g_below, now);
}

bool RegisterFaultVfs() {
    g_below = sqlite3_vfs_find(nullptr);
    if (g_below == nullptr || g_below->iVersion < 2) return false;
    g_faultVfs = sqlite3_vfs{};
    g_faultVfs.iVersion = 2;
    g_faultVfs.szOsFile = kRealFileOffset + g_below->szOsFile;
    g_faultVfs.mxPathname = g_below->mxPathname;
    g_faultVfs.zName = "write-faults";
    g_faultVfs.xOpen = FaultOpen;
    g_faultVfs.xDelete = FaultDelete;
    g_faultVfs.xAccess = FaultAccess;
    g_faultVfs.xFullPathname = FaultFullPathname;
    g_faultVfs.xDlOpen = FaultDlOpen;
    g_faultVfs.xDlError = FaultDlError;
    g_faultVfs.xDlSym = FaultDlSym;
    g_faultVfs.xDlClose = FaultDlClose;
    g_faultVfs.xRandomness = FaultRandomness;
    g_faultVfs.xSleep = FaultSleep;
    g_faultVfs.xCurrentTime = FaultCurrentTime;
    g_faultVfs.xGetLastError = FaultGetLastError;
    g_faultVfs.xCurrentTimeInt64 = FaultCurrentTimeInt64;
    return sqlite3_vfs_register(&g_faultVfs, 1) == SQLITE_OK;
}

// Before main, so before the library's first store: the stores' layer
// wraps the default layer it finds then. (SQLite is initialised here, so
// the library's memory configuration is refused in this program and SQLite
// keeps its own allocator.)
const bool g_faultVfsRegistered = RegisterFaultVfs();

// --- The counts printed at the end. ----------------------------------------------------

int g_operations = 0;
int g_faultPoints = 0;

class Totals : public ::testing::Environment {
public:
    void TearDown() override {
        std::cout << "[ write faults ] " << g_operations << " operations, " << g_faultPoints
                  << " fault points tried" << std::endl;
    }
};

[[maybe_unused]] ::testing::Environment* const g_totals =
    ::testing::AddGlobalTestEnvironment(new Totals);

// --- The state of a tree. --------------------------------------------------------------

uint64_t Fnv(uint64_t hash, const void* bytes, size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

constexpr uint64_t kFnvStart = 14695981039346656037ull;

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool IsStore(const std::string& name) {
    auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends(".odbx") || ends(".dbmx") || ends(".odbx.bak");
}

bool IsJournal(const std::string& name) {
    return name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0;
}

// One line for a store: opened as the next run opens it (a hot journal
// rolled back), PRAGMA integrity_check, then its rows.
std::string StoreLine(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    std::string line = "store " + name + " ";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return line + "BAD cannot open";
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    std::string check;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        check = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    if (check != "ok") {
        sqlite3_close(db);
        return line + "BAD integrity " + (check.empty() ? sqlite3_errmsg(db) : check);
    }
    uint64_t hash = kFnvStart;
    int rows = 0;
    if (sqlite3_prepare_v2(db, "SELECT oid, object_data FROM vesk_main ORDER BY oid", -1,
                           &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const sqlite3_int64 oid = sqlite3_column_int64(statement, 0);
            hash = Fnv(hash, &oid, sizeof oid);
            hash = Fnv(hash, sqlite3_column_blob(statement, 1),
                       static_cast<size_t>(sqlite3_column_bytes(statement, 1)));
            ++rows;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return line + std::to_string(rows) + " rows " + Hex(hash);
}

std::string FileLine(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "file " + name + " " + std::to_string(bytes.size()) + " " +
           Hex(Fnv(kFnvStart, bytes.data(), bytes.size()));
}

bool Ignored(const std::string& name, const std::vector<std::string>& ignored) {
    for (const std::string& prefix : ignored) {
        if (name == prefix || name.rfind(prefix + "/", 0) == 0) return true;
    }
    return false;
}

// --- One run in a child process. -------------------------------------------------------

struct ChildReport {
    bool exited = false;  // ended normally, not by a signal or a sanitizer
    bool success = false;
    bool hit = false;
    uint64_t calls = 0;
    std::string call;     // the call that failed
    std::string message;  // what the failure said
};

std::string Describe(const HException& e) {
    char text[512] = "";
    e.GetErrorMessage(text, sizeof text);
    return text;
}

[[noreturn]] void ChildMain(int out, const std::function<bool()>& run, uint64_t nth, int error) {
    // What a run prints (the tool echoes its log) would bury the test's own
    // lines; the report goes through the pipe.
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
    HSysArmWriteFault(nth, error);
    bool success = false;
    std::string message;
    try {
        success = run();
        if (!success) message = "reported failure";
    } catch (const HException& e) {
        message = Describe(e);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "unknown exception";
    }
    const uint64_t calls = HSysWriteFaultCalls();
    const bool hit = HSysWriteFaultHit();
    const std::string call = hit ? HSysWriteFaultCall() : "-";
    HSysDisarmWriteFault();
    std::replace(message.begin(), message.end(), '\n', ' ');
    const std::string report = std::to_string(success) + " " + std::to_string(hit) + " " +
                               std::to_string(calls) + " " + call + " " + message + "\n";
    ssize_t ignored = ::write(out, report.data(), report.size());
    (void)ignored;
    std::fflush(nullptr);
    ::_exit(0);
}

ChildReport RunChild(const std::function<bool()>& run, uint64_t nth, int error) {
    int pipeEnds[2];
    ChildReport report;
    if (::pipe(pipeEnds) != 0) return report;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        ChildMain(pipeEnds[1], run, nth, error);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(pipeEnds[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return report;
    report.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty();
    std::istringstream in(text);
    int success = 0;
    int hit = 0;
    in >> success >> hit >> report.calls >> report.call;
    std::getline(in >> std::ws, report.message);
    report.success = success != 0;
    report.hit = hit != 0;
    return report;
}

// --- The tree before the run, kept aside. ------------------------------------------

class Snapshot {
public:
    Snapshot(const std::string& root, const std::string& name)
        : m_root(fs::path(root).lexically_normal().string()) {
        if (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
        std::string leaf = name;
        std::replace(leaf.begin(), leaf.end(), ' ', '_');
        m_copy = m_root + ".before-" + std::to_string(::getpid()) + "-" + leaf;
    }
    ~Snapshot() {
        std::error_code ec;
        fs::remove_all(m_copy, ec);
    }
    void Take() {
        fs::remove_all(m_copy);
        fs::copy(m_root + "/vesk5", m_copy, fs::copy_options::recursive);
    }
    void Restore() const {
        fs::remove_all(m_root + "/vesk5");
        fs::copy(m_copy, m_root + "/vesk5", fs::copy_options::recursive);
    }

private:
    std::string m_root;
    std::string m_copy;
};

// Whether every fault point is tried (QORIN_FAULT_FULL=1).
bool FullLoop() {
    const char* full = std::getenv("QORIN_FAULT_FULL");
    return full != nullptr && std::strcmp(full, "1") == 0;
}

// The fault points of the CI table: the first few and some spread over the
// run's write calls.
std::vector<uint64_t> TablePoints(uint64_t calls) {
    std::vector<uint64_t> points;
    std::set<uint64_t> chosen = {1, 2, 3, calls / 4, calls / 2, calls * 3 / 4, calls - 1, calls};
    for (uint64_t n : chosen) {
        if (n >= 1 && n <= calls) points.push_back(n);
    }
    return points;
}

// Every fault point goes on until a run completes without reaching its Nth
// write (a failed run may make more calls than the run without a fault);
// the bound only stops a run that never ends.
constexpr uint64_t kFullLoopFactor = 20;

int ErrorOf(uint64_t n) {
    static const int kErrors[] = {ENOSPC, EIO, EFBIG};
    return kErrors[n % 3];
}

// The first line where two states differ, for the report.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream left(a);
    std::istringstream right(b);
    std::string l;
    std::string r;
    while (true) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) return "";
        if (!moreLeft) l = "<none>";
        if (!moreRight) r = "<none>";
        if (l != r) return "'" + l + "' instead of '" + r + "'";
    }
}

// The calls that put bytes on the disk (or make them durable there).
bool DataCall(const std::string& call) {
    for (const char* name : {"write", "pwrite", "fsync", "ftruncate", "xWrite", "xSync",
                             "xTruncate"}) {
        if (call == name) return true;
    }
    return false;
}

// The calls that remove a name.
bool RemovalCall(const std::string& call) {
    for (const char* name : {"unlink", "remove", "rmdir", "unlinkat", "xDelete"}) {
        if (call == name) return true;
    }
    return false;
}

// The lines of a state by the path they describe ("store NAME ..." or
// "file NAME ...").
std::map<std::string, std::string> LinesByPath(const std::string& state) {
    std::map<std::string, std::string> lines;
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find(' ') + 1;
        lines[line.substr(0, line.find(' ', start))] = line;
    }
    return lines;
}

bool IsStoreLine(const std::string& line) { return line.rfind("store ", 0) == 0; }

// The state without the files that the state after does not hold.
std::string WithoutFilesOutside(const std::string& state, const std::string& after) {
    const std::map<std::string, std::string> known = LinesByPath(after);
    std::string kept;
    std::istringstream in(state);
    std::string line;
    while (std::getline(in, line)) {
        const size_t start = line.find(' ') + 1;
        if (IsStoreLine(line) || known.count(line.substr(0, line.find(' ', start))) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// A failed commit of stores: each store is committed on its own, so each
// holds the state before or the state after by itself, and so does each
// file; once every store holds its state after, the whole tree must be the
// state after (no record without its file). A COMMIT that reports a failure
// may still have reached its file, so a run whose commit failed from there
// on keeps its files: while no store holds its state after, the only
// changes allowed are new files that no record names (garbage, never lost
// data).
bool StoreByStore(const std::string& state, const std::string& before, const std::string& after) {
    const std::map<std::string, std::string> now = LinesByPath(state);
    const std::map<std::string, std::string> then = LinesByPath(before);
    const std::map<std::string, std::string> later = LinesByPath(after);
    std::set<std::string> paths;
    for (const auto* lines : {&now, &then, &later}) {
        for (const auto& entry : *lines) paths.insert(entry.first);
    }
    auto lineOf = [](const std::map<std::string, std::string>& lines, const std::string& path) {
        const auto it = lines.find(path);
        return it == lines.end() ? std::string() : it->second;
    };
    bool storeBefore = false;
    bool storeAfter = false;
    bool onlyNewFiles = true;
    for (const std::string& path : paths) {
        const std::string line = lineOf(now, path);
        const bool asBefore = line == lineOf(then, path);
        const bool asAfter = line == lineOf(later, path);
        if (!asBefore && !asAfter) return false;
        const bool store = IsStoreLine(lineOf(then, path)) || IsStoreLine(lineOf(later, path));
        if (store && asBefore != asAfter) (asBefore ? storeBefore : storeAfter) = true;
        if (!asBefore && (store || !lineOf(then, path).empty())) onlyNewFiles = false;
    }
    return storeAfter ? storeBefore : onlyNewFiles;
}

// What is wrong with the state a run left, "" when nothing.
std::string Judge(const ChildReport& report, const std::string& state, const std::string& before,
                  const std::string& after) {
    if (!report.exited) return "the process crashed or was stopped by a sanitizer";
    if (state.find(" BAD ") != std::string::npos) {
        const size_t start = state.rfind('\n', state.find(" BAD ")) + 1;
        return "a damaged store: " + state.substr(start, state.find('\n', start) - start);
    }
    // A removal the file system refused in a run that succeeded leaves the
    // file it was to remove: no record names it any more, so it is garbage,
    // not lost data.
    const std::string judged =
        report.success && RemovalCall(report.call) ? WithoutFilesOutside(state, after) : state;
    if (report.success && judged != after) {
        return "the fault was reported as success, but the changes are missing: " +
               FirstDifference(state, after);
    }
    // A name that could not be made or removed may be tried again (another
    // temporary name, a second attempt); bytes that did not reach the disk
    // cannot: the run must not say it succeeded.
    if (report.success && DataCall(report.call)) {
        return "a failed " + report.call + " was reported as success";
    }
    if (judged != before && judged != after && !StoreByStore(state, before, after)) {
        return "a half state: " + FirstDifference(state, before) + "; against the state after: " +
               FirstDifference(state, after);
    }
    return "";
}

// A run without a fault from the state a failed run left, which must end
// in the state after; "" when it does.
std::string Resume(const Operation& operation, const std::vector<std::string>& ignored,
                   const std::string& after) {
    const ChildReport rerun = RunChild(operation.run, 0, 0);
    const std::string state = TreeState(operation.root, ignored);
    if (rerun.exited && rerun.success && state == after) return "";
    return "a state between before and after that a second run did not finish: " +
           (rerun.success ? FirstDifference(state, after) : rerun.message);
}

}  // namespace

std::string TreeState(const std::string& root, const std::vector<std::string>& ignored) {
    std::vector<std::string> stores;
    std::vector<std::string> files;
    const fs::path base = fs::path(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base / "vesk5", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = fs::relative(it->path(), base).string();
        if (Ignored(name, ignored)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const std::string leaf = it->path().filename().string();
        if (IsStore(leaf)) stores.push_back(name);
        else files.push_back(name);
    }
    std::sort(stores.begin(), stores.end());
    std::string state;
    // The stores first: opening one rolls its hot journal back.
    for (const std::string& name : stores) state += StoreLine(root + "/" + name, name) + "\n";
    std::sort(files.begin(), files.end());
    for (const std::string& name : files) {
        if (IsJournal(name) || !fs::exists(root + "/" + name)) continue;
        // A log is a file of records appended by many processes: an empty
        // one (made by an append that then failed) holds what none holds.
        if (name.rfind("vesk5/log/", 0) == 0 && fs::file_size(root + "/" + name) == 0) continue;
        state += FileLine(root + "/" + name, name) + "\n";
    }
    return state;
}

LoopResult RunWriteFaultLoop(const Operation& operation) {
    LoopResult result;
    if (!g_faultVfsRegistered) {
        result.faults.push_back("the test SQLite file layer could not be registered");
        return result;
    }
    std::vector<std::string> ignored = operation.ignored;
    ignored.push_back("vesk5/data/transaction");
    if (operation.prepare) {
        const ChildReport prepared = RunChild(
            [&] {
                operation.prepare();
                return true;
            },
            0, 0);
        if (!prepared.exited || !prepared.success) {
            result.faults.push_back("preparing failed: " + prepared.message);
            return result;
        }
    }
    Snapshot snapshot(operation.root, operation.name);
    snapshot.Take();
    const std::string before = TreeState(operation.root, ignored);
    snapshot.Restore();

    // The run without a fault: its write calls and the state after.
    const ChildReport clean = RunChild(operation.run, 0, 0);
    if (!clean.exited || !clean.success) {
        result.faults.push_back("the run without a fault failed: " + clean.message);
        return result;
    }
    result.writeCalls = clean.calls;
    const std::string after = TreeState(operation.root, ignored);
    if (after.find(" BAD ") != std::string::npos) {
        result.faults.push_back("the run without a fault left a damaged store");
        return result;
    }
    // Also what a run writing through a store the parent held open would
    // show: its changes went to a file the restore replaced.
    if (after == before) {
        result.faults.push_back("the run without a fault changed nothing");
        return result;
    }

    const bool full = FullLoop();
    const std::vector<uint64_t> table = TablePoints(clean.calls);
    const uint64_t last = full ? kFullLoopFactor * (clean.calls + 1) : table.size();
    for (uint64_t i = 1; i <= last; ++i) {
        const uint64_t n = full ? i : table[i - 1];
        snapshot.Restore();
        const ChildReport report = RunChild(operation.run, n, ErrorOf(n));
        ++result.tried;
        if (full && report.exited && !report.hit) break;
        const std::string state = TreeState(operation.root, ignored);
        const bool unjudged = report.exited && report.hit &&
                              std::find(operation.unjudgedCalls.begin(),
                                        operation.unjudgedCalls.end(),
                                        report.call) != operation.unjudgedCalls.end();
        std::string fault = (report.hit || !report.exited) && !unjudged
                                ? Judge(report, state, before, after)
                                : std::string();
        if (operation.resumable && fault.rfind("a half state", 0) == 0) {
            fault = Resume(operation, ignored, after);
        }
        if (!fault.empty()) {
            result.faults.push_back(operation.name + ", write " + std::to_string(n) + " (" +
                                    report.call + ") failing with " + std::strerror(ErrorOf(n)) +
                                    ": " + fault + " [" + report.message + "]");
        }
    }
    snapshot.Restore();
    ++g_operations;
    g_faultPoints += result.tried;
    std::cout << "[ write faults ] " << operation.name << ": " << result.writeCalls
              << " write calls, " << result.tried << " fault points tried" << std::endl;
    return result;
}

void ExpectNoWriteFaults(const Operation& operation) {
    const LoopResult result = RunWriteFaultLoop(operation);
    EXPECT_GT(result.tried, 0) << operation.name;
    for (const std::string& fault : result.faults) ADD_FAILURE() << fault;
}

void ExpectNoWriteFaults(const std::string& name, const std::string& root,
                         std::function<bool()> run) {
    Operation operation;
    operation.name = name;
    operation.root = root;
    operation.run = std::move(run);
    ExpectNoWriteFaults(operation);
}

}  // namespace write_faults
