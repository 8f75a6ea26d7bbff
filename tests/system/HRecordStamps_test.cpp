// Record stamps, access rights to and from the argument list, image file
// names, the string-list walkers and the data-system accessor.

#include "system/HRecordStamps.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VESKTools/HItems.h"
#include "odb/HRecord.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/LoginTestSupport.h"
#include "system/HAccess.h"
#include "system/HQorinDataSystem.h"
#include "system/HQorinException.h"

using namespace logintest;

namespace {

// The stored class name of a persistent object.
const char* ClassOf(HObject* object) {
    // An object that does not answer to HTYPE_PERSIST gives "" instead of null, so a string
    // comparison in a test fails with readable text.
    auto* persist = static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST));
    return persist != nullptr ? persist->GetClassName() : "";
}

// Joins the login fixture's user database with a writable scratch database. The stamp functions
// take neither a user nor a time as argument; they get both from the current system object. So a
// test first builds a TestGeneralServer and a TestGeneralSystem as locals, sets the login user,
// and only then stamps records made by Record().
class RecordStampsTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        // Index 0 has a display name, index 1 only an account. Tests pick the users by this
        // position through userIDs, so the order matters.
        userSpecs = {
            {{{"Account", "alice"}, {"Name", "Alice"}}, {}},
            {{{"Account", "nameless"}}, {}},
        };
        MakeMainDatabase("Users", "User", "Group", "Groups");
    }

    void TearDown() override {
        // Record() opens the scratch database on first use, so a test that stored nothing has
        // nothing to close. It is closed before the base teardown because its file lies under
        // root_.
        if (work_.IsOpen()) work_.Close();
        LoginFixture::TearDown();
    }

    // A writable database of the test with two stored records.
    HObject* Record(const char* name) {
        // Only the first call creates the file; later calls add to it, so all records of one test
        // share one database.
        if (!work_.IsOpen()) {
            EXPECT_EQ(work_.Create((root_ + "work.odbx").c_str(), 2), 1);
        }
        HObject* record = work_.CreateObject("Object");
        // Hanging the record under the root by name makes it part of the stored tree, which a new
        // access record needs of its container.
        EXPECT_EQ(work_.SetRootChild(record, name), 1);
        return record;
    }

    // The unnamed argument is not read; it only obliges the caller to have a system object at
    // hand. An index beyond the stored users throws from at(), and an object that is no HTarget
    // comes back as null.
    HTarget* User(TestGeneralSystem&, int index) {
        return dynamic_cast<HTarget*>(GetUserOrGroup(userIDs.at(index), 0));
    }

    HSQLiteDatabase work_;
};

// --- Stamps. -----------------------------------------------------------------------

TEST_F(RecordStampsTest, StampsOfOneRunShareTheRequestTime) {
    // The clock is set before the system object exists and moved on by 100 seconds after the first
    // stamps. Both records must still carry 1700000000, so the request time is settled by the
    // first stamp at the latest.
    HSetCurrentTime(1700000000);
    TestGeneralServer server;
    TestGeneralSystem system;
    system.SetLoginUser(User(system, 0));
    HObject* first = Record("First");
    SetCreator(first, nullptr);
    SetModifier(first, nullptr);
    HSetCurrentTime(1700000100);  // seconds pass within the run
    HObject* second = Record("Second");
    // An empty group text is treated like the null above: neither record gets a "Group" field.
    SetCreator(second, "");
    for (HObject* record : {first, second}) {
        EXPECT_EQ(record->GetValue("CTime").GetType(), HValue::TYPE_TIMESTAMP);
        EXPECT_EQ(record->GetValue("CTime").GetInt(), 1700000000);
        EXPECT_EQ(record->GetValue("UID").GetDWord(), userIDs[0]);
        EXPECT_STREQ(record->GetValue("Creator").GetText(), "Alice");
        EXPECT_TRUE(record->GetValue("Group").IsEmpty());
    }
    EXPECT_EQ(first->GetValue("MTime").GetInt(), 1700000000);
    EXPECT_EQ(first->GetValue("MID").GetDWord(), userIDs[0]);
    EXPECT_STREQ(first->GetValue("Modifier").GetText(), "Alice");
    // The second record only went through SetCreator, which must leave the modification fields
    // alone.
    EXPECT_TRUE(second->GetValue("MTime").IsEmpty());
}

