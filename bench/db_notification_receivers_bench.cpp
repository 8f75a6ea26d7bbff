// Receivers of notification conditions over 20,000 users, against a plain
// loop in the same run that reads each user's ID and "Mail" once: the alert
// receivers of 5 conditions listing "All" (CollectUsers, one seen-set kept
// across them) and their mail receivers (CollectNotificationMailAddresses,
// each condition listing 99 users, one sent-set kept across them).
// Ratio = ours / the loop; the seen and sent sets are hash and tree sets,
// so the work grows with the users, not with their square.
// BM_ReceiversGrowth: the same collection over 20,000 users and over 2,000,
// in processor time; growth_ratio about 10 when the work per user does not
// grow with the users. A collection takes a few milliseconds, the one over
// 2,000 users a few tenths of one, and one of each timed a second apart
// swung 4-21 with the machine's load: the two installations live at once,
// each in a child process of its own (they share process-wide state), and
// take turns on one processor in kGrowthRounds rounds: one collection over
// 20,000 users, then kSmallRuns over 2,000. Each repetition makes both
// afresh: installations made once for all repetitions read 8-12 from one
// run to the next, each run keeping the memory layout of its first. Each
// turn begins with one untimed collection of its own (the first reads
// every user from the file), and the larger goes first in every round:
// with the sides taking turns at going first, the side whose turn followed
// its own last one ran some 15 % faster than when it followed the other.
// growth_ratio = the median of the rounds' larger time over the smaller
// runs' mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VESKTools/HPtrList.h"
#include "bench/ChildWork.h"
#include "bench/DBBenchInstallation.h"
#include "bench/PairedRounds.h"
#include "db/HDBNotificationCondition.h"
#include "system/HUsers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kUsers = 20000;
constexpr int kConditions = 5;
// Rounds of BM_ReceiversGrowth, and the collections over the 2,000 users in
// each.
constexpr int kGrowthRounds = 9;
constexpr int kSmallRuns = 10;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Installation : public DBBenchInstallation {
public:
    explicit Installation(int userCount = kUsers)
        : DBBenchInstallation("notification_receivers_bench") {
        // Links the users' list and its registration into the program.
        volatile bool never = false;
        if (never) delete new HUsers(nullptr);
        Restart();  // the new database's entry and file stored first
        HObject* userList = system->GetObject("Users");
        HCollection* users = AsCollection(userList);
        for (int i = 0; i < userCount; ++i) {
            HObject* user = NewObjectOfClass("User", userList);
            users->Add(user);
            user->SetString("Name", ("user" + std::to_string(i)).c_str());
            user->SetString("Mail", ("user" + std::to_string(i) + "@example.jp").c_str());
            if (i < kConditions * 99) ids.push_back(user->GetOID());
        }
        HObject* inner = HDBDatabase::GetInner(did, 0);
        HObject* list = GetOrCreateNotificationConditions(inner);
        for (int c = 0; c < kConditions; ++c) {
            HDBNotificationCondition* condition = NewNotificationCondition(list);
            condition->AddInternalUID(HValue("All"));
            for (int i = 0; i < 99; ++i) condition->AddUID(ids[static_cast<size_t>(c * 99 + i)]);
        }
        Restart();
    }
    std::vector<uint32_t> ids;
};

