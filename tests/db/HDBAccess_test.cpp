// Access lists of the database application: the decision table (each source
// alone, groups, guests, stale entries, the command line), validity, the
// setters with their defaults, the conversion of older advanced lists, the
// create rights and the predicates, and the data system's rights command
// answered by these lists.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DBTestSupport.h"
#include "system/HArgs.h"

using namespace db_test;

namespace {

// One day before the request time. Tests that age a list set "ConnectTime" to one hour before the
// request time, so a list stamped kOld (86400 seconds back against 3600) predates the connection
// and its user and group entries no longer count.
constexpr int32_t kOld = settings_test::kRunTime - 86400;

// Each test gets its own database "Rights" and works on lists under its inner object. Most tests
// write a list, choose the caller with As and then ask the list or a predicate; the setter tests
// compare the stored content through Describe instead.
class AccessTest : public DBFixture {
protected:
    // The base SetUp has to come first: it makes the data system and the folder that NewDatabase
    // adds the entry to.
    void SetUp() override {
        DBFixture::SetUp();
        did_ = NewDatabase("Rights");
    }
    // Looked up anew on each call rather than kept in a member, because CommitRun closes the data
    // system and starts another, after which an earlier object pointer must not be used.
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    // A fresh list under the inner with named values and items.
    HDBAccess* List(const std::vector<std::pair<const char*, int32_t>>& values,
                    const std::vector<std::pair<uint32_t, HValue>>& items = {}) {
        // GetOrCreateDBAccessChild hands back an existing child of the same name, so the counter
        // gives each call its own ("L1", "L2", ...) and no table row inherits the grants of the
        // row before.
        const std::string name = "L" + std::to_string(++lists_);
        HDBAccess* list = GetOrCreateDBAccessChild(Inner(), name.c_str());
        // Values are written straight into the list, not through the SetDB...Right functions, so
        // no default such as "All" = 15 slips in; an empty call gives a list that grants nothing.
        for (const auto& [key, bits] : values) list->SetInt(key, bits);
        for (const auto& [id, value] : items) list->SetItem(id, value);
        return list;
    }
    // Signs in user `who` (-1: a guest).
    void As(int who) {
        if (who < 0) {
            SignOut();
        } else {
            SignIn(static_cast<size_t>(who));
        }
    }
    // "All", "User", "Guest", "Creator", "MTime" and the items of a list.
    static std::string Describe(HDBBaseAccess* list) {
        // The result is one string with a space after each part, for example "All=15 User=1 ", so
        // expected texts need the trailing space too. The change time is not part of it; tests
        // that depend on it read "MTime" themselves.
        std::string out;
        for (const char* name : {"All", "User", "Guest", "Creator"}) {
            // The qualified call reads the stored value and bypasses the list's own GetValue,
            // which also answers computed names such as "DenyFull" or "Count".
            const HValue& value = list->HRecord::GetValue(name);
            // A missing value is left out while a stored 0 prints as "User=0", so the expected
            // texts can tell a removed grant from a grant of nothing.
            if (!value.IsEmpty()) out += std::string(name) + "=" + value.GetText() + " ";
        }
        // Entries are printed in list order without sorting, which makes their order part of every
        // comparison. GetNext moves the position on, so the loop has no step of its own.
        for (HPosition p = list->GetItems().GetHeadPosition(); p != nullptr;) {
            const HValueItem* item = list->GetItems().GetNext(p);
            out += std::to_string(item->id) + ":" + item->value.GetText() + " ";
        }
        return out;
    }
    // The indexes follow the order in which DBFixture::SetUp fills userSpecs and groupNames;
    // changing that order there changes whom these names stand for.
    uint32_t Taro() { return userIDs[0]; }
    uint32_t Hanako() { return userIDs[1]; }
    uint32_t Sales() { return groupIDs[0]; }
    uint32_t Empty() { return groupIDs[1]; }

