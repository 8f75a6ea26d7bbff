// Per-database defaults in a temporary database: the one-time move of the
// five values from the inner object (checked in the stored rows read with
// Python's sqlite3), entry names, the entry that applies to the current
// user (own, group, "User", "Guest", a stale map), and the user-level
// getters that hide views, form views and queries that are gone or closed.

#include <gtest/gtest.h>

#include <string>

#include "DBSettingsSupport.h"
#include "db/HDBDefault.h"
#include "odb/HMap.h"

using namespace db_test;

namespace {

class DefaultTest : public DBSettingsFixture {
protected:
    // The first call makes the defaults object and moves the old values out of the inner object,
    // so a test that wants values moved must set them on Inner() before it.
    HDBDefault* Defaults() { return GetOrCreateDBDefault(did_); }
    // Makes the entry if it does not exist yet. Tests that need a missing entry must therefore not
    // look for it with this helper.
    HObject* Entry(const char* name) { return GetOrCreateDBDefaultEntry(Defaults(), HValue(name)); }
    uint32_t GroupID(const char* name) {
        HCollection* groups = Collection(system_->GetObject("Groups"));
        for (HIterator* it = groups->GetIterator(); it->HasNext();) {
            HObject* group = it->GetNext();
            if (std::string(group->GetValue("Name").GetText()) == name) return group->GetOID();
        }
        ADD_FAILURE() << "no group " << name;
        return 0;
    }
    // Tests write a different "Who" text on each entry, so the text returned tells which entry was
    // chosen for the current user.
    std::string Applying() {
        HObject* entry = GetDBDefaultEntryForCurrentUser(did_);
        return std::string(entry->GetValue("Who").GetText());
    }
};

TEST_F(DefaultTest, FirstCreationMovesTheFiveValuesOnceAndASecondChangesNothing) {
    HObject* inner = Inner();
    inner->SetString("SID", "CTime");
    // Rev is stored as the text "1" here and is expected as the integer 1 after the move, while
    // SID stays a text.
    inner->SetString("Rev", "1");
    inner->SetDWord("VID", 5);
    inner->SetDWord("FVID", 6);
    inner->SetDWord("QID", 7);
    // The ID is noted before the commit, so the row can be looked up later without using the old
    // object pointer.
    const uint32_t innerID = inner->GetOID();
    CommitRun();

    const uint32_t defaultsID = Defaults()->GetOID();
    const std::string innerRow = StoredObject(innerID);
    for (const char* name : {"SID", "Rev", "VID", "FVID", "QID"}) {
        // The blank after the name keeps a longer property name with the same beginning from
        // matching.
        EXPECT_EQ(std::string::npos, innerRow.find(std::string("property ") + name + " "))
            << innerRow;
    }
    EXPECT_TRUE(Has(innerRow, "object Default " + std::to_string(defaultsID))) << innerRow;
    const std::string moved = StoredObject(defaultsID);
    for (const char* line : {"property SID string CTime", "property Rev int 1",
                             "property VID int 5", "property FVID int 6", "property QID int 7"}) {
        EXPECT_TRUE(Has(moved, line)) << moved;
    }

    // Compares a dump of the stored rows before and after, so a second creation that rewrote
    // anything would show, even with the same ID.
    const std::string before = StoredRows();
    EXPECT_EQ(defaultsID, Defaults()->GetOID());
    EXPECT_EQ(before, StoredRows());
    EXPECT_EQ(7u, GetDefaultQID(GetDBDefault(did_), HValue()));
}

TEST_F(DefaultTest, EntryNames) {
    // "User" and "Guest" match without case, and a name made of digits becomes a numeric key of
    // the map. The rest gives 101, including 99999999999, which is above 4294967295, the largest
    // 32-bit ID.
    struct Case {
        const char* name;
        const char* addressed;  // the child made, "map" for a map entry, null: 101
    } cases[] = {{"User", "User"}, {"guest", "Guest"}, {"GUEST", "Guest"}, {"12", "map"},
                 {"12a", nullptr}, {"", nullptr}, {"Users", nullptr}, {"99999999999", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.addressed == nullptr) {
            try {
                Entry(c.name);
                ADD_FAILURE() << "no exception";
            } catch (const HServerException& e) {
                EXPECT_EQ(101, e.GetCode());
            }
            continue;
        }
        HObject* entry = Entry(c.name);
        if (std::string(c.addressed) == "map") {
            HValue key;
            key.SetDWord(12);
            // HTarget::GetObject is named explicitly to reach the stored children. The class's own
            // GetObject also takes an entry's number, as the next check shows.
            EXPECT_EQ(entry, Map(Defaults()->HTarget::GetObject("Map"))->Lookup(key));
            EXPECT_EQ(entry, Defaults()->GetObject("12"));
        } else {
            EXPECT_EQ(entry, Defaults()->HTarget::GetObject(c.addressed));
        }
    }
    // The same entry again, not a second one.
    EXPECT_EQ(Entry("12"), Entry("12"));
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, Defaults()->GetValue("MTime").GetType());
}

