// Schedule alerts against their plain peer, in the same run:
//   BM_NotifyEventChange: the change alerts of an event with 500 members
//     (500 alert files queued and committed, the members' notice entries
//     written) over an in-memory Calendar database; the peer writes the
//     same 500 files (the same names and bytes) with a plain loop of
//     open / write / fsync / close / rename in C++. Both sides time their
//     writes with their syncs, in wall time (the syncs are the work). The
//     two take turns in kRounds rounds, the peer first in every other one:
//     a sync's cost follows whatever else writes to the disk, and the sum
//     of five runs of each, ours always first, read 0.65 in one process and
//     1.15 in the next. ratio = median of the rounds' ours / peer (aim:
//     within 1.5).
//   BM_RecordFollowModify: one follow notice for a user who holds 10^4
//     follow items; reported only (us_per_call).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchIDs.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HScheduleAlerts.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HFileSystem.h"
#include "bench/PairedRounds.h"
#include "odb/HCollection.h"
#include "odb/HValues.h"
#include "server/HGeneralSystem.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "tests/odb/HMemoryDatabase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMembers = 500;
constexpr int kFollowItems = 10000;
// Rounds of the change alerts, ours and the peer in turns.
constexpr int kRounds = 9;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Users, facilities and the Calendar root over one in-memory database; each
// user's "Personal" object lives in the same database.
class BenchSystem : public HGeneralSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "SCHEDULEALERTBENCH"; }
    HObject* GetObject(const char* name) override {
        if (name == nullptr) return nullptr;
        if (HStrCmpNoCase(name, "Users") == 0) return &users;
        if (HStrCmpNoCase(name, "Groups") == 0) return &groups;
        if (HStrCmpNoCase(name, "Facilities") == 0) return &facilities;
        if (HStrCmpNoCase(name, "Calendar") == 0) return calendar;
        if (HStrCmpNoCase(name, "Personal") == 0) {
            HTarget* user = GetLoginUser();
            auto found = user == nullptr ? personal.end() : personal.find(user->GetOID());
            return found == personal.end() ? nullptr : found->second;
        }
        return nullptr;
    }
    bool IsAdministrator() override { return false; }
    void CloseSession() override {}
    void PurgeTempFiles() override {}
    IDs users, groups, facilities;
    HObject* calendar = nullptr;
    std::map<uint32_t, HObject*> personal;
};

// 2031-06-01 10:00 local time; the events lie ahead of it.
const int32_t kToday = HDateTime(2031, 6, 1, 10, 0, 0).GetTimeT();

struct Site {
    std::string root;
    std::string path = "mem:schedule_alerts_bench";
    HMemoryDatabase db;
    std::unique_ptr<BenchSystem> system;
    std::vector<HTarget*> people;

    explicit Site(int users) {
        std::string pattern = "/tmp/schedule_alerts_bench_XXXXXX";
        root = mkdtemp(pattern.data());
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = (root + "/").c_str();
        HMemoryDatabase::Stores().erase(path);
        db.Create(path.c_str(), HDatabase::kReadWrite);
        system = std::make_unique<BenchSystem>();
        system->calendar = db.GetRoot();
        for (int i = 0; i < users; ++i) {
            auto* user = static_cast<HTarget*>(db.CreateObject("Object"));
            user->Attach();
            people.push_back(user);
            system->users.ids.push_back(user->GetOID());
            auto* personal = static_cast<HTarget*>(db.CreateObject("Object"));
            personal->Attach();
            system->personal[user->GetOID()] = personal;
        }
        std::sort(system->users.ids.begin(), system->users.ids.end());
        RegisterScheduleAlerts();
        HSetCurrentTime(kToday);
        system->SetLoginUser(people[0]);
        GetAlertManager().Reset();
    }
    ~Site() {
        GetAlertManager().Reset();
        HSetCurrentTime(0);
        system.reset();
        db.Close();
        HMemoryDatabase::Stores().erase(path);
        ResetGeneralObjects();
        HServerContext::Instance().Reset();
        fs::remove_all(root);
    }

