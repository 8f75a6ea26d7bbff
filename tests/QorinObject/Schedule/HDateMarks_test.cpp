// Personal date marks on one-off, repeating and banner events, their purge,
// and the walk up an event's split parents.

#include "QorinObject/Schedule/HDateMarks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/ScheduleAccessSupport.h"
#include "QorinObject/Schedule/internal/HScheduleSteps.h"
#include "odb/HCollection.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectPath.h"
#include "odb/HRecord.h"

namespace {

using schedule_test::AccessSystem;

// Stores marks through SetDateMark and checks what GetDateMark and PurgeDateMarks leave behind.
// One-off marks are kept in two places: a record per date, read back by Item, and an object per
// event that holds the last date. Banner marks sit together in one record from GetMarkRecord.
// Reading through Mark can itself move or rewrite a mark, so the order of the calls in a test
// matters. MarkSystem hands out the "Personal" root that SetUp fills with an event.
class MarkSystem : public AccessSystem {
public:
    HObject* GetObject(const char* name) override {
        if (name != nullptr && HStrCmpNoCase(name, "Personal") == 0) return personal;
        return AccessSystem::GetObject(name);
    }
    HObject* personal = nullptr;
};

class DateMarksTest : public MemoryStoreTest {
protected:
    void SetUp() override {
        // The context and general objects are cleared before the base opens the store. The system
        // comes last because its calendar is the root of that store.
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::SetUp();
        system = std::make_unique<MarkSystem>();
        system->calendar = db.GetRoot();
        system->personal = NewEvent();
    }
    void TearDown() override {
        // The system holds a raw pointer to a stored event, so it goes before the store does.
        system.reset();
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        MemoryStoreTest::TearDown();
    }
    // A stored event; with parent, a split child of it.
    HTarget* Event(HTarget* parent = nullptr, int regular = 0, int banner = 0) {
        HTarget* event = NewEvent();
        if (regular) event->SetInt("IsRegular", 1);
        if (banner) event->SetInt("Banner", 1);
        if (parent != nullptr) Link(parent, event);
        return event;
    }
    void Link(HTarget* parent, HTarget* child) {
        // Adding to "SplitEvents" also gives the child its "SplitParent", the relation followed
        // when walking up.
        HObject* set = GetOrCreateRelation(parent, "SplitEvents", 2, "SplitParent", "RelationSet");
        ASSERT_NE(AsCollection(set), nullptr);
        AsCollection(set)->Add(child);
    }
    std::string Mark(const HDate& date, HObject* event, int32_t* answer = nullptr) {
        // The text starts as "junk", so a call that fails to clear it on a miss shows up in the
        // comparison.
        HString out("junk");
        const int32_t got = GetDateMark(date, event, out);
        if (answer != nullptr) *answer = got;
        return out.GetText();
    }
    std::string Item(const HDate& date, uint32_t id) {
        HRecord* record = GetDateMarkRecord(date, false);
        // "-" stands for a missing record or item, which keeps it apart from a mark with empty
        // text.
        return record != nullptr && record->HasItem(id) ? record->GetItem(id).GetText() : "-";
    }
    std::unique_ptr<MarkSystem> system;
};

const HDate kMay3(2026, 5, 3), kMay5(2026, 5, 5);

TEST_F(DateMarksTest, OneOffMarkFollowsItsEventAndEmptyTextRemoves) {
    HTarget* event = Event();
    const uint32_t id = event->GetOID();
    // The two flags are banner and repeating; with both false this is a one-off mark.
    ASSERT_EQ(SetDateMark(kMay3, id, false, false, "A"), 1);
    EXPECT_EQ(Item(kMay3, id), "A");
    int32_t answer = 0;
    EXPECT_EQ(Mark(kMay5, event, &answer), "A");  // the event moved to the 5th
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(Item(kMay3, id), "-");
    EXPECT_EQ(Item(kMay5, id), "A");
    ASSERT_NE(GetEventMarkObject(id, false), nullptr);
    EXPECT_EQ(GetEventMarkObject(id, false)->GetValue("Date").GetDate(), kMay5);

    // Empty text removes both the event's mark object and the item in the date's record.
    ASSERT_EQ(SetDateMark(kMay5, id, false, false, ""), 1);
    EXPECT_EQ(GetEventMarkObject(id, false), nullptr);
    EXPECT_EQ(Item(kMay5, id), "-");
    EXPECT_EQ(Mark(kMay5, event, &answer), "");
    EXPECT_EQ(answer, 0);
}

TEST_F(DateMarksTest, BadArgumentsAre501) {
    // Three refusals: event id 0, a day that February lacks, and an empty date. The code starts at
    // 0, so a call that doesn't throw fails too.
    for (auto [date, id] : {std::pair{kMay3, 0u}, std::pair{HDate(2026, 2, 30), 5u},
                            std::pair{HDate(), 5u}}) {
        int32_t code = 0;
        try {
            SetDateMark(date, id, false, false, "x");
        } catch (const HServerException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, 501);
    }
    HString out("junk");
    EXPECT_EQ(GetDateMark(HDate(), Event(), out), 0);
    EXPECT_STREQ(out.GetText(), "");
}

TEST_F(DateMarksTest, SplitChildrenInheritTheirParentsMarks) {
    HTarget* parent = Event(nullptr, 1);
    HTarget* child = Event(parent, 1);
    HTarget* grandchild = Event(child, 1);
    ASSERT_EQ(SetDateMark(kMay3, parent->GetOID(), false, true, "R"), 1);
    ASSERT_EQ(SetDateMark(kMay5, parent->GetOID(), false, true, "S"), 1);
    // Neither grandchild nor child has an item on the 3rd, so the walk climbs two levels to reach
    // the parent.
    EXPECT_EQ(FindSplitParentIn(grandchild, GetDateMarkRecord(kMay3, false)), parent->GetOID());
    // The repeating child answers the parent's mark and takes it over.
    EXPECT_EQ(Mark(kMay3, child), "R");
    EXPECT_EQ(Item(kMay3, parent->GetOID()), "-");
    EXPECT_EQ(Item(kMay3, child->GetOID()), "R");
    ASSERT_NE(GetEventMarkObject(child->GetOID(), false), nullptr);
    // The parent's item is gone by now, so this second answer comes from the child's own mark.
    EXPECT_EQ(Mark(kMay3, child), "R");
    // A deleted parent noted in "DeletedSplitParents" is found as well.
    HTarget* orphan = Event(nullptr, 1);
    auto* deleted = AsVector(
        GetOrCreateChild(orphan, "DeletedSplitParents", schedule_data::kValueList, "Items"));
    deleted->Add(HValue(static_cast<int32_t>(parent->GetOID())));
    // The parent's mark on the 5th is still there, as the child was asked about the 3rd alone.
    EXPECT_EQ(Mark(kMay5, orphan), "S");
    EXPECT_EQ(Item(kMay5, orphan->GetOID()), "S");
}

TEST_F(DateMarksTest, SplitParentCycleEndsTheWalk) {
    HTarget* a = Event(nullptr, 1);
    HTarget* b = Event(a, 1);
    Link(b, a);  // a hand-made loop: a's parent is b, b's parent is a
    ASSERT_EQ(AsTarget(a->GetRelation("SplitParent")), b);
    ASSERT_EQ(AsTarget(b->GetRelation("SplitParent")), a);
    // A mark of an unrelated id makes the record exist, so the walk really runs but matches
    // neither a nor b. It has to stop by itself and return 0.
    ASSERT_EQ(SetDateMark(kMay3, 999999, false, true, "x"), 1);
    EXPECT_EQ(FindSplitParentIn(a, GetDateMarkRecord(kMay3, false)), 0u);
    EXPECT_EQ(Mark(kMay3, b), "");
}

TEST_F(DateMarksTest, BannerMarkIsRewrittenWithTheAskedDate) {
    HTarget* banner = Event(nullptr, 0, 1);
    const uint32_t id = banner->GetOID();
    ASSERT_EQ(SetDateMark(HDate(2026, 4, 1), id, true, false, "B:c"), 1);
    HRecord* record = AsRecord(GetMarkRecord());
    // The date is written in front without padding and ends at the first colon, so the colon
    // inside "B:c" stays part of the text.
    EXPECT_STREQ(record->GetItem(id).GetText(), "da.2026.4.1:B:c");
    EXPECT_EQ(Mark(HDate(2026, 4, 2), banner), "B:c");
    EXPECT_STREQ(record->GetItem(id).GetText(), "da.2026.4.2:B:c");
    record->SetItem(id, HValue(HString("no colon")));
    int32_t answer = 1;
    EXPECT_EQ(Mark(HDate(2026, 4, 2), banner, &answer), "");
    EXPECT_EQ(answer, 0);
    ASSERT_EQ(SetDateMark(HDate(2026, 4, 2), id, true, false, nullptr), 1);
    EXPECT_EQ(record->HasItem(id), 0);
}

TEST_F(DateMarksTest, PurgeKeepsLaterMarks) {
    HTarget* moved = Event();  // marked on the 3rd, last seen on the 5th
    HTarget* stale = Event();  // marked and seen on the 3rd
    HTarget* regular = Event(nullptr, 1);
    HTarget* oldBanner = Event(nullptr, 0, 1);
    HTarget* newBanner = Event(nullptr, 0, 1);
    ASSERT_EQ(SetDateMark(kMay3, moved->GetOID(), false, false, "m"), 1);
    // Moves the date in the mark object alone; the item stays in the record of the 3rd.
    GetEventMarkObject(moved->GetOID(), false)->SetValue("Date", schedule_steps::DateValue(kMay5));
    ASSERT_EQ(SetDateMark(kMay3, stale->GetOID(), false, false, "s"), 1);
    ASSERT_EQ(SetDateMark(kMay5, regular->GetOID(), false, true, "r"), 1);
    ASSERT_EQ(SetDateMark(HDate(2026, 5, 1), oldBanner->GetOID(), true, false, "o"), 1);
    ASSERT_EQ(SetDateMark(HDate(2026, 5, 9), newBanner->GetOID(), true, false, "n"), 1);
    HTarget* earlier = Event();  // its record lies before the walk's start
    ASSERT_EQ(SetDateMark(HDate(2026, 5, 2), earlier->GetOID(), false, false, "e"), 1);
    ASSERT_EQ(PurgeDateMarks(kMay3), 1);
    EXPECT_EQ(Item(HDate(2026, 5, 2), earlier->GetOID()), "e");
    EXPECT_EQ(Item(kMay3, moved->GetOID()), "m");      // dated after the 3rd
    EXPECT_EQ(Item(kMay3, stale->GetOID()), "-");
    EXPECT_EQ(GetEventMarkObject(stale->GetOID(), false), nullptr);
    EXPECT_EQ(Item(kMay5, regular->GetOID()), "-");    // no entry: dropped
    // The repeating event's item was the one entry on the 5th, so dropping it leaves the record
    // empty.
    EXPECT_EQ(GetDateMarkRecord(kMay5, false), nullptr);  // emptied record removed
    HRecord* banners = AsRecord(GetMarkRecord());
    EXPECT_EQ(banners->HasItem(oldBanner->GetOID()), 0);
    EXPECT_EQ(banners->HasItem(newBanner->GetOID()), 1);
}

}  // namespace
