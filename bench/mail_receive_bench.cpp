// Receiving a POP3 mailbox into the personal folders from a loopback dovecot.
//
//   BM_ReceiveMails/plain, BM_ReceiveMails/tls: one ReceiveMails of 100
//   messages of 1 KiB to 1 MiB (sizes spread evenly on a log scale, about
//   14 MiB in all) in a child process of its own, timed from the call to
//   its return (the commit included), against Python's poplib fetching the
//   same messages (UIDL, LIST, then RETR of each into a file of its own)
//   from the same server in the same run, timed inside Python. TLS is POP3
//   over TLS on connect, with a certificate of a CA made for the run.
//   Ours ends with the personal database's durable SQL COMMIT (the
//   receive commits before it deletes anything from the server), poplib
//   writes plain files and syncs nothing. The time ours waits in fsync and
//   fdatasync is counted (the functions below time every call of the
//   process) and left out of the figure: it is a few milliseconds on a quiet
//   disk and up to a second while other processes write, which moved the
//   ratio several-fold between rounds. sync_ms is that wait (median of the
//   rounds), wall_ratio the figure with it.
//   An iteration is one round: poplib's fetch and our receive one right
//   after the other, both on one processor (the processor of the round:
//   our child and the python3 process keep it), poplib first in every
//   other round; one untimed round comes first in the process (the first
//   fetch reads the Maildir files and the first python3 start compiles
//   the script). Taken as the sum of five such fetches in a fixed order,
//   the ratio moved by a fifth from one run of the program to the next.
//   ratio = the median of the rounds' (our wall time less its waits in
//   fsync) / poplib's wall time (aim: within 1.3); poplib_ms the median of
//   poplib's;
//   peak_kib = the most heap our child held during the call above what it
//   held when the call began (below).
//
//   BM_ReceivePeakMemory: the same receive (plain) of 100 messages of 1 KiB,
//   of 100 messages of 1 MiB and of 12 messages of 8 MiB; messages go
//   straight to their files through a receive buffer of at most 512 KiB
//   steps, so the peak must stay flat as they grow (peak_*_kib: the peak
//   above the base of each, the highest of the benchmark's iterations for
//   1 KiB, the median of the receives for the others):
//   peak_growth_over_message = (peak with 1 MiB messages - with 1 KiB
//   messages) / 1 MiB (aim: at most 1.2, the buffer's bound), the 1 MiB
//   peak the median of kLargeReceives receives an iteration (the highest
//   in peak_growth_over_message_max): as for the 8 MiB ones below, one
//   receive in four or five on a loaded machine grew its buffer by a
//   further step, and the highest of two read 0.50 in one process, 1.00 in
//   the next;
//   peak_over_8m_message = peak with 8 MiB messages / 8 MiB (aim: at most
//   0.3; the buffer stays at its two steps however large the message). The
//   8 MiB peak is the median of kHugeReceives receives an iteration (its
//   highest is peak_over_8m_message_max): whether a read lands in less room
//   than it brings, growing the buffer by half, depends on how the server's
//   bytes arrive, and the highest of two read 0.20 in one process, 0.32 or
//   0.48 in the next.
//
// The peak is the receive's heap, counted. Every allocation of the process
// (the library's, SQLite's, the C++ runtime's operator new) goes through
// the counting allocation functions below, which hand it to the C
// library's own; from the call's start to its return they add up the
// usable bytes of the blocks taken less those given back, and keep the
// highest sum. The resident size is no measure of it: the child is forked
// from this process, whose freed heap pages it shares and reuses without
// its resident size growing (how many depends on what this process ran
// before), the first run of the receive's code in the child adds several
// hundred KiB of program text, and the kernel keeps the peak from
// per-processor counters that may each lag by dozens of pages. The count
// depends on none of these: the same receive counts the same bytes.
//
// "Leave" is set, so the server keeps the messages for the next round; the
// data tree (main database with one user, the mail server records, the
// account) is made once by the library and copied back before each of our
// runs, so every run stores all 100 messages anew.
//
// The server is Debian's dovecot (package dovecot-pop3d) with a
// configuration of its own in the temporary directory (127.0.0.1 only,
// free ports, passwd-file users, one Maildir per mailbox), stopped by its
// process ID when the program ends.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailReceive.h"
#include "QorinObject/Mail/HMailServers.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "VESKTools/HItems.h"
#include "bench/PairedRounds.h"
#include "maillib/CSocketIO.h"
#include "odb/HCollection.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"
#include "tests/maillib/TestCerts.h"

