// Which forum posts a user follows, asked per post as notifications ask it:
// IsForumPostSubscribed for 10,000 posts in 200 boxes (100 group forums,
// 100 categories, 10 of them unlisted) for a user in 20 groups with 25
// group and 25 category subscriptions and 1,000 posts switched off.
//
//   BM_IsForumPostSubscribed: the 10,000 questions with every store in
//     memory (one pass before timing). The floor makes the same decisions
//     in plain C++ from std::unordered_sets built in the timed pass from
//     the same lists (the user's groups, both subscription lists, the
//     listed categories with their groups, the posts switched off).
//     ratio = ours / floor (aim: within 3); followed: posts followed (both
//     sides must agree); first_pass_ms: the untimed first pass, which
//     gathers what the request's later questions reuse.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "PersonalBenchSupport.h"
#include "QorinObject/Message/HForumBoxes.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "VESKTools/HItems.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"

namespace {

using personal_bench::Clock;
using personal_bench::Seconds;

constexpr int kPosts = 10000;
constexpr int kGroups = 100;
constexpr int kCategories = 100;
constexpr int kMemberGroups = 20;
constexpr int kUnlistedCategories = 10;
constexpr int kGroupSubscriptions = 25;
constexpr int kCategorySubscriptions = 25;
constexpr int kSwitchedOff = 1000;
constexpr uint32_t kFirstPost = 1000000;

HCollection* Collection(HObject* o) {
    return o != nullptr ? static_cast<HCollection*>(o->QueryType(HTYPE_COLLECTION)) : nullptr;
}

struct Post {
    uint32_t id, gid, cid;
};

// The plain lists the floor starts from.
struct Lists {
    std::vector<uint32_t> memberOf, subscribedGroups, subscribedCategories, switchedOff;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> listed;  // category, its groups
};

// What the installation made, filled while the base below is built (so a
// base of its own, constructed first).
struct Made {
    std::vector<uint32_t> groups;
    std::vector<uint32_t> categories;
    std::vector<Post> posts;
    Lists lists;
};

struct Installation : Made, personal_bench::Installation {

    Installation()
        : personal_bench::Installation(
              "forum_subscription_bench", {{"forum.odbx", "Forum"}}, {"Forum"},
              [this](HSQLiteDatabase& main, const std::vector<HObject*>& users) {
                  AddGroups(main, users[0]);
              }) {
        AddCategories();
        Subscribe();
        for (const char* name : {"Forum", "Personal"}) {
            if (!system->GetDatabase(name)->Commit(0)) std::abort();
        }
        for (int i = 0; i < kPosts; ++i) {
            const int box = i % (kGroups + kCategories);
            const uint32_t id = kFirstPost + static_cast<uint32_t>(i);
            posts.push_back(box < kGroups ? Post{id, groups[static_cast<size_t>(box)], 0}
                                          : Post{id, 0, categories[static_cast<size_t>(box - kGroups)]});
        }
    }

    // kGroups system groups; the user belongs to the first kMemberGroups.
    void AddGroups(HSQLiteDatabase& main, HObject* user) {
        HObject* set = main.CreateObject("Groups");
        main.SetRootChild(set, "Groups");
        HCollection* mine = Collection(GetOrCreateRelation(user, "Groups", 3, "Users", "Relation"));
        for (int g = 0; g < kGroups; ++g) {
            HObject* group = main.CreateObject("Object");
            Collection(set)->Add(group);
            groups.push_back(group->GetOID());
            if (g < kMemberGroups) {
                Collection(GetOrCreateRelation(group, "Users", 3, "Groups", "Relation"))->Add(user);
                lists.memberOf.push_back(group->GetOID());
            }
        }
        if (mine == nullptr) std::abort();
    }

