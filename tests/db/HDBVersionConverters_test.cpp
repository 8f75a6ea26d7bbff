// The conversion chain on databases of every stored level: which steps run,
// what each changes, and that the converted files stay sound.

#include "ConverterTestSupport.h"
#include "db/HDBVersionConverters.h"
#include "system/HQorinException.h"

namespace db_test {
namespace {

// Shift_JIS texts the steps write.
const char kDefaultViewName[] = "\x95\x57\x8f\x80\x83\x72\x83\x85\x81\x5b";
// The bytes are written as escapes, so what the tests compare does not depend on the encoding this
// source is saved or compiled in. This name is expected on the condition that replaces the old
// AddRecord flag, the next one on the condition that replaces DeleteRecord.
const char kAddRecordName[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x92\xc7\x89\xc1";
const char kDeleteRecordName[] = "\x83\x8c\x83\x52\x81\x5b\x83\x68\x8d\xed\x8f\x9c";
const char kRedNegativeName[] =
    "\x83\x7d\x83\x43\x83\x69\x83\x58\x82\xcd\x90\xd4\x8e\x9a\x82\xc9\x82\xb7\x82\xe9";

// Data connected to this installation (mode 3): the last step renumbers
// nothing.
class VersionConvertersTest : public ConverterFixture {
protected:
    // The base set-up runs first, and the flag is in the root before a test builds its database,
    // so it is already there when ConvertDatabase runs.
    void SetUp() override {
        ConverterFixture::SetUp();
        DBRoot()->SetInt("ConnectTamvik", 1);
    }
    // Finds a member by ID in the collection stored under the given child name. A child that is no
    // collection gives null, while several callers dereference the result directly and so rely on
    // the member being there.
    HObject* Member(HObject* owner, const char* list, uint32_t id) {
        HCollection* members = Collection(owner->GetObject(list));
        return members != nullptr ? members->Lookup(id) : nullptr;
    }
    // Collects the pointers in iterator order, which lets tests index and count members. The
    // vector owns nothing, and a list that is no collection gives an empty vector.
    std::vector<HObject*> MembersOf(HObject* list) {
        std::vector<HObject*> out;
        if (HCollection* members = Collection(list)) {
            for (HIterator* it = members->GetIterator(); it->HasNext();) out.push_back(it->GetNext());
        }
        return out;
    }
    // Copies each text into a std::string, so that comparing or searching the result works on the
    // characters and not on pointers.
    std::vector<std::string> Texts(HObject* list) {
        std::vector<std::string> out;
        for (const HValue& value : ValuesOf(list)) out.emplace_back(value.GetText());
        return out;
    }
};

// One row of the table below: a stored version and the steps expected to run from it. The flags
// build up: once one is true in a row, those after it are true too, because a database entering
// the chain at some step goes through the later ones as well.
struct Level {
    const char* version;
    bool view;          // Grovlin -> 3.0 ran
    bool notification;  // 3.0 -> 4.0 ran
    bool red;           // 4.0 -> 5.0 ran
    bool feed;          // 5.0 -> 5.1 ran
    bool libDetail;     // 7.0 -> 8.0 ran
};

// Each flag is compared with the trace its step leaves, in both directions: a step that ran must
// leave its change, and one that did not run must leave the old data alone. For "4.0" the View
// object and AddRecord must survive, while Red is gone, "feed" is in the menus and LibDetail is
// set.
TEST_F(VersionConvertersTest, EachLevelGetsOnlyTheStepsAboveIt) {
    // The rows from "5.1" to "7.0" are equal because the steps between those versions have no flag
    // here. The "8.0" row expects none of the five changes, yet the version must still move on to
    // 9.0.
    const Level levels[] = {
        {"", true, true, true, true, true},         {"3.0", false, true, true, true, true},
        {"4.0", false, false, true, true, true},    {"5.0", false, false, false, true, true},
        {"5.1", false, false, false, false, true},  {"6", false, false, false, false, true},
        {"6.1", false, false, false, false, true},  {"7.0", false, false, false, false, true},
        {"8.0", false, false, false, false, false},
    };
    for (const Level& level : levels) {
        // Puts the version into each failure message, since the same expectations run once per
        // row.
        SCOPED_TRACE(std::string("version '") + level.version + "'");
        const OldDatabase db = BuildOldDatabase(level.version, level.version);
        HObject* inner = Inner(db.did);
        HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(inner);
        EXPECT_STREQ("9.0", inner->GetValue("Version").GetText());
        EXPECT_EQ(1, inner->GetValue("Tamvik").GetInt());
        // Equality of two booleans also catches a View object removed by a step that should not
        // have run.
        EXPECT_EQ(level.view, inner->GetObject("View") == nullptr);
        HObject* notification = inner->GetObject("Notification");
        EXPECT_EQ(level.notification, notification->GetValue("AddRecord").IsEmpty());
        HObject* list = Member(inner, "Views", db.listView);
        // Formats is a map keyed by field ID, not a collection, hence the lookup with a value.
        HObject* format = AsMap(list->GetObject("Formats"))->Lookup(Int(db.number));
        EXPECT_EQ(level.red, format->GetValue("Red").IsEmpty());
        HObject* customize = inner->GetObject("Customize");
        const std::vector<std::string> menus = Texts(customize->GetObject("Menus"));
        EXPECT_EQ(level.feed, std::find(menus.begin(), menus.end(), "feed") != menus.end());
        // The sense is reversed here: this step adds a value where the ones checked through
        // IsEmpty() above take one away.
        EXPECT_EQ(level.libDetail, !customize->GetValue("LibDetail").IsEmpty());
        // Closing comes before the integrity check, so that the check looks at what was stored and
        // not at a database still open here.
        CloseDatabaseByID(db.did);
        EXPECT_EQ("ok\n", Integrity(db.did));
    }
}

// Starts below the first step, so the results of the whole chain are seen together, including
// values one step writes and a later one extends. The conversion works in place: the inner object
// fetched before it is the one examined after it.
TEST_F(VersionConvertersTest, OldestDataGetsEveryChange) {
    const OldDatabase db = BuildOldDatabase("Old", "");
    HObject* inner = Inner(db.did);
    HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(inner);

    // Access: 100 is the default of the list's kind, 20 read and write, 40
    // (no old value) kept.
    EXPECT_EQ(15, inner->GetObject("Access")->GetValue("All").GetInt());
    // Entries for single users sit in the same record as "All", keyed by user ID, and are
    // converted along with it.
    EXPECT_EQ(3, AsRecord(inner->GetObject("Access"))->GetItem(userIDs.at(1)).GetInt());
    EXPECT_EQ(3, Member(inner, "Fields", db.text)->GetObject("Access")->GetValue("All").GetInt());
    EXPECT_EQ(3, Member(inner, "Fields", db.number)->GetObject("Access")->GetValue("All").GetInt());
    HObject* list = Member(inner, "Views", db.listView);
    EXPECT_EQ(40, list->GetObject("Access")->GetValue("All").GetInt());

    // The old view: named by default, columns in field order, unknown IDs
    // kept at the end; its ID went on into the defaults.
    HObject* defaults = inner->GetObject("Default");
    // Stops the test here on a missing object, because the next line dereferences it. The size
    // checks further down guard the indexing after them in the same way.
    ASSERT_NE(nullptr, defaults);
    // The new view's ID is not known to the test, so it is read from the defaults. Finding a
    // member under it also shows that the default points to a view that exists.
    HObject* view = Member(inner, "Views", defaults->GetValue("VID").GetDWord());
    ASSERT_NE(nullptr, view);
    EXPECT_STREQ(kDefaultViewName, view->GetValue("Name").GetText());
    const std::vector<HValue> fids = ValuesOf(view->GetObject("FIDs"));
    ASSERT_EQ(3u, fids.size());
    EXPECT_EQ(db.text, fids[0].GetDWord());
    EXPECT_EQ(db.number, fids[1].GetDWord());
    EXPECT_EQ(999u, fids[2].GetDWord());
    // The ID was moved, not copied: the old place must be empty.
    EXPECT_TRUE(inner->GetValue("VID").IsEmpty());

    // Customise: menus, field layout, the total count.
    HObject* customize = inner->GetObject("Customize");
    // Comparing whole vectors checks order and duplicates too, so "feed" must come last and
    // exactly once.
    EXPECT_EQ((std::vector<std::string>{"csv", "replace", "delete", "lookup", "recordcopy", "feed"}),
              Texts(customize->GetObject("Menus")));
    EXPECT_TRUE(customize->GetValue("Advanced").IsEmpty());
    EXPECT_STREQ("on", customize->GetValue("FieldLayout").GetText());
    EXPECT_STREQ("on", customize->GetValue("LibDetail").GetText());
    EXPECT_EQ(1, customize->GetValue("TotalCount").GetInt());
    EXPECT_EQ(63, inner->GetObject("AdvancedAccess")->GetValue("All").GetInt());

    // Notification: one condition per old flag, recipients current.
    std::vector<HDBNotificationCondition*> made;
    for (HObject* member : MembersOf(GetNotificationConditions(inner))) {
        auto* condition = dynamic_cast<HDBNotificationCondition*>(member);
        // Conditions of type 8 are left out, so that what remains is just the pair made from the
        // old flags.
        if (condition->GetType() != 8) made.push_back(condition);
    }
    ASSERT_EQ(2u, made.size());
    EXPECT_STREQ(kAddRecordName, made[0]->GetName().GetText());
    EXPECT_EQ(1, made[0]->GetType());
    EXPECT_EQ(1, made[0]->GetRecord());
    EXPECT_STREQ("[Tamvik] %L - %E", made[0]->GetSubject().GetText());
    EXPECT_STREQ("foot", made[0]->GetFooter().GetText());
    EXPECT_EQ(1, made[0]->GetUIDs()->GetCount());
    EXPECT_EQ(12u, made[0]->GetUIDs()->GetAt(0).GetDWord());
    EXPECT_STREQ("a@example.com", made[0]->GetAddresses()->GetAt(0).GetText());
    EXPECT_EQ(1, made[0]->GetFIDs()->GetCount());
    EXPECT_STREQ(kDeleteRecordName, made[1]->GetName().GetText());
    EXPECT_EQ(3, made[1]->GetType());
    // The two conditions differ in this value as well as in type: 1 for added records, 0 for
    // deleted ones.
    EXPECT_EQ(0, made[1]->GetRecord());
    HObject* old = inner->GetObject("Notification");
    // The old keys must be gone once their contents live in the conditions; the key is printed to
    // show which one stayed.
    for (const char* key : {"AddRecord", "DeleteRecord", "Event", "Footer", "MTime"}) {
        EXPECT_TRUE(old->GetValue(key).IsEmpty()) << key;
    }
    EXPECT_EQ(nullptr, old->GetObject("Addresses"));

    // Field conditions get their operator.
    HObject* conditions = GetNotificationConditions(inner);
    HObject* boolean = Collection(conditions)->Lookup(db.boolCondition);
    // For the boolean field the operator alone carries the condition, so its value is removed. The
    // text condition below keeps "x" and gains EQ beside it.
    EXPECT_STREQ("NO", boolean->GetValue("Expr").GetText());
    EXPECT_TRUE(boolean->GetValue("Value").IsEmpty());
    HObject* text = Collection(conditions)->Lookup(db.textCondition);
    EXPECT_STREQ("EQ", text->GetValue("Expr").GetText());
    EXPECT_STREQ("x", text->GetValue("Value").GetText());

    // Red negatives become a conditional format; headings do not wrap.
    HObject* format = AsMap(list->GetObject("Formats"))->Lookup(Int(db.number));
    const std::vector<HObject*> rules = MembersOf(format->GetObject("Conditions"));
    ASSERT_EQ(1u, rules.size());
    EXPECT_STREQ(kRedNegativeName, rules[0]->GetValue("Name").GetText());
    EXPECT_EQ(db.number, rules[0]->GetValue("FID").GetDWord());
    // The type is checked besides the number, so the 0 has to be a stored integer. With LT the
    // rule matches -1 but not 0 itself.
    EXPECT_EQ(HValue::TYPE_INT, rules[0]->GetValue("Value").GetType());
    EXPECT_EQ(0, rules[0]->GetValue("Value").GetInt());
    EXPECT_STREQ("LT", rules[0]->GetValue("Expr").GetText());
    EXPECT_STREQ("#eeeeee", rules[0]->GetValue("BgColor").GetText());
    EXPECT_EQ(3, rules[0]->GetValue("Size").GetInt());
    EXPECT_EQ(1, rules[0]->GetValue("Bold").GetInt());
    EXPECT_TRUE(rules[0]->GetValue("Italic").IsEmpty());
    EXPECT_STREQ("#ff0000", rules[0]->GetValue("Color").GetText());
    EXPECT_EQ(1, format->GetObject("FieldName")->GetValue("NoWrap").GetInt());
    // The heading change reaches built-in columns too, whose formats are children of the view and
    // not entries of the Formats map.
    EXPECT_EQ(1, list->GetObject("FormatCTime")->GetObject("FieldName")->GetValue("NoWrap").GetInt());

    // The stored records read back with an independent reader.
    const uint32_t customizeID = customize->GetOID();
    CloseDatabaseByID(db.did);
    EXPECT_EQ("ok\n", Integrity(db.did));
    const std::string record = ReadRecord(db.did, customizeID);
    EXPECT_NE(std::string::npos, record.find("class Object")) << record;
    EXPECT_NE(std::string::npos, record.find("property FieldLayout string on")) << record;
    // This one expects the text to be absent: the removed value must be gone from the stored
    // record and not just from the open object.
    EXPECT_EQ(std::string::npos, record.find("property Advanced")) << record;
    EXPECT_NE(std::string::npos, record.find("object Menus")) << record;
}

// The second hash is taken after closing, so a write put off until then would also show up as a
// difference.
TEST_F(VersionConvertersTest, CurrentDataIsLeftByteForByte) {
    const OldDatabase db = BuildOldDatabase("Current", "9.0");
    const std::string before = Sha256(DatabaseFile(db.did));
    HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(Inner(db.did));
    CloseDatabaseByID(db.did);
    EXPECT_EQ(before, Sha256(DatabaseFile(db.did)));
}

// 4.5 lies between two steps and 9.5 above the last, so no step starts at either. The code begins
// at 0, which makes a conversion that raises nothing fail the comparison as well.
TEST_F(VersionConvertersTest, VersionsAboveOrBetweenStepsAreRefused) {
    for (const char* version : {"4.5", "9.5"}) {
        const OldDatabase db = BuildOldDatabase(version, version);
        int32_t code = 0;
        try {
            HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(Inner(db.did));
        } catch (const HQorinException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(13766, code) << version;
    }
}

TEST_F(VersionConvertersTest, RecipientsOfAStaleNotificationAreDropped) {
    // The connection time has to be in the root before the conversion reads it. Without it, as in
    // the test of the oldest data, the recipients are kept.
    DBRoot()->SetTimeStamp("ConnectTime", settings_test::kRunTime - 50);
    const OldDatabase db = BuildOldDatabase("Stale", "3.0");
    HObject* inner = Inner(db.did);
    HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(inner);
    int32_t made = 0;
    for (HObject* member : MembersOf(GetNotificationConditions(inner))) {
        auto* condition = dynamic_cast<HDBNotificationCondition*>(member);
        if (condition->GetType() == 8) continue;
        ++made;
        EXPECT_EQ(0, condition->GetUIDs()->GetCount());
        EXPECT_EQ(0, condition->GetAddresses()->GetCount());
    }
    // The count shows that the conditions themselves survive without recipients. It also keeps the
    // test from passing when the loop above met none.
    EXPECT_EQ(2, made);
}

// Each object built here exists under the expected name but has another class or layout than the
// steps work on. The chain must pass over it, still reach 9.0 and leave a sound file.
TEST_F(VersionConvertersTest, DataOfTheWrongKindIsSkipped) {
    const uint32_t did = NewDatabase("Odd");
    HObject* inner = Inner(did);
    // Lists and values where the steps expect something else.
    GetOrCreateChild(inner, "Access", 0, "Object")->SetString("All", "100");
    HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "List");
    const uint32_t fid = AddField(inner, "Number");
    HObject* view = NewIn(views, "DBView");
    Items(view, "FIDs", {Int(fid)});
    Items(view, "RIs", {HValue("CTime")});
    // A collection under the name where the other tests find a map.
    GetOrCreateChild(view, "Formats", HTYPE_COLLECTION, "List");
    inner->SetDWord("VID", view->GetOID());
    HObject* customize = GetOrCreateChild(inner, "Customize", 0, "Object");
    customize->SetString("Advanced", "on");
    GetOrCreateChild(customize, "Menus", 0, "Object");
    HObject* scripts = GetOrCreateChild(inner, "Scripts", HTYPE_COLLECTION, "DBScripts");
    HObject* script = NewIn(scripts, "DBScript");
    script->SetInt("View", 77);
    script->SetInt("Query", 78);
    // Without a stored version the chain begins at its first step, so every step meets the odd
    // data.
    inner->RemoveValue("Version");
    HDBJuvet80ToTamvik90::Instance()->ConvertDatabase(inner);
    EXPECT_STREQ("9.0", inner->GetValue("Version").GetText());
    // The access value is still the text it was, so it was not converted halfway.
    EXPECT_STREQ("100", inner->GetObject("Access")->GetValue("All").GetText());
    EXPECT_EQ(0, script->GetValue("View").GetInt());
    EXPECT_EQ(0, script->GetValue("Query").GetInt());
    // Advanced is removed even though Menus is no list that could take entries: one unusable child
    // does not stop the rest of the step.
    EXPECT_TRUE(inner->GetObject("Customize")->GetValue("Advanced").IsEmpty());
    CloseDatabaseByID(did);
    EXPECT_EQ("ok\n", Integrity(did));
}

}  // namespace
}  // namespace db_test
