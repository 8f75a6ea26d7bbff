// The database application's shared helpers: copy names, name checks that
// throw bare ints, stamps, moves in value lists, masks, invoke arguments and
// the image-name check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "db/HDBValueText.h"
#include "odb/HValues.h"
#include "system/HArgs.h"

using namespace db_test;

namespace {

// Checks the small helpers on plain objects made in a temporary database, mostly as tables of
// inputs and expected results. Named builds the collections that the name helpers search; each
// member gets a "Name" and a "Title" with the prefix "t-", so a check on one value cannot match
// the other by accident. Name checks throw plain integers, which ThrownInt returns, with -1 when
// nothing was thrown. Stamps depend on the signed-in user and the run's fixed time, so the order
// of signing in, stamping and signing out matters.
class HelpersTest : public DBFixture {
protected:
    // A list of named members in the DB root.
    HObject* Named(const char* listName, const std::vector<std::string>& names) {
        HObject* list = GetOrCreateChild(DBRoot(), listName, HTYPE_COLLECTION, "List");
        for (const std::string& name : names) {
            HObject* member = NewObjectOfClass("Object", list);
            EXPECT_EQ(1, Collection(list)->Add(member));
            member->SetString("Name", name.c_str());
            member->SetString("Title", ("t-" + name).c_str());
        }
        return list;
    }
};

TEST_F(HelpersTest, CopyNames) {
    struct Case {
        const char* source;
        std::vector<std::string> members;
        const char* copy;
    };
    // A copy drops a trailing " - " with digits from the source name and takes the first free
    // number from 1. "Report - 12" becomes "Report", 1 and 2 are taken, so the result is "Report -
    // 3". Anything else at the end, such as " -12", " - x" or " - " without digits, stays part of
    // the base name.
    const Case cases[] = {
        {"Report - 12", {"Report - 1", "Report - 2"}, "Report - 3"},
        {"Report -12", {"Report - 1"}, "Report -12 - 1"},
        {"A -5", {}, "A -5 - 1"},       // the space at index 1 is never cut
        {"AB -5", {}, "AB -5 - 1"},     // nor at index 2
        {"Sales", {}, "Sales - 1"},     // a free bare name still gets " - 1"
        {"Sales - x", {}, "Sales - x - 1"},
        {"Sales - ", {}, "Sales -  - 1"},
        {"", {" - 1"}, " - 2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own container, so names from one case cannot occupy numbers in the
        // next. The source stays outside it and is not counted among the members.
        HObject* container = Named(("C" + std::to_string(++n)).c_str(), c.members);
        HObject* source = NewObjectOfClass("Object", DBRoot());
        source->SetString("Name", c.source);
        HString out;
        MakeUniqueCopyName(source, container, out);
        EXPECT_STREQ(c.copy, out.GetText()) << c.source;
    }
}

TEST_F(HelpersTest, NameChecksThrowBareInts) {
    HObject* list = Named("Names", {"Sales", "Stock"});
    const uint32_t sales = Collection(list)->GetHead()->GetOID();
    EXPECT_EQ(13701, ThrownInt([&] { CheckUniqueName(list, "Sales", 13701, 0); }));
    // The last argument is the ID of an object to leave out, so an object may keep its own name; 0
    // leaves out none.
    EXPECT_EQ(-1, ThrownInt([&] { CheckUniqueName(list, "Sales", 13701, sales); }));
    // The comparison is case-sensitive.
    EXPECT_EQ(-1, ThrownInt([&] { CheckUniqueName(list, "sales", 13701, 0); }));
    // This form names the value to compare, here "Title" instead of "Name".
    EXPECT_EQ(13717, ThrownInt([&] { CheckUniqueName(list, "Title", "t-Stock", 13717, 0); }));
    // A null list holds no names, so nothing is thrown.
    EXPECT_EQ(-1, ThrownInt([&] { CheckUniqueName(nullptr, "Sales", 13701, 0); }));

    // Folders, then databases, both kind-2 relations of the folder.
    const uint32_t did = NewDatabase("Ledger");
    HObject* folder = Folder();
    HObject* sub = NewObjectOfClass("Object", DBRoot());
    ASSERT_EQ(1, Collection(GetOrCreateChild(DBRoot(), "Folders", HTYPE_COLLECTION, nullptr))
                     ->Add(sub));
    sub->SetString("Name", "Archive");
    GetOrCreateRelation(folder, "Folders", 2, "Parent", "Relation");
    // The subfolder is tied to its parent by hand, because the check looks through the folder's
    // relations and not through the root's "Folders" collection.
    ASSERT_EQ(1, static_cast<HTarget*>(sub->QueryType(HTYPE_TARGET))
                     ->SetRelation("Parent", folder, "Folders", 1));
    EXPECT_EQ(13701, ThrownInt([&] { IsNameTakenInDBFolder(folder, "Ledger", 13701, 0); }));
    EXPECT_EQ(13701, ThrownInt([&] { IsNameTakenInDBFolder(folder, "Archive", 13701, 0); }));
    // With code 0 a taken name is reported as true instead of being thrown. A free name gives
    // false whatever the code.
    EXPECT_TRUE(IsNameTakenInDBFolder(folder, "Ledger", 0, 0));
    EXPECT_FALSE(IsNameTakenInDBFolder(folder, "Ledger", 0, did));
    EXPECT_FALSE(IsNameTakenInDBFolder(folder, "Other", 13701, 0));
}

TEST_F(HelpersTest, StampsMasksAndArguments) {
    HObject* object = NewObjectOfClass("Object", DBRoot());
    // Without a value name the stamp goes to "MTime"; the second call names "CTime" itself.
    TouchTime(object);
    TouchTime(object, "CTime");
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, object->GetValue("MTime").GetType());
    EXPECT_EQ(settings_test::kRunTime, object->GetValue("MTime").GetInt());
    EXPECT_EQ(settings_test::kRunTime, object->GetValue("CTime").GetInt());

    // Given user; given text; the signed-in user; nobody.
    SetUserStamp(object, "UID", "Creater", User(1), "ignored");
    EXPECT_EQ(static_cast<int32_t>(userIDs[1]), object->GetValue("UID").GetInt());
    EXPECT_STREQ("Hanako", object->GetValue("Creater").GetText());
    SetUserStamp(object, "UID", "Creater", nullptr, "Mail import");
    EXPECT_TRUE(object->GetValue("UID").IsEmpty());
    EXPECT_STREQ("Mail import", object->GetValue("Creater").GetText());
    SignIn(0);
    SetUserStamp(object, "UID", "Creater", nullptr, nullptr);
    EXPECT_EQ(static_cast<int32_t>(userIDs[0]), object->GetValue("UID").GetInt());
    EXPECT_STREQ("Taro", object->GetValue("Creater").GetText());
    SignOut();
    SetUserStamp(object, "UID", "Creater", nullptr, nullptr);
    EXPECT_TRUE(object->GetValue("UID").IsEmpty());
    EXPECT_TRUE(object->GetValue("Creater").IsEmpty());

    const std::string dashes(15, '-'), stars(15, '*');
    // The mask is 15 characters long whatever the input, so it does not reveal the text's length.
    // Parity of the character code picks the sign: 0x62 is even and gives dashes, 0x61 is odd and
    // gives stars. Empty and null texts give stars.
    EXPECT_EQ(dashes, MaskText("b"));  // 0x62, even
    EXPECT_EQ(stars, MaskText("a"));
    EXPECT_EQ(stars, MaskText(""));
    EXPECT_EQ(stars, MaskText(nullptr));
    EXPECT_EQ(dashes, MaskText("\x82\xa0"));

    HArgs args;
    args.Add(HValue(7));
    HValue objectValue;
    objectValue.SetObject(object);
    args.Add(objectValue);
    // A value that is not an object, an index past the end and a null argument list all give null,
    // so callers need only one test.
    EXPECT_EQ(nullptr, GetObjectArgument(&args, 0));
    EXPECT_EQ(object, GetObjectArgument(&args, 1));
    EXPECT_EQ(nullptr, GetObjectArgument(&args, 2));
    EXPECT_EQ(nullptr, GetObjectArgument(nullptr, 0));

    // The upper-case extension must pass; an exception here would fail the test. The refusal below
    // is an HQorinException, unlike the bare integers of the name checks.
    HDBApplication::CheckImageFileName("photo.JPE");
    try {
        HDBApplication::CheckImageFileName("photo.bmp");
        ADD_FAILURE() << "not an image name";
    } catch (const HQorinException& e) {
        EXPECT_EQ(13716, e.GetCode());
    }

    // The request time of the run, never the clock.
    HSetCurrentTime(settings_test::kRunTime + 7200);
    HString when;
    // The flag adds the seconds, and the hour is written without a leading zero.
    EXPECT_STREQ("2026/12/13 9:00:00", FormatDBRequestDateTime(when, true).GetText());
    EXPECT_STREQ("2026/12/13 9:00", FormatDBRequestDateTime(when, false).GetText());

    GetOrCreateChild(object, "Notification", 0, "Object");
    RemoveNotificationSettings(object);
    EXPECT_EQ(nullptr, object->GetObject("Notification"));
    // Removing settings that are already gone must do nothing.
    RemoveNotificationSettings(object);
    // The record-notice list is one process-wide object, set to the database
    // asked for.
    HObject* list = GetNotifyList(1);
    ASSERT_NE(nullptr, list);
    // Both calls return the same pointer, so a list fetched for one database must not be kept in
    // use after asking for another.
    EXPECT_EQ(list, GetNotifyList(2));
    EXPECT_NE(nullptr, list->QueryType(HTYPE_COLLECTION));
}

TEST_F(HelpersTest, MovesInValueLists) {
    // A move returns the item's index afterwards, or -1 when the item is absent. Moving 3 up in 1,
    // 2, 3, 4 takes it from index 2 to 1. An item already at the edge keeps its index and the list
    // stays unchanged, so a result of 0 or 3 does not by itself tell that something moved.
    struct Case {
        const char* what;
        int32_t (*move)(HObject*, const HValue&);
        int32_t item;
        int32_t result;
        std::vector<int32_t> after;
    };
    const Case cases[] = {
        {"up", MoveItemUp, 3, 1, {1, 3, 2, 4}},
        {"up first", MoveItemUp, 1, 0, {1, 2, 3, 4}},
        {"up absent", MoveItemUp, 9, -1, {1, 2, 3, 4}},
        {"down", MoveItemDown, 2, 2, {1, 3, 2, 4}},
        {"down last", MoveItemDown, 4, 3, {1, 2, 3, 4}},
        {"down absent", MoveItemDown, 9, -1, {1, 2, 3, 4}},
        {"top", MoveItemToTop, 3, 0, {3, 1, 2, 4}},
        {"top first", MoveItemToTop, 1, 0, {1, 2, 3, 4}},
        {"end", MoveItemToEnd, 2, 3, {1, 3, 4, 2}},
        {"end last", MoveItemToEnd, 4, 3, {1, 2, 3, 4}},
        {"end absent", MoveItemToEnd, 9, -1, {1, 2, 3, 4}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The moves change the list in place, so each case starts from a fresh one under its own
        // name.
        HObject* list = GetOrCreateChild(DBRoot(), ("V" + std::to_string(++n)).c_str(),
                                         HTYPE_VECTOR, "Items");
        auto* values = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        for (int32_t v : {1, 2, 3, 4}) values->Add(HValue(v));
        EXPECT_EQ(c.result, c.move(list, HValue(c.item))) << c.what;
        std::vector<int32_t> after;
        for (int32_t i = 0; i < values->GetCount(); ++i) after.push_back(values->GetAt(i).GetInt());
        EXPECT_EQ(c.after, after) << c.what;
    }
}

}  // namespace