    uint32_t did_ = 0;
    int lists_ = 0;
};

// The rule under test: a request is granted only when one single source (All, User or Guest, an
// own entry, a group's entry) covers all requested bits. Grants of different sources are not
// combined.
TEST_F(AccessTest, EachSourceDecidesAlone) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int32_t>> values;
        std::vector<std::pair<int, int32_t>> items;  // -1: Sales, -2: Empty, else a user
        // Here -1 means a guest, unlike in items, where -1 stands for the group "Sales".
        int who;
        // All bits are asked for in one call. With "All" 1 and "User" 2, asking for 3 is denied
        // although 1 | 2 would be 3, while asking for 1 or for 2 alone is granted.
        int32_t bits;
        int32_t denied;
    };
    const Case cases[] = {
        {"All 1 + User 2 never add up", {{"All", 1}, {"User", 2}}, {}, 0, 3, 1},
        {"All covers 1", {{"All", 1}, {"User", 2}}, {}, 0, 1, 0},
        {"User covers 2", {{"All", 1}, {"User", 2}}, {}, 0, 2, 0},
        {"guest by Guest", {{"Guest", 15}}, {}, -1, 15, 0},
        {"Guest never counts for a user", {{"Guest", 15}, {"User", 0}}, {}, 0, 1, 1},
        {"User never counts for a guest", {{"User", 15}}, {}, -1, 1, 1},
        {"own entry", {}, {{1, 15}}, 1, 15, 0},
        {"another user's entry", {}, {{1, 15}}, 0, 1, 1},
        {"group entry grants its member", {}, {{-1, 3}}, 0, 3, 0},
        {"group entry not for others", {}, {{-1, 3}}, 1, 1, 1},
        {"group entry lacks a bit", {}, {{-1, 3}}, 0, 4, 1},
        {"entry and User never add up", {{"User", 1}}, {{0, 2}}, 0, 3, 1},
        {"entries deny a guest", {}, {{0, 15}}, -1, 1, 1},
        {"Creator never here", {{"Creator", 15}}, {}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint32_t, HValue>> items;
        for (const auto& [who, bits] : c.items) {
            const uint32_t id = who == -1 ? Sales() : who == -2 ? Empty() : userIDs[who];
            items.emplace_back(id, HValue(bits));
        }
        HDBAccess* list = List(c.values, items);
        As(c.who);
        EXPECT_EQ(c.denied, list->IsDenied(c.bits)) << c.what;
    }
    // Names templates read: a user with "User" 0 and no entry is denied
    // everything.
    HDBAccess* guestOnly = List({{"Guest", 15}});
    // The "Deny..." names answer 1 when denied and an empty value when allowed, which is why the
    // allowed case below checks IsEmpty and not 0.
    As(0);
    EXPECT_EQ(1, guestOnly->GetValue("DenyFull").GetInt());
    EXPECT_EQ(1, guestOnly->GetValue("LoginDeny").GetInt());
    As(-1);
    EXPECT_TRUE(guestOnly->GetValue("Deny").IsEmpty());
    EXPECT_EQ(1, guestOnly->GetValue("LoginDeny").GetInt()) << "no signed-in user";
    EXPECT_EQ(15, guestOnly->GetValue("Guest").GetInt());
}

TEST_F(AccessTest, StoredListsAreOutsideInput) {
    // An item that is no integer grants nothing.
    HDBAccess* text = List({}, {{Taro(), HValue("15")}, {Hanako(), HValue(2.0)}});
    // Read as a number, the text "15" would cover bit 1; the denial shows that the stored type of
    // an entry decides, not what it could be converted to.
    As(0);
    EXPECT_EQ(1, text->IsDenied(1));
    As(1);
    EXPECT_EQ(1, text->IsDenied(1));
    // A "Groups" relation of another kind than a membership denies.
    HTarget* hanako = User(1);
    // Hanako is not a member of "Sales" in the fixture. She gets a relation to the group under the
    // same name "Groups" but of another kind, so a check that merely looked for the group among
    // her relations would let her in.
    HObject* sales = GetChildByOID(Root("Groups"), Sales(), 0);
    ASSERT_EQ(1, hanako->SetRelation("Groups", sales, "Member", 0));
    HDBAccess* group = List({}, {{Sales(), HValue(15)}});
    As(1);
    EXPECT_EQ(1, group->IsDenied(1));
    // Taro is a real member and gets all four bits from the same list, which proves that Hanako's
    // denial comes from her relation and not from the entry.
    As(0);
    EXPECT_EQ(0, group->IsDenied(15));
}