    // A third of the categories open to all, a third to one of the user's
    // groups, a third to a group he is not in; the last ones unlisted.
    void AddCategories() {
        for (int c = 0; c < kCategories; ++c) {
            HProperties members;
            uint32_t member = 0;
            if (c % 3 == 1) member = groups[static_cast<size_t>(c % kMemberGroups)];
            if (c % 3 == 2) member = groups[static_cast<size_t>(kMemberGroups + c % 50)];
            members.Add("UID")->value.SetText(std::to_string(member).c_str());
            HObject* category = CreateForumCategory(std::string("c").append(std::to_string(c)).c_str(), members);
            categories.push_back(category->GetOID());
            if (c >= kCategories - kUnlistedCategories) {
                Collection(GetForumCategoryList())->RemoveMember(category);
            } else {
                lists.listed.push_back({category->GetOID(), {member}});
            }
        }
    }

    void Subscribe() {
        for (int i = 0; i < kGroupSubscriptions; ++i) {
            const uint32_t gid = groups[static_cast<size_t>(kMemberGroups + 3 * i)];
            SubscribeGroup(HValue(static_cast<int32_t>(gid)));
            lists.subscribedGroups.push_back(gid);
        }
        for (int i = 0; i < kCategorySubscriptions; ++i) {
            const uint32_t cid = categories[static_cast<size_t>(2 + 4 * i)];
            SubscribeCategory(HValue(static_cast<int32_t>(cid)));
            lists.subscribedCategories.push_back(cid);
        }
        for (int i = 0; i < kSwitchedOff; ++i) {
            const uint32_t post = kFirstPost + static_cast<uint32_t>(i * (kPosts / kSwitchedOff) + 3);
            UnsubscribeForumPost(post);
            lists.switchedOff.push_back(post);
        }
    }

    int Ours() const {
        int followed = 0;
        for (const Post& p : posts) followed += IsForumPostSubscribed(p.id, p.gid, p.cid, userID);
        return followed;
    }
};

// The same decisions from sets made once.
int Floor(const Lists& lists, const std::vector<Post>& posts) {
    const std::unordered_set<uint32_t> memberOf(lists.memberOf.begin(), lists.memberOf.end());
    const std::unordered_set<uint32_t> groups(lists.subscribedGroups.begin(),
                                              lists.subscribedGroups.end());
    const std::unordered_set<uint32_t> categories(lists.subscribedCategories.begin(),
                                                  lists.subscribedCategories.end());
    const std::unordered_set<uint32_t> off(lists.switchedOff.begin(), lists.switchedOff.end());
    std::unordered_set<uint32_t> listed, readable;
    for (const auto& [cid, members] : lists.listed) {
        listed.insert(cid);
        for (uint32_t g : members) {
            if (g == 0 || memberOf.count(g) != 0) readable.insert(cid);
        }
    }
    int followed = 0;
    for (const Post& p : posts) {
        if (p.gid != 0) {
            if (memberOf.count(p.gid) == 0 && groups.count(p.gid) == 0) continue;
        } else if (p.cid != 0) {
            if (listed.count(p.cid) != 0 && readable.count(p.cid) == 0 &&
                categories.count(p.cid) == 0) {
                continue;
            }
        }
        if (off.count(p.id) == 0) ++followed;
    }
    return followed;
}

void BM_IsForumPostSubscribed(benchmark::State& state) {
    Installation installation;
    const auto firstBegin = Clock::now();
    const int expected = installation.Ours();
    const double firstPass = Seconds(firstBegin);
    double ours = 0, floor = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        const int followed = installation.Ours();
        const double took = Seconds(begin);
        begin = Clock::now();
        const int floorFollowed = Floor(installation.lists, installation.posts);
        floor += Seconds(begin);
        ours += took;
        if (followed != expected || floorFollowed != expected) {
            state.SkipWithError("the decisions differ");
        }
        state.SetIterationTime(took);
    }
    state.counters["floor_ms"] = floor * 1000 / state.iterations();
    state.counters["ratio"] = floor > 0 ? ours / floor : 0;
    state.counters["followed"] = expected;
    state.counters["first_pass_ms"] = firstPass * 1000;
}

BENCHMARK(BM_IsForumPostSubscribed)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
