// Sessions against the plain work underneath, timed in the same iteration,
// reporting the ratio ours / peer:
//  1. a request's session cycle (the session opened by its cookie, one value
//     read and set, commit, close) against opening, changing, committing and
//     closing the same block-file database directly;
//  2. PurgeSessions over 10,000 live session files against a readdir + lstat
//     loop over the same directory.
// Each also reports its goal (the highest ratio aimed at) as "goal".

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "VESKTools/HFileSystem.h"
#include "odb/HOdbDatabase.h"
#include "odb/HTarget.h"
#include "server/HCookie.h"
#include "server/HServerContext.h"
#include "server/HSession.h"
#include "server/HSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class BenchSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "VIROZIDERIV"; }
};

// A temporary installation root for one benchmark, removed at the end.
class Root {
public:
    Root() {
        char dir[] = "/tmp/qorin_session_bench_XXXXXX";
        if (mkdtemp(dir) != nullptr) m_path = std::string(dir) + "/";
        RootDirectory() = m_path.c_str();
        SetStandardBaseDirectories();
        HSessionStore::Reset();
        SetCleanupDraw([] { return -1; });
    }
    ~Root() {
        SetCleanupDraw(nullptr);
        HSessionStore::Reset();
        HRemoveDirectory(m_path.c_str(), true);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_SessionCycle(benchmark::State& state) {
    Root root;
    BenchSystem system;
    HSession* made = system.CreateSession(false);
    if (made == nullptr) {
        state.SkipWithError("no session");
        return;
    }
    std::string id = made->GetID().GetText();
    made->GetData()->SetInt("n", 0);
    system.Commit();
    system.CloseSession();
    std::string path = std::string(GetSessionDirectory()) + "/" + id;
    setenv("HTTP_COOKIE", ("VIROZIDERIV=" + id).c_str(), 1);

    double ours = 0, floor = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        HObject* data = system.GetSessionData();
        data->SetInt("n", data->GetValue("n").GetInt() + 1);
        system.CommitSession();
        system.CloseSession();
        ours += Seconds(start);

        start = Clock::now();
        {
            HOdbDatabase db(HSession::kGrowthStep, HSession::kPageSize);
            db.Open(path.c_str(), HSession::kOpenMode);
            HTarget* rootObject = db.GetRoot();
            rootObject->SetInt("n", rootObject->GetValue("n").GetInt() + 1);
            db.Commit(0);
            db.Close();
        }
        floor += Seconds(start);
    }
    unsetenv("HTTP_COOKIE");
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["goal"] = 1.2;
}

void BM_PurgeSessions(benchmark::State& state) {
    constexpr int kSessions = 10000;
    Root root;
    std::string directory = GetSessionDirectory();
    HMakeDirectory(directory.c_str(), true);
    for (int i = 0; i < kSessions; ++i) {
        HString id;
        HSessionStore::MakeSessionID(id);
        FILE* f = std::fopen((directory + "/" + id.GetText()).c_str(), "wb");
        if (f != nullptr) std::fclose(f);
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        HSessionStore::Get().PurgeSessions();
        ours += Seconds(start);

        start = Clock::now();
        int regular = 0;
        if (DIR* handle = opendir(directory.c_str())) {
            while (dirent* entry = readdir(handle)) {
                std::string path = directory + "/" + entry->d_name;
                struct stat st;
                if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++regular;
            }
            closedir(handle);
        }
        benchmark::DoNotOptimize(regular);
        peer += Seconds(start);
    }
    state.counters["ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["goal"] = 1.5;
}

}  // namespace

BENCHMARK(BM_SessionCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PurgeSessions)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