#if defined(__SANITIZE_ADDRESS__)
#define MAIL_RECEIVE_BENCH_COUNTS_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define MAIL_RECEIVE_BENCH_COUNTS_HEAP 0
#endif
#endif
#ifndef MAIL_RECEIVE_BENCH_COUNTS_HEAP
#define MAIL_RECEIVE_BENCH_COUNTS_HEAP 1
#endif

namespace {

// The bytes of heap held since counting began, and their highest point.
namespace heap_count {

std::atomic<bool> on{false};
std::atomic<long long> held{0};
std::atomic<long long> highest{0};

void Add(long long bytes) {
    const long long now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long high = highest.load(std::memory_order_relaxed);
    while (now > high && !highest.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
}

long long Usable(void* p) { return static_cast<long long>(malloc_usable_size(p)); }

void Took(void* p) {
    if (p != nullptr && on.load(std::memory_order_relaxed)) Add(Usable(p));
}

void Gave(void* p) {
    if (p != nullptr && on.load(std::memory_order_relaxed)) Add(-Usable(p));
}

// Counts from nothing held.
void Start() {
    held = 0;
    highest = 0;
    on = true;
}

// Stops counting; the highest number of bytes held since Start.
long long Stop() {
    on = false;
    return highest;
}

}  // namespace heap_count

// The wall time the process has spent in fsync and fdatasync.
std::atomic<long long> syncWaitNs{0};

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

// fsync and fdatasync of the process (SQLite's, the library's), timed and
// handed to the kernel.
extern "C" {
int fsync(int fd) {
    const long long start = NowNs();
    const int result = static_cast<int>(syscall(SYS_fsync, fd));
    syncWaitNs.fetch_add(NowNs() - start, std::memory_order_relaxed);
    return result;
}

int fdatasync(int fd) {
    const long long start = NowNs();
    const int result = static_cast<int>(syscall(SYS_fdatasync, fd));
    syncWaitNs.fetch_add(NowNs() - start, std::memory_order_relaxed);
    return result;
}
}  // extern "C"

#if MAIL_RECEIVE_BENCH_COUNTS_HEAP
// The C library's own allocation functions, which the replacements below
// hand every call to. The C library calls its allocation functions through
// these names too, so a block it takes for its caller (strdup, fopen) is
// counted as well.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size) noexcept {
    void* p = __libc_malloc(size);
    heap_count::Took(p);
    return p;
}

void free(void* p) noexcept {
    heap_count::Gave(p);
    __libc_free(p);
}

void* calloc(size_t count, size_t size) noexcept {
    void* p = __libc_calloc(count, size);
    heap_count::Took(p);
    return p;
}

void* realloc(void* p, size_t size) noexcept {
    if (!heap_count::on.load(std::memory_order_relaxed)) return __libc_realloc(p, size);
    const long long before = p != nullptr ? heap_count::Usable(p) : 0;
    void* grown = __libc_realloc(p, size);
    if (grown == nullptr) {
        // A size of 0 gives the block back.
        if (p != nullptr && size == 0) heap_count::Add(-before);
        return nullptr;
    }
    if (grown == p) {
        heap_count::Add(heap_count::Usable(grown) - before);
    } else {
        // Both blocks are held while the bytes move.
        heap_count::Add(heap_count::Usable(grown));
        heap_count::Add(-before);
    }
    return grown;
}

void* reallocarray(void* p, size_t count, size_t size) noexcept {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void* memalign(size_t alignment, size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    heap_count::Took(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    void* p = __libc_valloc(size);
    heap_count::Took(p);
    return p;
}

void* pvalloc(size_t size) noexcept {
    void* p = __libc_pvalloc(size);
    heap_count::Took(p);
    return p;
}
}  // extern "C"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100;
constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 1 << 20;
constexpr size_t kHuge = 8 << 20;
constexpr int kHugeMessages = 12;
// The 1 MiB receives of an iteration of BM_ReceivePeakMemory.
constexpr int kLargeReceives = 3;
// The 8 MiB receives of an iteration of BM_ReceivePeakMemory.
constexpr int kHugeReceives = 3;
const char* kPassword = "pop-pw";

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool CanConnect(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The byte counts of the files directly in `dir` (none: empty).
std::vector<uintmax_t> FileSizes(const std::string& dir) {
    std::vector<uintmax_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) out.push_back(entry.file_size());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One mailbox: a dovecot user with its Maildir and the sizes of its
// messages as the server sends them (CR LF line ends).
struct Mailbox {
    std::string user;
    std::vector<uintmax_t> wireSizes;  // sorted
};

// The peer: poplib in one python3 process per round; the session and the
// file writes are timed inside Python, the interpreter start is not.
constexpr const char* kPeer = R"PY(
import poplib, ssl, sys, time
port, tls, ca, user, password, out = int(sys.argv[1]), sys.argv[2] == "1", sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6]
t0 = time.perf_counter()
if tls:
    p = poplib.POP3_SSL("127.0.0.1", port, context=ssl.create_default_context(cafile=ca))
else:
    p = poplib.POP3("127.0.0.1", port)
p.user(user)
p.pass_(password)
count = p.stat()[0]
p.uidl()
p.list()
for n in range(1, count + 1):
    resp, lines, octets = p.retr(n)
    with open("%s/%d" % (out, n), "wb") as f:
        f.write(b"\r\n".join(lines))
        f.write(b"\r\n")
p.quit()
print(time.perf_counter() - t0)
)PY";

struct Fixture {
    testcerts::Authority ca;
    std::string root;
    pid_t dovecot = -1;
    uint16_t port = 0;
    uint16_t tlsPort = 0;
    uint32_t userID = 0;
    uint32_t plainServerID = 0;
    uint32_t tlsServerID = 0;
    Mailbox mix{"mix", {}};
    Mailbox small{"small", {}};
    Mailbox large{"large", {}};
    Mailbox huge{"huge", {}};
    bool ok = false;
    std::string error = "the fixture could not be made";