TEST_F(DefaultTest, SettersWriteTheEntryOrTheWholeDatabase) {
    HDBDefault* defaults = Defaults();
    // No entry 12: the choice becomes the database-wide value.
    SetDefaultVID(defaults, HValue("12"), 40);
    EXPECT_EQ(40u, defaults->GetValue("VID").GetDWord());
    EXPECT_EQ(40u, GetDefaultVID(defaults, HValue("12")));

    HObject* twelve = Entry("12");
    // The values after the entry name are SID, Rev, VID, FVID and QID. With entry 12 present they
    // go there, and the database-wide VID stays 40.
    SetDBDefaultValues(defaults, HValue("12"), HValue(3), 1, 41, 42, 43);
    EXPECT_EQ(3, twelve->GetValue("SID").GetInt()) << "a field ID stays an integer";
    EXPECT_EQ(41u, GetDefaultVID(defaults, HValue("12")));
    // The integer 12 and the text "12" address the same entry.
    EXPECT_EQ(42u, GetDefaultFVID(defaults, HValue(12)));
    EXPECT_EQ(43u, GetDefaultQID(defaults, HValue("12")));
    EXPECT_EQ(1, GetDefaultRev(defaults, HValue("12")));
    EXPECT_EQ(40u, GetDefaultVID(defaults, HValue())) << "the database-wide value stays";

    SetDefaultSID(defaults, HValue("Guest"), HValue("MTime"));
    EXPECT_EQ("MTime", std::string(defaults->GetValue("SID").GetText()))
        << "no Guest entry: the defaults object";

    HObject* guest = Entry("Guest");
    SetDefaultQID(defaults, HValue("GUEST"), 9);
    EXPECT_EQ(9u, guest->GetValue("QID").GetDWord()) << "entry names without case";
    // An empty name asks for the database-wide value. The 9 went to the Guest entry, so 0, meaning
    // no choice, is still the answer here.
    EXPECT_EQ(0u, GetDefaultQID(defaults, HValue()));
    RemoveDBDefaultEntry(defaults, HValue("guest"));
    EXPECT_EQ(nullptr, defaults->HTarget::GetObject("Guest"));

    RemoveDBDefaultEntry(defaults, HValue("12"));
    // With its entry gone, 12 gets the database-wide 40 again and not the 41 that was stored in
    // the entry.
    EXPECT_EQ(40u, GetDefaultVID(defaults, HValue("12")));
    Entry("User");
    Entry("Guest");
    ResetDBDefault(defaults);
    for (const char* name : {"User", "Guest", "Map"}) {
        EXPECT_EQ(nullptr, defaults->HTarget::GetObject(name)) << name;
    }
}