TEST_F(RecordStampsTest, GroupTextAndUserWithoutName) {
    TestGeneralServer server;
    TestGeneralSystem system;
    system.SetLoginUser(User(system, 0));
    HObject* record = Record("R");
    // The existing text shows that null and "" both mean "leave the group as it is"; only a text
    // with content overwrites it.
    record->SetString("Group", "old");
    SetCreator(record, nullptr);
    EXPECT_STREQ(record->GetValue("Group").GetText(), "old");
    SetCreator(record, "");
    EXPECT_STREQ(record->GetValue("Group").GetText(), "old");
    SetCreator(record, "Sales");
    EXPECT_STREQ(record->GetValue("Group").GetText(), "Sales");
    // The modifier's group has a field of its own, so the creator's "Sales" stays in "Group".
    SetModifier(record, "Team");
    EXPECT_STREQ(record->GetValue("ModifierGroup").GetText(), "Team");
    EXPECT_STREQ(record->GetValue("Group").GetText(), "Sales");

    // A login user without "Name" removes the name field.
    system.SetLoginUser(User(system, 1));
    // The record still names Alice as modifier from the call above. If the field were merely
    // skipped, her name would stand beside the ID of the second user.
    SetModifier(record, nullptr);
    EXPECT_EQ(record->GetValue("MID").GetDWord(), userIDs[1]);
    EXPECT_TRUE(record->GetValue("Modifier").IsEmpty());
    EXPECT_STREQ(record->GetValue("Creator").GetText(), "Alice");
}

TEST_F(RecordStampsTest, WithoutLoginUserOnlyTheTimeIsStamped) {
    HSetCurrentTime(1600000000);
    TestGeneralServer server;
    TestGeneralSystem system;
    system.SetLoginUser(User(system, 0));
    HObject* record = Record("R");
    SetCreator(record, nullptr);
    // The creator stamp is made while Alice is logged in, then the user is taken away. The second
    // stamp therefore has a time and a group to write but no ID or name, and must not disturb the
    // creator fields.
    system.SetLoginUser(nullptr);
    HSetCurrentTime(1600000500);
    SetModifier(record, "G");
    // Still the time of the first stamp, although the clock now stands 500 seconds later.
    EXPECT_EQ(record->GetValue("MTime").GetInt(), 1600000000);
    EXPECT_TRUE(record->GetValue("MID").IsEmpty());
    EXPECT_TRUE(record->GetValue("Modifier").IsEmpty());
    EXPECT_STREQ(record->GetValue("ModifierGroup").GetText(), "G");
    EXPECT_STREQ(record->GetValue("Creator").GetText(), "Alice");
}

TEST_F(RecordStampsTest, StampsNeedASystemObject) {
    HObject* record = Record("R");
    // No system object is built in this test, so the stamp has no source for time and user and
    // throws 501.
    EXPECT_EQ(CodeOf([&] { SetCreator(record, nullptr); }), 501);
}

// --- Access rights. ----------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> ArgList(HProperties& args) {
    // Keeps list order and repeated names, so one comparison covers both. GetNext returns the item
    // at the position and moves the position on; it becomes null after the last item.
    std::vector<std::pair<std::string, std::string>> out;
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        HProperty* item = args.GetNext(pos);
        out.emplace_back(item->name.GetText(), item->value.GetText());
    }
    return out;
}

void AddArg(HProperties& args, const char* name, const char* text) {
    // Values go in as text, so "20" has to come back from the access record as the integer 20.
    HValue value;
    value.SetText(text);
    args.Add(name)->value = value;
}