TEST_F(AccessTest, CommandLineIsNeverDenied) {
    HDBAccess* closed = List({});
    As(-1);
    // The denial before the switch is the control: the same empty list and the same guest are
    // granted everything once the server reports a command line.
    EXPECT_EQ(1, closed->IsDenied(1));
    server_->SetCommandLine(true);
    EXPECT_EQ(0, closed->IsDenied(15));
    As(0);
    EXPECT_EQ(0, closed->IsDenied(15));
    EXPECT_TRUE(closed->GetValue("DenyDelete").IsEmpty());
}

// A list is valid when something in it can grant: a named value, or an entry whose ID belongs to a
// user or to a group with members. An entry for the group "Empty" or for an unknown ID does not
// count, even with 15.
TEST_F(AccessTest, Validity) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int32_t>> values;
        std::vector<std::pair<uint32_t, HValue>> items;
        bool valid;
    };
    const Case cases[] = {
        {"nothing", {}, {}, false},
        {"All", {{"All", 1}}, {}, true},
        {"Guest", {{"Guest", 2}}, {}, true},
        {"User", {{"User", 2}}, {}, true},
        {"a user entry", {}, {{userIDs[1], HValue(1)}}, true},
        {"a member-less group", {}, {{groupIDs[1], HValue(15)}}, false},
        {"a group with members", {}, {{groupIDs[0], HValue(1)}}, true},
        {"an ID of nobody", {}, {{999999, HValue(15)}}, false},
        {"Creator only", {{"Creator", 1}}, {}, true},
    };
    for (const Case& c : cases) {
        HDBAccess* list = List(c.values, c.items);
        EXPECT_EQ(c.valid, list->IsValid()) << c.what;
        EXPECT_EQ(c.valid ? 1 : 0, list->GetValue("IsValid").GetInt()) << c.what;
    }
    As(0);
    // Only bit 1 is given to the creator, so the read question stays empty and the write question
    // answers 1.
    HDBAccess* creator = List({{"Creator", 1}});
    EXPECT_TRUE(creator->IsCreatorValid());
    EXPECT_TRUE(creator->GetValue("DenyCreatorRead").IsEmpty());
    EXPECT_EQ(1, creator->GetValue("DenyCreatorWrite").GetInt());
    EXPECT_EQ(1, creator->GetValue("IsCreatorValid").GetInt());
    HDBAccess* invalid = List({{"Creator", 0}});
    // Zero bits are covered by any mask, so a denial here can come only from the list being
    // invalid, not from a missing bit.
    EXPECT_EQ(1, invalid->IsCreatorDenied(0)) << "an invalid list grants the creator nothing";
}

// Entries count only while the list's "MTime" is not older than the data root's "ConnectTime". In
// an outdated list the entries are hidden from each way of reading them: the decision, the count,
// the lookup by ID, the ID vector and the validity.
TEST_F(AccessTest, StaleEntriesAreIgnored) {
    DBRoot()->SetTimeStamp("ConnectTime", settings_test::kRunTime - 3600);
    HDBAccess* stale = List({}, {{Taro(), HValue(15)}, {Hanako(), HValue(15)}});
    stale->SetTimeStamp("MTime", kOld);
    As(0);
    EXPECT_FALSE(stale->IsUserValid());
    EXPECT_EQ(1, stale->IsDenied(15));
    EXPECT_EQ(0, stale->GetValue("Count").GetInt());
    EXPECT_TRUE(stale->GetItem(Taro()).IsEmpty());
    HVector* ids = static_cast<HVector*>(stale->GetObject("IDs")->QueryType(HTYPE_VECTOR));
    ASSERT_NE(nullptr, ids);
    EXPECT_FALSE(ids->GetIterator()->HasNext());
    EXPECT_FALSE(stale->IsValid());

    // A current list enumerates its keys in list order, then raises.
    HDBAccess* current = List({}, {{Hanako(), HValue(1)}, {Taro(), HValue(2)}});
    current->SetTimeStamp("MTime", settings_test::kRunTime);
    // This list is stamped at the request time, an hour after "ConnectTime", so both entries count
    // again.
    EXPECT_EQ(2, current->GetValue("Count").GetInt());
    HVectorIterator* it =
        static_cast<HVector*>(current->GetObject("IDs")->QueryType(HTYPE_VECTOR))->GetIterator();
    std::vector<uint32_t> keys;
    while (it->HasNext()) keys.push_back(it->GetNext().GetDWord());
    // Hanako was added first and comes first, so the iterator follows the stored order, not the
    // order of the users. Callers have to ask HasNext, since reading past the end throws.
    EXPECT_EQ((std::vector<uint32_t>{Hanako(), Taro()}), keys);
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
}