    std::vector<uint32_t> Members(int count) const {
        std::vector<uint32_t> ids;
        for (int i = 0; i < count; ++i) ids.push_back(people[static_cast<size_t>(i)]->GetOID());
        return ids;
    }
    uint32_t Event(const HDate& day, const std::vector<uint32_t>& members) {
        const uint32_t oid = AddSpotEvent(
            HDateTime(day, HTime(10, 0, 0)), HDateTime(day, HTime(11, 0, 0)), "Meeting", "room", "",
            false, members.data(), static_cast<int32_t>(members.size()), nullptr, 0, nullptr, 0);
        GetAlertManager().Reset();
        return oid;
    }
};

// Every regular file under dir: path relative to dir, bytes.
std::vector<std::pair<std::string, std::string>> ReadTree(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(fs::relative(entry.path(), dir).string(),
                           std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

// The plain peer: each file written under a temporary name, flushed,
// closed and renamed over its name, directories made as needed.
double PlainWrites(const std::string& dir,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    const auto start = Clock::now();
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        const std::string parent = path.substr(0, path.rfind('/'));
        mkdir(parent.c_str(), 0755);  // the notify directory exists; the user's is made here
        const std::string temporary = parent + "/.tmp";
        const int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) std::abort();
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
        fsync(fd);
        close(fd);
        if (rename(temporary.c_str(), path.c_str()) != 0) std::abort();
    }
    return Seconds(start);
}

void BM_NotifyEventChange(benchmark::State& state) {
    Site site(kMembers);
    const HDate day(2031, 6, 3);
    const std::vector<uint32_t> members = site.Members(kMembers);
    const uint32_t oid = site.Event(day, members);
    HValues keys(nullptr);
    HValue start, end;
    start.SetDateTime(HDateTime(day, HTime(10, 0, 0)));
    end.SetDateTime(HDateTime(day, HTime(11, 0, 0)));
    keys.Add(start);
    keys.Add(end);
    const std::string notify = site.root + "/vesk5/data/notify";
    const std::string peerRoot = site.root + "/peer";
    bool failed = false;
    auto oursRound = [&] {
        fs::remove_all(notify);
        const auto begin = Clock::now();
        if (NotifyEventChange(GetSharedCalendarMap(), oid, &keys, members.data(), kMembers,
                              false) != 1) {
            failed = true;
        }
        GetAlertManager().Commit();
        return Seconds(begin);
    };
    // The peer writes what our first (untimed) run wrote.
    oursRound();
    if (failed || !fs::is_directory(notify)) {
        state.SkipWithError("the event's alert files were not written");
        return;
    }
    const auto files = ReadTree(notify);
    auto peerRound = [&] {
        fs::remove_all(peerRoot);
        fs::create_directories(peerRoot);
        return PlainWrites(peerRoot, files);
    };
    bench_pairs::Pairs pairs;
    for (auto _ : state) {
        pairs = bench_pairs::Alternate(kRounds, oursRound, peerRound);
        state.SetIterationTime(pairs.OursTotal());
    }
    if (failed) state.SkipWithError("the event was not found");
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["ours_ms"] = pairs.Ours() * 1000;
    state.counters["peer_ms"] = pairs.Peer() * 1000;
    state.counters["ratio"] = pairs.Ratio();
    state.counters["goal"] = 1.5;
}

void BM_RecordFollowModify(benchmark::State& state) {
    Site site(1);
    const std::vector<uint32_t> me = site.Members(1);
    FollowNotice notice;
    notice.date = HDate(2031, 6, 1);
    notice.action = "event_modify";
    notice.title = "Meeting";
    std::vector<uint32_t> events;
    for (int i = 0; i < kFollowItems; ++i) {
        events.push_back(site.Event(HDate(2031, 6, 2 + i % 28), me));
        notice.eventID = events.back();
        notice.stamp = kToday;
        RecordFollowEntry(notice);
    }
    int32_t stamp = kToday;
    size_t next = 0;
    double total = 0;
    for (auto _ : state) {
        notice.eventID = events[next];
        next = (next + 997) % events.size();
        notice.stamp = ++stamp;
        const auto begin = Clock::now();
        RecordFollowModify(notice);
        const double took = Seconds(begin);
        total += took;
        state.SetIterationTime(took);
    }
    state.counters["us_per_call"] = total * 1e6 / state.iterations();
}

BENCHMARK(BM_NotifyEventChange)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFollowModify)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