    Fixture() {
        char pattern[] = "/tmp/mail_receive_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        root = pattern;
        chmod(root.c_str(), 0755);
        std::ofstream(root + "/peer.py") << kPeer;
        CSocketIO::SetExtraCaFile(ca.caFile().c_str());
        if (!StartDovecot()) return;
        ok = MakeTree();
    }
    ~Fixture() {
        if (dovecot > 0) {
            kill(dovecot, SIGTERM);
            waitpid(dovecot, nullptr, 0);
        }
        CSocketIO::SetExtraCaFile(nullptr);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Writes the mailbox's messages: a header with a distinct date and
    // Message-Id, then 76-character lines of base64 letters, now and then
    // one starting with a dot (dot-stuffed on the wire).
    void FillMaildir(Mailbox& box, const std::string& maildir, uid_t uid, gid_t gid,
                     const std::vector<size_t>& sizes) {
        std::mt19937 rng(static_cast<unsigned>(box.user.size()));
        static const char* letters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (size_t n = 0; n < sizes.size(); ++n) {
            char date[64];
            std::snprintf(date, sizeof date, "Mon, 6 Jan 2025 10:%02d:%02d +0900", static_cast<int>(n / 60),
                          static_cast<int>(n % 60));
            std::string text = "From: Sender <s@example.jp>\nTo: taro@example.jp\nSubject: message " +
                               std::to_string(n) + "\nDate: " + date + "\nMessage-Id: <" +
                               std::to_string(n) + "." + box.user +
                               "@bench>\nMime-Version: 1.0\nContent-Type: text/plain\n\n";
            std::string line(76, 'A');
            int lineCount = 0;
            while (text.size() < sizes[n]) {
                for (char& c : line) c = letters[rng() & 63];
                if (++lineCount % 100 == 0) line[0] = '.';
                text += line;
                text += '\n';
            }
            const std::string path = maildir + "/cur/" + std::to_string(1700000000 + n) + ".M" +
                                     std::to_string(n) + "P1.bench:2,S";
            std::ofstream(path, std::ios::binary) << text;
            chown(path.c_str(), uid, gid);
            const uintmax_t lines = static_cast<uintmax_t>(std::count(text.begin(), text.end(), '\n'));
            box.wireSizes.push_back(text.size() + lines);
        }
        std::sort(box.wireSizes.begin(), box.wireSizes.end());
    }

    bool StartDovecot() {
        const passwd* pw = getpwnam("dovecot");
        if (pw == nullptr || access("/usr/sbin/dovecot", X_OK) != 0) {
            error = "no dovecot (is dovecot-pop3d installed?)";
            return false;
        }
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        if (!ca.WriteServerPem("DNS:localhost,IP:127.0.0.1", root + "/cert.pem", root + "/key.pem")) {
            error = "the server certificate could not be written";
            return false;
        }
        std::vector<size_t> mixSizes, smallSizes, largeSizes, hugeSizes(kHugeMessages, kHuge);
        for (int n = 0; n < kMessages; ++n) {
            mixSizes.push_back(static_cast<size_t>(
                std::lround(static_cast<double>(kSmall) * std::pow(1024.0, n / double(kMessages - 1)))));
            smallSizes.push_back(kSmall);
            largeSizes.push_back(kLarge);
        }
        std::ofstream users(root + "/users");
        for (auto [box, sizes] : {std::pair{&mix, &mixSizes}, std::pair{&small, &smallSizes},
                                  std::pair{&large, &largeSizes},
                                  std::pair{&huge, &hugeSizes}}) {
            const std::string home = root + "/" + box->user;
            for (const char* sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
                fs::create_directories(home + sub);
                chown((home + sub).c_str(), uid, gid);
            }
            FillMaildir(*box, home + "/Maildir", uid, gid, *sizes);
            users << box->user << ":{PLAIN}" << kPassword << ":" << uid << ":" << gid << "::" << home
                  << "::\n";
        }
        users.close();
        port = FreePort();
        tlsPort = FreePort();
        const std::string conf = root + "/dovecot.conf";
        std::ofstream(conf) << "base_dir = " << root << "/run\n"
                            << "state_dir = " << root << "/state\n"
                            << "log_path = " << root << "/dovecot.log\n"
                            << "protocols = pop3\nlisten = 127.0.0.1\n"
                            << "ssl = yes\nssl_cert = <" << root << "/cert.pem\nssl_key = <" << root
                            << "/key.pem\nssl_min_protocol = TLSv1.2\n"
                            << "disable_plaintext_auth = no\nauth_mechanisms = plain\n"
                            << "first_valid_uid = 1\n"
                            << "default_internal_user = dovecot\ndefault_login_user = dovenull\n"
                            << "mail_location = maildir:~/Maildir\n"
                            << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
                            << root << "/users\n}\n"
                            << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << root
                            << "/users\n}\n"
                            << "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
                            << "    port = " << port << "\n  }\n  inet_listener pop3s {\n"
                            << "    address = 127.0.0.1\n    port = " << tlsPort
                            << "\n    ssl = yes\n  }\n}\n";
        dovecot = fork();
        if (dovecot == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            execl("/usr/sbin/dovecot", "dovecot", "-c", conf.c_str(), "-F", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 300; ++i) {
            if (CanConnect(port) && CanConnect(tlsPort)) return true;
            int status = 0;
            if (waitpid(dovecot, &status, WNOHANG) == dovecot) {
                dovecot = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        error = "dovecot did not start; see " + root + "/dovecot.log";
        return false;
    }

    std::string TreeDir() const { return root + "/vesk5"; }
    std::string PristineDir() const { return root + "/pristine"; }
    std::string MailFileDir() const {
        return TreeDir() + "/file/Personal/" + std::to_string(userID);
    }

    void StartRun(std::unique_ptr<HQorinDataSystem>& system) {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        SetStandardBaseDirectories();
        RootDirectory() = (root + "/").c_str();
        RegisterMailServices();
        system = std::make_unique<HQorinDataSystem>();
        SetDatabaseOpenMode("Tamvik", HQorinDataSystem::kKindReadWrite);
        system->LoginByPassword(userID, HString());
    }

    uint32_t AddServer(uint16_t serverPort, int32_t encryption) {
        HObject* list = GetMailServers();
        HObject* record = NewObjectOfClass("Object", list);
        static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(record);
        record->SetString("Name", encryption != 0 ? "dovecot-tls" : "dovecot");
        record->SetString("POP3", "127.0.0.1");
        record->SetInt("POP3Port", serverPort);
        record->SetInt("POP3EncryptionType", encryption);
        return record->GetOID();
    }

    bool MakeTree() {
        fs::create_directories(TreeDir() + "/data");
        fs::create_directories(TreeDir() + "/file");
        {
            volatile bool never = false;
            if (never) delete new HUsers(nullptr);
            HSQLiteDatabase maker;
            if (!maker.Create((TreeDir() + "/data/tamvik.odbx").c_str(), 3)) return false;
            HObject* users = maker.CreateObject("Users");
            maker.SetRootChild(users, "Users");
            HObject* user = maker.CreateObject("User");
            static_cast<HCollection*>(users->QueryType(HTYPE_COLLECTION))->Add(user);
            user->SetString("Name", "Taro");
            user->SetString("Mail", "taro@example.jp");
            userID = user->GetOID();
            maker.SetRootChild(maker.CreateObject("Object"), "Config");
            if (!maker.Commit(0) || !maker.Close()) return false;
        }
        std::unique_ptr<HQorinDataSystem> system;
        StartRun(system);
        plainServerID = AddServer(port, 0);
        tlsServerID = AddServer(tlsPort, 1);
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID", static_cast<int32_t>(plainServerID));
        account->SetString("Name", mix.user.c_str());
        account->SetString("_Password", kPassword);
        account->SetInt("Leave", 1);
        // A receive limit above the mailboxes (100 MiB at most), so each is
        // taken whole.
        GetSystemMailSettings()->SetInt("ReceiveLimit", 200 * 1024);
        GetPersonalMailSettings();
        GetMyFolderMap();
        system->Commit();
        system->Close();
        system.reset();
        ResetGeneralObjects();
        std::error_code ec;
        fs::copy(TreeDir(), PristineDir(), fs::copy_options::recursive, ec);
        if (ec) {
            error = "the data tree could not be copied";
            return false;
        }
        return true;
    }

    // The data tree as made, before a run of ours.
    bool ResetTree() {
        std::error_code ec;
        fs::remove_all(TreeDir(), ec);
        fs::copy(PristineDir(), TreeDir(), fs::copy_options::recursive, ec);
        return !ec;
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

struct OurRun {
    double seconds = 0;
    double syncSeconds = 0;  // part of seconds: the waits in fsync and fdatasync
    long peakOverBaseKib = 0;
    int ok = 0;
};

// One receive in a child process, from the data tree as made.
OurRun ReceiveOnce(Fixture& fixture, const Mailbox& box, bool tls) {
    OurRun run;
    if (!fixture.ResetTree()) return run;
    int channel[2];
    if (pipe(channel) != 0) return run;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        OurRun result;
        std::unique_ptr<HQorinDataSystem> system;
        fixture.StartRun(system);
        HObject* account = GetMailAccount();
        account->SetInt("MailServerID",
                        static_cast<int32_t>(tls ? fixture.tlsServerID : fixture.plainServerID));
        account->SetString("Name", box.user.c_str());
        // What a request loads before the receive is the base.
        GetPersonalMailSettings();
        GetMyFolderMap();
        static_cast<HSQLiteDatabase*>(system->GetDatabase("Personal"))->SetCommitMark(2);
        heap_count::Start();
        const long long syncStart = syncWaitNs.load();
        const auto start = Clock::now();
        try {
            ReceiveMails(false);
            result.ok = 1;
        } catch (...) {
            result.ok = 0;
        }
        result.seconds = Seconds(start);
        result.syncSeconds = static_cast<double>(syncWaitNs.load() - syncStart) * 1e-9;
        result.peakOverBaseKib = static_cast<long>(heap_count::Stop() / 1024);
        const ssize_t written = write(channel[1], &result, sizeof result);
        _exit(written == sizeof result ? 0 : 1);
    }
    close(channel[1]);
    if (child > 0 && read(channel[0], &run, sizeof run) != sizeof run) run = OurRun();
    close(channel[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    // Every message stored, each file as long as the message on the wire.
    std::vector<uintmax_t> stored = FileSizes(fixture.MailFileDir());
    if (run.ok != 0 && stored != box.wireSizes) run.ok = 0;
    return run;
}

double PeerOnce(Fixture& fixture, const Mailbox& box, bool tls) {
    const std::string out = fixture.root + "/peer-out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    const std::string command = "python3 '" + fixture.root + "/peer.py' " +
                                std::to_string(tls ? fixture.tlsPort : fixture.port) + " " +
                                (tls ? "1" : "0") + " '" + fixture.ca.caFile() + "' " + box.user + " " +
                                kPassword + " '" + out + "'";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return -1;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    if (pclose(p) != 0 || !got) return -1;
    if (FileSizes(out) != box.wireSizes) return -1;
    return std::atof(line);
}

void BM_ReceiveMails(benchmark::State& state, bool tls) {
    Fixture& fixture = TheFixture();
    if (!fixture.ok) {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    static bool warmed[2] = {false, false};
    if (!warmed[tls ? 1 : 0]) {
        PeerOnce(fixture, fixture.mix, tls);
        ReceiveOnce(fixture, fixture.mix, tls);
        warmed[tls ? 1 : 0] = true;
    }
    bench_pairs::Pairs pairs;  // ours without its waits in fsync
    bench_pairs::Pairs wall;
    std::vector<double> syncs;
    long peak = 0;
    int round = 0;
    for (auto _ : state) {
        const bench_pairs::OneProcessor pin;
        double peerSeconds = 0;
        OurRun run;
        if (round++ % 2 == 0) {
            peerSeconds = PeerOnce(fixture, fixture.mix, tls);
            run = ReceiveOnce(fixture, fixture.mix, tls);
        } else {
            run = ReceiveOnce(fixture, fixture.mix, tls);
            peerSeconds = PeerOnce(fixture, fixture.mix, tls);
        }
        if (peerSeconds < 0 || run.ok == 0) {
            state.SkipWithError(peerSeconds < 0 ? "the poplib fetch failed" : "the receive failed");
            return;
        }
        pairs.Add(run.seconds - run.syncSeconds, peerSeconds);
        wall.Add(run.seconds, peerSeconds);
        syncs.push_back(run.syncSeconds);
        peak = std::max(peak, run.peakOverBaseKib);
        state.SetIterationTime(run.seconds);
    }
    state.counters["poplib_ms"] = pairs.Peer() * 1000;
    state.counters["sync_ms"] = bench_pairs::Median(syncs) * 1000;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["wall_ratio"] = wall.Ratio();
    state.counters["peak_kib"] = static_cast<double>(peak);
}

void BM_ReceivePeakMemory(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    if (!fixture.ok) {
        state.SkipWithError(fixture.error.c_str());
        return;
    }
    if (!MAIL_RECEIVE_BENCH_COUNTS_HEAP) {
        state.SkipWithError("the heap is not counted under a sanitizer's allocator");
        return;
    }
    long smallPeak = 0;
    std::vector<double> largePeaks, hugePeaks;
    // Each receive of the large or huge mailbox; false when it failed.
    auto receive = [&](const Mailbox& box, std::vector<double>& peaks) {
        const OurRun run = ReceiveOnce(fixture, box, false);
        if (run.ok == 0) return false;
        peaks.push_back(static_cast<double>(run.peakOverBaseKib));
        return true;
    };
    for (auto _ : state) {
        const OurRun smallRun = ReceiveOnce(fixture, fixture.small, false);
        const OurRun largeRun = ReceiveOnce(fixture, fixture.large, false);
        if (smallRun.ok == 0 || largeRun.ok == 0) {
            state.SkipWithError("the receive failed");
            return;
        }
        largePeaks.push_back(static_cast<double>(largeRun.peakOverBaseKib));
        bool received = true;
        for (int i = 0; i < kHugeReceives && received; ++i) {
            received = receive(fixture.huge, hugePeaks);
        }
        // The large mailbox's other receives come after the huge ones,
        // which thus meet the process as they always did.
        for (int i = 1; i < kLargeReceives && received; ++i) {
            received = receive(fixture.large, largePeaks);
        }
        if (!received) {
            state.SkipWithError("the receive failed");
            return;
        }
        smallPeak = std::max(smallPeak, smallRun.peakOverBaseKib);
        state.SetIterationTime(largeRun.seconds);
    }
    const double largePeak = bench_pairs::Median(largePeaks);
    const double largeMax = *std::max_element(largePeaks.begin(), largePeaks.end());
    const double hugePeak = bench_pairs::Median(hugePeaks);
    const double hugeMax = *std::max_element(hugePeaks.begin(), hugePeaks.end());
    auto growth = [&](double peak) {
        return (peak - static_cast<double>(smallPeak)) * 1024 / static_cast<double>(kLarge);
    };
    state.counters["peak_small_kib"] = static_cast<double>(smallPeak);
    state.counters["peak_large_kib"] = largePeak;
    state.counters["peak_large_max_kib"] = largeMax;
    state.counters["peak_huge_kib"] = hugePeak;
    state.counters["peak_huge_max_kib"] = hugeMax;
    state.counters["peak_growth_over_message"] = growth(largePeak);
    state.counters["peak_growth_over_message_max"] = growth(largeMax);
    state.counters["peak_over_8m_message"] = hugePeak * 1024 / static_cast<double>(kHuge);
    state.counters["peak_over_8m_message_max"] = hugeMax * 1024 / static_cast<double>(kHuge);
}

BENCHMARK_CAPTURE(BM_ReceiveMails, plain, false)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceiveMails, tls, true)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePeakMemory)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