TEST_F(AccessTest, DatabaseAndFieldSetters) {
    // The four flags stand for the bits 1, 2, 4 and 8 in that order. The first call also creates
    // the list with "All" = 15 before it applies its own change.
    SetDBAccessRight(did_, HValue("User"), true, false, false, false);
    HDBAccess* list = FindDBAccessChild(Inner(), "Access");
    ASSERT_NE(nullptr, list);
    EXPECT_EQ("All=15 User=1 ", Describe(list)) << "a new database list starts open";
    EXPECT_EQ(settings_test::kRunTime, list->HRecord::GetValue("MTime").GetInt());
    EXPECT_EQ(settings_test::kRunTime, Inner()->GetValue("MTime").GetInt());
    // true, true, false, true gives 1 + 2 + 8 = 11, the value expected in Taro's entry below.
    SetDBAccessRight(did_, HValue(static_cast<int32_t>(Taro())), true, true, false, true);
    SetDBAccessRight(did_, HValue("guest"), false, false, false, false);
    // Clearing all flags removes the value instead of storing 0, so "User" vanishes from the text.
    SetDBAccessRight(did_, HValue("User"), false, false, false, false);
    EXPECT_EQ("All=15 " + std::to_string(Taro()) + ":11 ", Describe(list));
    SetDBAccessRight(did_, HValue(static_cast<int32_t>(Taro())), false, false, false, false);
    EXPECT_EQ("All=15 ", Describe(list)) << "no bits remove the entry";
    // ID 0 changes nothing and stamps nothing.
    list->RemoveValue("MTime");
    // The stamp was removed beforehand because the whole test runs at one request time: a
    // rewritten "MTime" would equal the old one and go unnoticed.
    SetDBAccessRight(did_, HValue(0), true, true, true, true);
    EXPECT_TRUE(list->HRecord::GetValue("MTime").IsEmpty());
    // "Creator": set, then removed with the creator index.
    SetDBAccessRight(did_, HValue("Creator"), true, false, false, false);
    EXPECT_EQ("All=15 Creator=1 ", Describe(list));
    GetOrCreateChild(Inner(), "CreatorIndex", 0, "DWordMap");
    // The creator index has no use once the creator holds no rights, so the setter that takes away
    // the last bit must remove both.
    SetDBAccessRight(did_, HValue("Creator"), false, false, false, false);
    EXPECT_EQ("All=15 ", Describe(list));
    EXPECT_EQ(nullptr, Inner()->GetObject("CreatorIndex"));

    // A field list starts with "All" = 3; write always includes read.
    HObject* fields = GetOrCreateChild(Inner(), "Fields", HTYPE_COLLECTION, "List");
    HObject* field = NewObjectOfClass("Object", fields);
    ASSERT_EQ(1, Collection(fields)->Add(field));
    // Only write is asked for, yet 3 is stored, because the read bit is added. The list did not
    // exist, so "All" = 3 is seeded by the same call.
    SetDBFieldAccessRight(did_, field->GetOID(), HValue(static_cast<int32_t>(Hanako())), false,
                          true);
    SetDBFieldAccessRight(did_, field->GetOID(), HValue("Guest"), true, false);
    EXPECT_EQ("All=3 Guest=1 " + std::to_string(Hanako()) + ":3 ",
              Describe(FindDBAccessChild(field, "Access")));
    EXPECT_EQ(501, logintest::CodeOf(
                       [&] { SetDBFieldAccessRight(did_, 999999, HValue("All"), true, true); }));
    EXPECT_EQ(501, logintest::CodeOf(
                       [&] { SetDBAccessRight(999999, HValue("All"), true, true, true, true); }));

    // Any DB object; nothing for an object outside a database file.
    HObject* comments = GetOrCreateChild(Inner(), "RecordCommentConfig", 0, "Object");
    SetDBObjectAccessRight(comments, HValue("User"), true, false);
    EXPECT_EQ("All=3 User=1 ", Describe(FindDBAccessChild(comments, "Access")));
    SetDBObjectAccessRight(Folder(), HValue("User"), true, false);
    EXPECT_EQ(nullptr, Folder()->GetObject("Access"));
}