TEST_F(DefaultTest, TheEntryThatAppliesToTheCurrentUser) {
    EXPECT_EQ(Inner(), GetDBDefaultEntryForCurrentUser(did_)) << "no defaults object yet";
    Inner()->SetDWord("VID", 8);
    HDBDefault* defaults = Defaults();
    defaults->SetString("Who", "defaults");

    SignIn(0);  // Taro, member of "Sales"
    EXPECT_EQ("defaults", Applying()) << "no entry at all";
    SignOut();
    EXPECT_EQ("defaults", Applying());

    // From here the expected order shows: a user's own entry comes before a group's, a group's
    // before "User", and "User" before the defaults object. Without a sign-in "Guest" applies.
    Entry("User")->SetString("Who", "user");
    Entry("Guest")->SetString("Who", "guest");
    Entry(std::to_string(GroupID("Sales")).c_str())->SetString("Who", "sales");
    // An entry for a group that neither user gets a result from; "empty" as an answer would mean
    // membership was not checked.
    Entry(std::to_string(GroupID("Empty")).c_str())->SetString("Who", "empty");
    EXPECT_EQ("guest", Applying());
    SignIn(1);  // Hanako: no group entry
    EXPECT_EQ("user", Applying());
    SignIn(0);
    EXPECT_EQ("sales", Applying());
    Entry(std::to_string(UserID(0)).c_str())->SetString("Who", "taro");
    EXPECT_EQ("taro", Applying());

    // Another installation's data was taken over after the last change:
    // the map names strangers.
    const int32_t now = system_->GetRequestTime();
    // The take-over lies 10 seconds back and the last change 100, so the map is older than the
    // take-over and its IDs no longer count. Taro then falls back from "taro" to "user".
    DBRoot()->SetTimeStamp("ConnectTime", now - 10);
    Defaults()->SetTimeStamp("MTime", now - 100);
    EXPECT_TRUE(Defaults()->GetValue("IsUserValid").IsEmpty());
    EXPECT_EQ("user", Applying());
    EXPECT_NE(nullptr, Defaults()->HTarget::GetObject("Map")) << "reads leave it";
    SetDBDefaultValues(Defaults(), HValue("User"), HValue(), 0, 0, 0, 0);
    EXPECT_EQ(nullptr, Defaults()->HTarget::GetObject("Map")) << "the next change deletes it";
    // The change set MTime to the present request, which is later than the take-over 10 seconds
    // before it, so user IDs are valid again.
    EXPECT_EQ(1, Defaults()->GetValue("isuservalid").GetInt()) << "stamped after the take-over";
}

TEST_F(DefaultTest, UserLevelGettersHideWhatIsGoneOrClosed) {
    HanakoAdministers();
    const uint32_t open = MakeView(15);
    const uint32_t closed = MakeView(1);
    const uint32_t unlisted = MakeView(-1);
    const uint32_t form = MakeFormView(-1);
    const uint32_t query = MakeQuery(-1);
    HDBDefault* defaults = Defaults();
    // Signs in Taro, who is not the administrator set up above, so that the closed view is really
    // hidden from him.
    SignIn(0);
    struct Case {
        uint32_t vid;
        uint32_t expected;
    } cases[] = {{open, open}, {closed, 0}, {unlisted, unlisted}, {999, 0}, {0, 0}};
    for (const Case& c : cases) {
        // The empty name stores the value database-wide. Taro has no entry in this test, so his
        // getter reads exactly this value.
        SetDefaultVID(defaults, HValue(), c.vid);
        EXPECT_EQ(c.expected, GetUserDefaultVID(did_)) << c.vid;
    }
    SetDBDefaultValues(defaults, HValue(), HValue("RNumber"), 1, open, form, query);
    EXPECT_EQ(form, GetUserDefaultFVID(did_));
    EXPECT_EQ(query, GetUserDefaultQID(did_));
    EXPECT_EQ("RNumber", std::string(GetUserDefaultSID(did_).GetText()));
    EXPECT_EQ(1, GetUserDefaultRev(did_));
    // The stored defaults are not touched here. The getters look for the view, form view and query
    // at each call and answer 0 once they are gone.
    RemoveMember("Views", open);
    RemoveMember("FormViews", form);
    RemoveMember("Queries", query);
    EXPECT_EQ(0u, GetUserDefaultVID(did_));
    EXPECT_EQ(0u, GetUserDefaultFVID(did_));
    EXPECT_EQ(0u, GetUserDefaultQID(did_));
}

}  // namespace
