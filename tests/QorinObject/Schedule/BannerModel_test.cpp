// Random additions, moves and removals of banners against a model of the
// ranges; at checkpoints the stored tree is read back from the SQLite file by
// an independent decoder that compares it with the model.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "QorinObject/Schedule/HBannerMap.h"
#include "QorinObject/Schedule/ScheduleCalendarSupport.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/StoredTreeSupport.h"
#include "system/HArgs.h"

namespace {

// Applies 2000 random additions, moves and removals to an HBannerMap and mirrors each accepted one
// in a std::map from object ID to an inclusive day range. The model predicts the answer of each
// call, so a wrong acceptance or refusal stops the test at that operation. At checkpoints the
// model goes to a text file, the store is committed and closed, and a Python script compares the
// two files. The store is then reopened and the map fetched again from the root before the changes
// go on.
class BannerModelTest : public SQLiteStoreTest {};

TEST_F(BannerModelTest, RandomChangesMatchTheModel) {
    REQUIRE_COMPONENT(!SourceDir().empty() && test_components::PythonHas("sqlite3"),
                      "python3 with sqlite3");
    auto* map = AddChild<HBannerMap>("BannerMap", "Holidays");
    std::map<uint32_t, std::pair<HDate, HDate>> model;
    // The fixed seed repeats the same run with a given standard library; the distribution's
    // algorithm is left to the implementation, so another library may give other operations.
    std::mt19937 rng(63);
    auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    // Yields days from 1 January 2013 to 2 December 2014, 700 steps later.
    auto randomDay = [&] {
        HDate d(2013, 1, 1);
        for (int32_t n = pick(0, 700); n > 0; --n) d.NextDay();
        return d;
    };
    // Both ends of a range count as covered. The skip ID leaves out a banner that is being moved,
    // so its old days do not block its new ones.
    auto covered = [&](const HDate& d, uint32_t skip) {
        for (const auto& [oid, range] : model) {
            if (oid != skip && range.first.Compare(d) <= 0 && range.second.Compare(d) >= 0) {
                return true;
            }
        }
        return false;
    };
    // Takes the first day by value, because the loop advances it. A range of 5 to 8 May against a
    // stored 8 to 10 May fails on the 8th.
    auto free = [&](HDate from, const HDate& to, uint32_t skip) {
        for (; from.Compare(to) <= 0; from.NextDay()) {
            if (covered(from, skip)) return false;
        }
        return true;
    };
    const std::string checker =
        "python3 '" + SourceDir() + "/tests/QorinObject/Schedule/banner_tree_check.py' '";
    const std::string modelFile = m_dir + "/model.txt";
    for (int32_t op = 1; op <= 2000; ++op) {
        // An empty model forces an addition, since a move or removal needs an existing entry to
        // pick.
        const int32_t what = model.empty() ? 0 : pick(0, 2);
        HDate start = randomDay(), end = start;
        for (int32_t n = pick(0, 6); n > 0; --n) end.NextDay();
        HArgs args;
        args.Add(DateValue(start));
        args.Add(DateValue(end));
        if (what == 0) {
            auto* object = static_cast<HTarget*>(db.CreateObject("Object"));
            const bool fits = free(start, end, 0);
            // The return value and the exception code land in one variable, so a single assertion
            // covers both success (1) and refusal (10412).
            int32_t result = -1;
            try {
                result = map->AddBanner(&args, object);
            } catch (const HServerException& e) {
                result = e.GetCode();
            }
            ASSERT_EQ(result, fits ? 1 : 10412) << op;
            if (fits) model[object->GetOID()] = {start, end};
        } else {
            auto it = model.begin();
            std::advance(it, pick(0, static_cast<int32_t>(model.size()) - 1));
            const uint32_t oid = it->first;
            // Banners are addressed by a day they cover, not just their first. For 3 to 5 May, six
            // steps stop at 5 May.
            HDate inside = it->second.first;
            for (int32_t n = pick(0, 6); n > 0 && inside.Compare(it->second.second) < 0; --n) {
                inside.NextDay();
            }
            if (what == 1) {
                const bool fits = free(start, end, oid);
                int32_t result = -1;
                try {
                    result = map->MoveBanner(inside, oid, &args);
                } catch (const HServerException& e) {
                    result = e.GetCode();
                }
                ASSERT_EQ(result, fits ? 1 : 10412) << op;
                if (fits) it->second = {start, end};
            } else {
                ASSERT_EQ(map->RemoveEntry(DateValue(inside), oid), 1) << op;
                model.erase(it);
            }
        }
        ASSERT_EQ(map->GetCount(), static_cast<int32_t>(model.size()));
        // Operation 2000 is itself a checkpoint, so the final state is checked too.
        if (op % 400 != 0) continue;
        FILE* out = std::fopen(modelFile.c_str(), "w");
        ASSERT_NE(out, nullptr);
        for (const auto& [oid, r] : model) {
            std::fprintf(out, "%u %d %d %d %d %d %d\n", oid, r.first.year, r.first.month,
                         r.first.day, r.second.year, r.second.month, r.second.day);
        }
        std::fclose(out);
        ASSERT_EQ(db.Commit(0), 1);
        const uint32_t root = map->GetRootOID();
        ASSERT_EQ(db.Close(), 1);
        // Closes the quote left open at the end of the checker string.
        EXPECT_EQ(RunCommand(checker + m_path + "' " + std::to_string(root) + " '" + modelFile +
                             "'"),
                  "ok " + std::to_string(model.size()))
            << op;
        ASSERT_EQ(db.Open(m_path.c_str(), HDatabase::kReadWrite), 1);
        map = dynamic_cast<HBannerMap*>(db.GetRoot()->GetObject("Holidays"));
        ASSERT_NE(map, nullptr);
    }
    std::remove(modelFile.c_str());
}

}  // namespace