TEST_F(AccessTest, ResetAndCopy) {
    // Each list is first moved away from its default, so that the reset has something to undo
    // everywhere: the database, the field, the query and the advanced list.
    SetDBAccessRight(did_, HValue("User"), true, true, false, false);
    SetDBAccessRight(did_, HValue("Creator"), true, false, false, false);
    SetDBAccessRight(did_, HValue(static_cast<int32_t>(Taro())), true, false, false, false);
    GetOrCreateChild(Inner(), "CreatorIndex", 0, "DWordMap");
    HObject* fields = GetOrCreateChild(Inner(), "Fields", HTYPE_COLLECTION, "List");
    HObject* field = NewObjectOfClass("Object", fields);
    ASSERT_EQ(1, Collection(fields)->Add(field));
    SetDBFieldAccessRight(did_, field->GetOID(), HValue("All"), false, false);
    GetOrCreateDBAllAccess(Inner())->GetOrCreateQueryAccess()->SetInt("User", 1);
    SetDBAdvancedRight(did_, HValue("All"), false, false, false, false, false, false);

    ResetDBAccessRights(Inner());
    EXPECT_EQ("All=15 ", Describe(FindDBAccessChild(Inner(), "Access")));
    EXPECT_EQ(nullptr, Inner()->GetObject("CreatorIndex"));
    // Each list returns to its own full mask: 15 for four rights, 63 for the six advanced ones, 3
    // for a field's read and write.
    EXPECT_EQ("All=63 ", Describe(GetDBAdvancedAccess(Inner())));
    EXPECT_EQ("All=3 ", Describe(FindDBAccessChild(field, "Access")));
    EXPECT_EQ("All=15 ", Describe(GetDBAllAccess(Inner())->GetQueryAccess()));
    // The reset restores shared lists that exist but does not create one; the view list was never
    // made.
    EXPECT_EQ(nullptr, GetDBAllAccess(Inner())->GetViewAccess());

    // A copy keeps the source's change time and drops what the source lacks.
    HDBAccess* source = FindDBAccessChild(Inner(), "Access");
    source->SetItem(Hanako(), HValue(3));
    source->SetTimeStamp("MTime", kOld);
    HObject* copy = GetOrCreateChild(Inner(), "Copy", 0, "Object");
    // "Guest" exists only in the target, so its absence after the copy shows that the list is
    // replaced and not merged.
    GetOrCreateDBAccess(copy)->SetInt("Guest", 1);
    CopyDBAccess(copy, Inner());
    HDBAccess* copied = FindDBAccessChild(copy, "Access");
    EXPECT_EQ(Describe(source), Describe(copied));
    // Keeping the old stamp matters: with a fresh one, entries that are outdated in the source
    // would come into force in the copy.
    EXPECT_EQ(kOld, copied->HRecord::GetValue("MTime").GetInt());
    HObject* none = GetOrCreateChild(Inner(), "None", 0, "Object");
    // The missing child gives a null source, which the copy has to accept. The next call passes an
    // object without a list; it must leave the target's list as it is and not empty it.
    CopyDBAccess(none, copy->GetObject("Missing"));
    CopyDBAccess(copy, none);
    EXPECT_EQ(Describe(source), Describe(FindDBAccessChild(copy, "Access")))
        << "no source list, no change";

    // Values from a request-like list.
    HProperties properties;
    // Of these keys only "All" and Taro's ID are taken over. "0" is no ID, "12x" is not a whole
    // number and Hanako's key has no value; her earlier entry of 3 is gone as well, since the
    // properties replace the content.
    properties.Add("All")->value.SetInt(1);
    properties.Add(std::to_string(Taro()).c_str())->value.SetInt(15);
    properties.Add("0")->value.SetInt(15);
    properties.Add("12x")->value.SetInt(15);
    properties.Add(std::to_string(Hanako()).c_str());
    copied->SetFromProperties(properties);
    EXPECT_EQ("All=1 " + std::to_string(Taro()) + ":15 ", Describe(copied));
    EXPECT_EQ(settings_test::kRunTime, copied->HRecord::GetValue("MTime").GetInt());
}