TEST_F(RecordStampsTest, AccessFromArgsKeepsOnlyPositiveIDsWithValues) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HObject* container = Record("Guarded");
    // An existing record whose items must all go.
    auto* old = dynamic_cast<HAccess*>(work_.CreateObject("Access"));
    ASSERT_NE(old, nullptr);
    // ID 77 exists only in the old record and must vanish; ID 12 is in both and must change from
    // 10 to 20.
    old->SetItem(77, HValue(30));
    old->SetItem(12, HValue(10));
    ASSERT_EQ(container->SetObject("Rights", old), 1);

    HProperties args;
    // Only "12" becomes an item. "0" and "-5" are not positive, "x" is no number, "13" has no
    // value, "99999999999" does not fit 32 bits and "+14" starts with a sign. "All" becomes a
    // property, which is why the item count below is 1.
    for (auto [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"All", "10"}, {"12", "20"}, {"0", "30"}, {"-5", "30"}, {"x", "20"}, {"13", ""},
             {"99999999999", "10"}, {"+14", "10"}}) {
        AddArg(args, name, value);
    }
    SetAccessFromArgs(container, "Rights", &args);
    auto* access = dynamic_cast<HAccess*>(container->GetObject("Rights"));
    // The existing access record is emptied and refilled in place, not replaced, so pointers to it
    // stay valid.
    ASSERT_EQ(access, old);
    EXPECT_EQ(access->GetValue("All").GetInt(), 10);
    EXPECT_EQ(access->GetItemCount(), 1);
    EXPECT_EQ(access->GetItem(12).GetInt(), 20);
    EXPECT_TRUE(access->GetItem(77).IsEmpty());

    // A later argument for the same ID wins; no "All" removes the property.
    HProperties again;
    AddArg(again, "12", "20");
    AddArg(again, "12", "30");
    SetAccessFromArgs(container, "Rights", &again);
    EXPECT_TRUE(access->GetValue("All").IsEmpty());
    EXPECT_EQ(access->GetItem(12).GetInt(), 30);
}

TEST_F(RecordStampsTest, AccessFromArgsCreatesTheAccessRecord) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HObject* container = Record("Guarded");
    HProperties args;
    AddArg(args, "All", "20");
    // A null child name stands for "Access", as the lookup on the next line shows.
    SetAccessFromArgs(container, nullptr, &args);
    HObject* access = container->GetObject("Access");
    ASSERT_NE(access, nullptr);
    EXPECT_STREQ(ClassOf(access), "Access");
    EXPECT_EQ(access->GetValue("All").GetInt(), 20);
    // A container that is not stored cannot hold a new access record.
    EXPECT_EQ(CodeOf([&] { SetAccessFromArgs(&system, "NoSuchChild", &args); }), 502);
}

TEST_F(RecordStampsTest, ArgsFromAccess) {
    TestGeneralServer server;
    TestGeneralSystem system;
    HObject* container = Record("Guarded");
    HProperties none;
    // Without an access record the arguments get a single "All" of 100, stored as an integer and
    // not as text. Reading must not create the record either.
    SetArgsFromAccess(container, nullptr, &none);
    ASSERT_EQ(ArgList(none), (std::vector<std::pair<std::string, std::string>>{{"All", "100"}}));
    EXPECT_EQ(none.GetHeadPosition() != nullptr &&
                  none.GetAt(none.GetHeadPosition())->value.GetType() == HValue::TYPE_INT,
              true);
    EXPECT_EQ(container->GetObject("Access"), nullptr);

    HProperties args;
    AddArg(args, "All", "10");
    // The IDs are given as 40, then 7, and come back in that order, so they are not sorted.
    AddArg(args, "40", "20");
    AddArg(args, "7", "30");
    SetAccessFromArgs(container, nullptr, &args);
    HProperties form;
    // Arguments already in the list are kept and the rights appended after them, which leaves two
    // entries named "All".
    AddArg(form, "All", "existing");
    SetArgsFromAccess(container, nullptr, &form);
    EXPECT_EQ(ArgList(form), (std::vector<std::pair<std::string, std::string>>{
                                 {"All", "existing"}, {"All", "10"}, {"40", "20"}, {"7", "30"}}));

    // Without "All" only the IDs come back.
    HProperties idsOnly;
    // This call clears "All", 40 and 7 from the record. The default of 100 does not return,
    // because it applies only when there is no access record at all.
    AddArg(idsOnly, "5", "10");
    SetAccessFromArgs(container, nullptr, &idsOnly);
    HProperties back;
    SetArgsFromAccess(container, nullptr, &back);
    EXPECT_EQ(ArgList(back), (std::vector<std::pair<std::string, std::string>>{{"5", "10"}}));
}