void BM_ReceiversAgainstPlainLoop(benchmark::State& state) {
    Installation site;
    double ours = 0;
    double loop = 0;
    size_t alerts = 0;
    size_t mails = 0;
    for (auto _ : state) {
        // The loop first: it loads every user, so both sides find them in
        // the cache.
        auto start = Clock::now();
        HCollection* users = AsCollection(site.system->GetObject("Users"));
        uint64_t sum = 0;
        for (HIterator* it = users->GetIterator(); it->HasNext();) {
            HObject* user = it->GetNext();
            sum += user->GetOID() + HString(user->GetValue("Mail").GetText()).GetLength();
        }
        loop = Seconds(start);
        benchmark::DoNotOptimize(sum);

        start = Clock::now();
        HObject* inner = HDBDatabase::GetInner(site.did, 0);
        HCollection* list = AsCollection(GetNotificationConditions(inner));
        std::vector<HDBNotificationCondition*> conditions;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            conditions.push_back(dynamic_cast<HDBNotificationCondition*>(it->GetNext()));
        }
        HDBUserIDSet seen;
        std::set<std::string> sent;
        alerts = 0;
        for (HDBNotificationCondition* condition : conditions) {
            // One mail per condition; the sent-set spans them all.
            HStringList plain;
            HStringList smart;
            std::vector<uint32_t> smartUIDs;
            std::vector<uint32_t> fresh;
            condition->CollectUsers(inner, 0, 0, fresh, seen);
            alerts += fresh.size();
            condition->CollectNotificationMailAddresses(site.system->GetObject("Users"), 0, 0,
                                                        plain, smart, smartUIDs, sent);
        }
        mails = sent.size();
        ours = Seconds(start);
    }
    state.counters["loop_s"] = loop;
    state.counters["ours_s"] = ours;
    state.counters["ratio"] = ours / loop;
    state.counters["alerts"] = static_cast<double>(alerts);
    state.counters["mails"] = static_cast<double>(mails);
}
BENCHMARK(BM_ReceiversAgainstPlainLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

using bench_pairs::CpuSeconds;

// Processor time of `runs` collections of the alert and mail receivers of
// every condition.
double CollectCpuSeconds(Installation& site, int runs) {
    const double start = CpuSeconds();
    for (int run = 0; run < runs; ++run) {
        HObject* inner = HDBDatabase::GetInner(site.did, 0);
        HCollection* list = AsCollection(GetNotificationConditions(inner));
        HDBUserIDSet seen;
        std::set<std::string> sent;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            auto* condition = dynamic_cast<HDBNotificationCondition*>(it->GetNext());
            HStringList plain;
            HStringList smart;
            std::vector<uint32_t> smartUIDs;
            std::vector<uint32_t> fresh;
            condition->CollectUsers(inner, 0, 0, fresh, seen);
            condition->CollectNotificationMailAddresses(site.system->GetObject("Users"), 0, 0,
                                                        plain, smart, smartUIDs, sent);
        }
    }
    return CpuSeconds() - start;
}

// Installations of `users` users in a child process: step 0 makes a fresh
// one in place of the last, a step n > 0 collects there once untimed, then
// n times, and answers the processor time of those.
bench_pairs::ChildWork<double> InstallationProcess(int users) {
    return bench_pairs::ChildWork<double>([users]() -> bench_pairs::ChildWork<double>::Step {
        auto site = std::make_shared<std::unique_ptr<Installation>>();
        return [users, site](int32_t runs) {
            if (runs == 0) {
                // The last one goes first: they share process-wide state.
                site->reset();
                *site = std::make_unique<Installation>(users);
                return 0.0;
            }
            CollectCpuSeconds(**site, 1);
            return CollectCpuSeconds(**site, runs);
        };
    });
}

void BM_ReceiversGrowth(benchmark::State& state) {
    static bench_pairs::ChildWork<double> larger = InstallationProcess(kUsers);
    static bench_pairs::ChildWork<double> smaller = InstallationProcess(kUsers / 10);
    std::vector<double> ratios, larges, smalls;
    for (auto _ : state) {
        double made = 0;
        bool ok = larger.Start(0) && smaller.Start(0);
        ok = larger.Finish(made) && smaller.Finish(made) && ok;
        const int processor = bench_pairs::OneProcessor::CurrentProcessor();
        ratios.clear();
        larges.clear();
        smalls.clear();
        for (int round = 0; ok && round < kGrowthRounds; ++round) {
            double large = 0, small = 0;
            ok = larger.Run(1, large, processor) && smaller.Run(kSmallRuns, small, processor) &&
                 small > 0;
            larges.push_back(large);
            smalls.push_back(small / kSmallRuns);
            ratios.push_back(ok ? large * kSmallRuns / small : 0);
        }
        if (!ok) {
            state.SkipWithError("an installation's process ended");
            return;
        }
    }
    state.counters["large_ms"] = bench_pairs::Median(larges) * 1000;
    state.counters["small_ms"] = bench_pairs::Median(smalls) * 1000;
    state.counters["growth_ratio"] = bench_pairs::Median(ratios);
}
BENCHMARK(BM_ReceiversGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