TEST_F(AccessTest, OlderAdvancedListsAreConverted) {
    // Items of two users, stored against the "Users" order.
    HDBAccess* old = GetOrCreateDBAccessChild(Inner(), "AdvancedAccess");
    // The older list grants by single bits, here 1 and 8. Each of these grants becomes 31 after
    // conversion, the "User" 0 stays 0, the absent "Guest" becomes 0 and the entry of the unknown
    // ID is dropped.
    old->SetInt("All", 1);
    old->SetInt("User", 0);
    old->SetItem(Hanako(), HValue(1));
    old->SetItem(Taro(), HValue(8));
    old->SetItem(999999, HValue(1));
    HDBAdvancedAccess* converted = GetOrCreateDBAdvancedAccess(Inner());
    ASSERT_NE(nullptr, converted);
    EXPECT_STREQ("DBAdvancedAccess", converted->GetClassName());
    EXPECT_EQ("All=31 User=0 Guest=0 " + std::to_string(Taro()) + ":31 " +
                  std::to_string(Hanako()) + ":31 ",
              Describe(converted));
    // The second request returns the same object, so a converted list is not converted again.
    EXPECT_EQ(converted, GetOrCreateDBAdvancedAccessByID(did_));

    // The first setter keeps the converted grants: record copy stays closed.
    SetDBAdvancedRight(did_, HValue("Guest"), true, false, false, false, false, false);
    // "All" has to stay 31, that is 63 without the bit 32. Had the setter seeded its usual 63, the
    // conversion would have opened record copy to everybody.
    EXPECT_EQ(31, converted->NamedBits("All"));
    EXPECT_EQ(1, converted->NamedBits("Guest"));
    As(-1);
    EXPECT_EQ(1, converted->GetValue("DenyRecordCopy").GetInt());

    // Without any advanced list the first setter starts from 63.
    const uint32_t fresh = NewDatabase("Fresh");
    SetDBAdvancedRight(fresh, HValue("Guest"), true, false, false, false, false, false);
    EXPECT_EQ("All=63 Guest=1 ", Describe(GetDBAdvancedAccess(HDBDatabase::GetInner(fresh, 0))));

    // An invalid older list becomes an empty one; another class is refused.
    HObject* inner = HDBDatabase::GetInner(fresh, 0);
    inner->RemoveObject("AdvancedAccess");
    GetOrCreateDBAccessChild(inner, "AdvancedAccess");
    // An older list that grants nothing must not turn into grants, so the result has no values at
    // all, not even zeros.
    EXPECT_EQ("", Describe(GetOrCreateDBAdvancedAccess(inner)));
    inner->RemoveObject("AdvancedAccess");
    GetOrCreateChild(inner, "AdvancedAccess", 0, "DBCreateAccess");
    // Creating raises 502 for a child of a foreign class, whereas the plain getter below answers
    // null for the same child.
    EXPECT_EQ(502, logintest::CodeOf([&] { GetOrCreateDBAdvancedAccess(inner); }));
    EXPECT_EQ(nullptr, GetDBAdvancedAccess(inner));
}