// --- File names and lists. ------------------------------------------------------------

TEST(RecordFunctions, ImageFileNames) {
    // The last dot decides: "x.png.txt" gives "txt". The extension keeps its case while the image
    // check ignores it, so "x.GiF" gives "GiF" and is an image. In "\x83\x5c.gif" the byte 5c is a
    // trail byte, so the dot after it counts.
    struct Case {
        const char* name;
        bool image;
        const char* extension;  // null: none found
    } cases[] = {
        {"photo.JPG", true, "JPG"},
        {"photo.", false, nullptr},
        {"photo", false, nullptr},
        {"a.b.png", true, "png"},
        {"x.GiF", true, "GiF"},
        {"x.jpe", true, "jpe"},
        {"x.pjpeg", true, "pjpeg"},
        {"x.jpeg", true, "jpeg"},
        {"x.bmp", false, "bmp"},
        {"x.png.txt", false, "txt"},
        {".png", true, "png"},
        {"", false, nullptr},
        // Shift_JIS: the dot after a lead byte is its trail byte.
        {"\x81.png", false, nullptr},
        {"\x83\x5c.gif", true, "gif"},
        {"a.png\x81", false, "png\x81"},
    };
    for (const Case& c : cases) {
        // The preset text shows that the output is left untouched when no extension is found.
        HString out("keep");
        bool found = GetFileExtension(c.name, out);
        EXPECT_EQ(found, c.extension != nullptr) << c.name;
        EXPECT_STREQ(out.GetText(), c.extension != nullptr ? c.extension : "keep") << c.name;
        EXPECT_EQ(IsImageFileName(c.name), c.image) << c.name;
        // Stays 0 when nothing is thrown, so accepted and refused names share one comparison.
        int32_t code = 0;
        try {
            CheckImageFileName(c.name);
        } catch (const HQorinException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.image ? 0 : 14002) << c.name;
    }
    EXPECT_FALSE(IsImageFileName(nullptr));
}

TEST(RecordFunctions, ListWalkers) {
    HStringList list;
    // With -1 as fallback, "-3", "", "x7" and the overflowing "99999999999" all read as -1. "007"
    // reads as 7, and 2147483647, the largest 32-bit value, is still accepted.
    for (const char* text : {"12", "-3", "", "x7", "007", "99999999999", "2147483647", "last"}) {
        list.AddTailChars(text);
    }
    HPosition pos = list.GetHeadPosition();
    std::vector<int32_t> numbers;
    // Each call consumes one entry even when it answers the fallback, so seven calls leave the
    // position on "last".
    for (int i = 0; i < 7; ++i) numbers.push_back(NextListInt(list, pos, -1));
    EXPECT_EQ(numbers, (std::vector<int32_t>{12, -1, -1, -1, 7, -1, 2147483647}));
    EXPECT_STREQ(NextListString(list, pos).GetText(), "last");
    EXPECT_EQ(pos, nullptr);
    // At the end of the list the walkers answer "" or the fallback, and the position stays null.
    EXPECT_STREQ(NextListString(list, pos).GetText(), "");
    EXPECT_EQ(pos, nullptr);
    EXPECT_EQ(NextListInt(list, pos, 42), 42);
}

// --- The data system. ------------------------------------------------------------

TEST_F(RecordStampsTest, DataSystemIsCachedAndForgotten) {
    // Tried first without any system object, then with a general one, which does not count as a
    // data system: both end in 101.
    EXPECT_EQ(CodeOf([] { GetDataSystem(); }), 101);
    {
        TestGeneralServer server;
        TestGeneralSystem general;
        EXPECT_EQ(CodeOf([] { GetDataSystem(); }), 101);
    }
    // This server outlives the inner block, so the final 101 is due to the end of the data system
    // alone. The accessor must not keep a pointer to the destroyed object.
    TestGeneralServer server;
    {
        HQorinDataSystem system;
        EXPECT_EQ(GetDataSystem(), &system);
        EXPECT_EQ(GetDataSystem(), &system);
    }
    EXPECT_EQ(CodeOf([] { GetDataSystem(); }), 101);
}

}  // namespace