TEST_F(AccessTest, CreateRights) {
    struct Case {
        const char* what;
        // Three states are told apart: null leaves "System" out, an empty text creates it without
        // the setting, and other text is stored as the setting's number.
        const char* createAccess;  // "System"."CreateAccess"; null: no "System"
        int who;
        bool folder;
    };
    const Case cases[] = {
        {"no System", nullptr, -1, true},
        {"older setting off", "", -1, true},
        {"older setting on, guest", "1", -1, false},
        {"older setting on, user", "1", 0, true},
    };
    for (const Case& c : cases) {
        // Dropping "System" first keeps a row from seeing the setting of the row before.
        if (DBRoot()->GetObject("System") != nullptr) DBRoot()->RemoveObject("System");
        if (c.createAccess != nullptr) {
            HObject* system = GetOrCreateChild(DBRoot(), "System", 0, "Object");
            if (*c.createAccess != '\0') system->SetInt("CreateAccess", std::atoi(c.createAccess));
        }
        As(c.who);
        EXPECT_EQ(c.folder, CanCreateDBFolder()) << c.what;
        EXPECT_EQ(c.folder, CanCreateDatabase()) << c.what;
    }
    server_->SetCommandLine(true);
    EXPECT_TRUE(CanCreateDatabase()) << "the command line is never denied";
    // The switch must go back, since the guest checks below expect a denial that a command line
    // never gets.
    server_->SetCommandLine(false);

    // The first setter seeds the list from the older setting.
    SetDBCreateRight(HValue("Guest"), true, false);
    HDBCreateAccess* list = FindSystemDBCreateAccess();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ("User=3 Guest=1 ", Describe(list));
    As(-1);
    EXPECT_TRUE(CanCreateDBFolder());
    EXPECT_FALSE(CanCreateDatabase());
    EXPECT_EQ(1, list->GetValue("DenyCreateLibrary").GetInt());
    DBRoot()->RemoveObject("System");
    SetDBCreateRight(HValue("User"), false, true);
    // With "System" gone there is no older setting to honour, so the seed is "All" = 3. The flags
    // false, true store 2, the database bit.
    EXPECT_EQ("All=3 User=2 ", Describe(FindSystemDBCreateAccess()));
}

TEST_F(AccessTest, SettersDropStaleEntries) {
    DBRoot()->SetTimeStamp("ConnectTime", settings_test::kRunTime - 3600);
    HDBCreateAccess* list = GetSystemDBCreateAccess();
    list->SetItem(Taro(), HValue(3));
    list->SetTimeStamp("MTime", kOld);
    HDBAdvancedAccess* advanced = GetOrCreateDBAdvancedAccess(Inner());
    advanced->SetItem(Hanako(), HValue(63));
    advanced->SetTimeStamp("MTime", kOld);
    // Setting a right stamps the list as current. The outdated entries have to be removed in the
    // same step, or Taro's old 3 and Hanako's old 63 would count again.
    SetDBCreateRight(HValue("User"), true, true);
    SetDBAdvancedRight(did_, HValue("User"), true, false, false, false, false, false);
    // Committing and starting a new run makes the checks read what was stored; the list pointers
    // from above are not used after this point.
    CommitRun();
    // The stored rows: the stale items are gone, the lists current.
    HDBCreateAccess* stored = FindSystemDBCreateAccess();
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ("User=3 ", Describe(stored));
    EXPECT_TRUE(stored->IsUserValid());
    EXPECT_EQ("All=63 User=1 ", Describe(GetDBAdvancedAccess(Inner())));
    // The login belongs to the data system, which CommitRun has replaced, so the sign-in comes
    // after it. Taro now gets both bits from "User", not from his removed entry.
    SignIn(0);
    EXPECT_EQ(0, stored->IsDenied(3));
}

TEST_F(AccessTest, PredicatesAndAdministration) {
    HObject* object = GetOrCreateChild(Inner(), "View", 0, "Object");
    As(1);
    EXPECT_TRUE(DBAccessAllowsRead(object)) << "no list allows";
    EXPECT_TRUE(DBAccessAllowsAll(object));
    EXPECT_FALSE(DBAccessAllowsCreatorRead(object)) << "but grants the creator nothing";
    HDBAccess* list = GetOrCreateDBAccess(object);
    list->SetInt("User", 1);
    // 10 is 2 + 8, so the creator gets exactly those two bits and is still refused read, which is
    // bit 1.
    list->SetInt("Creator", 10);
    EXPECT_TRUE(DBAccessAllowsRead(object));
    EXPECT_FALSE(DBAccessAllowsWrite(object));
    EXPECT_FALSE(AllowsAccessBit8(object));
    EXPECT_TRUE(CreatorAllowsAccessBit2(object));
    EXPECT_TRUE(CreatorAllowsAccessBit8(object));
    EXPECT_FALSE(DBAccessAllowsCreatorRead(object));
    list->SetInt("User", 0);
    // The object's list now refuses Hanako, but without an "EditAccess" list every user
    // administers the database, and an administrator is not bound by the object's list.
    EXPECT_TRUE(CanReadDBObject(object, false)) << "nobody restricts administration yet";

    // Administration: only Taro's entry on "EditAccess".
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did_);
    HDBAccess* edit = GetOrCreateDBAccessChild(entry, "EditAccess");
    // The entry sits on the database's entry in the folder, not on the inner object. From here on
    // Hanako is an ordinary user and the object's own list decides for her.
    edit->SetItem(Taro(), HValue(15));
    As(1);
    EXPECT_FALSE(IsDatabaseAdministrator(did_));
    EXPECT_TRUE(entry->GetValue("AdminIsMe").IsEmpty());
    EXPECT_FALSE(CanReadDBObjectOfDatabase(did_, object, false));
    EXPECT_FALSE(CanReadDBObject(object, true)) << "creator read is not granted";
    list->SetInt("Creator", 1);
    // The second argument lets the creator's rights count too: with "Creator" = 1 Hanako may read
    // when it is true and is refused when it is false.
    EXPECT_TRUE(CanReadDBObject(object, true));
    EXPECT_FALSE(CanReadDBObject(object, false));
    As(0);
    EXPECT_EQ(1, entry->GetValue("AdminIsMe").GetInt());
    EXPECT_TRUE(CanReadDBObjectOfDatabase(did_, object, false));

    // The shared lists: the administrator always, others by the list.
    GetOrCreateDBAllAccess(Inner())->GetOrCreateViewAccess()->SetInt("User", 1);
    // Taro is still signed in and passes as administrator; the list's "User" = 1 is not enough for
    // Hanako below.
    EXPECT_TRUE(AllViewsAccessible(Inner()));
    As(1);
    EXPECT_FALSE(AllViewsAccessibleByID(did_));
    EXPECT_TRUE(AllQueriesAccessibleByID(did_)) << "no \"Query\" child";
    EXPECT_TRUE(CanEditSharedFieldLayouts(Inner()));

    // The data system's rights command asks the same lists.
    GetCGIArgs().Add("DID")->value.SetInt(static_cast<int32_t>(did_));
    HArgs args;
    args.Add(HValue("Write"));
    args.Add(HValue("Database"));
    try {
        // The command finds its database through the request argument "DID", so that has to be set
        // before the call. The failure after it is reached only if the command lets Hanako
        // through.
        system_->Invoke("Access", &args);
        ADD_FAILURE() << "a user who does not administer the database";
    } catch (const HQorinException& e) {
        EXPECT_EQ(13776, e.GetCode());
    }
    As(0);
    EXPECT_NO_THROW(system_->Invoke("Access", &args));
    // The request arguments outlive the test and this fixture's TearDown does not clear them, so
    // "DID" is removed here.
    GetCGIArgs().RemoveAll();
}

}  // namespace
