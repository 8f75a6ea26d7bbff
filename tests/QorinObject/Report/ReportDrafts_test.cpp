// The working draft and the saved drafts: filling from nothing, from a
// report and from the request (files kept, replaced and removed on disk),
// the automatic notify list, companies, validation, and saving, updating,
// loading and deleting saved drafts.

#include "QorinObject/Report/HReportDrafts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "ReportTestSupport.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HFieldParsers.h"

namespace {

using namespace report_test;

// Gives 0 when the step ends normally, so a table can list accepted and refused steps alike. Other
// kinds of exception are not caught and fail the test.
int32_t CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Where Vec gives null the result is empty, so a missing list and an empty one look the same to
// the checks.
std::vector<uint32_t> IDs(HObject* list) {
    std::vector<uint32_t> out;
    HVector* v = Vec(list);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetDWord());
    return out;
}

// Passes null through, and gives null for an object without a record part. Most uses go straight
// on to GetItem, so they need an object that exists.
HRecord* Rec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

// A missing file reads as an empty text. Removal is therefore checked with exists, and this is
// used where contents are expected.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ReportDraftsTest : public ReportTest {
protected:
    // Makes a company card that lists the given users. The ID returned is the one a draft keeps
    // under "Companies" and a request sends as "Company".
    uint32_t Card(const char* name, std::vector<uint32_t> users) {
        HObject* cards = GetAddressCards(uint32_t{0});
        HObject* card = NewObjectOfClass("AddressCompany", cards);
        EXPECT_EQ(Coll(cards)->Add(card), 1);
        card->SetValue("Name", HValue(name));
        HVector* list = Vec(GetOrCreateChild(card, "Users", HTYPE_VECTOR, "Items"));
        for (uint32_t id : users) list->Add(HValue(static_cast<int32_t>(id)));
        return card->GetOID();
    }
    // A new item has just a type; the tests add "Default", "Disable" or "Necessary" to it. Its
    // object ID serves both as the request's field name and as the key of the value in the draft's
    // record.
    HObject* FormItem(const char* type) {
        HObject* items = GetReportFormItems();
        HObject* item = NewObjectOfClass("Object", items);
        EXPECT_EQ(Coll(items)->Add(item), 1);
        item->SetValue("Type", HValue(type));
        return item;
    }
    // Reaches the settings of a built-in field of the form, such as "Partner" or "Time", creating
    // them on first use.
    HObject* Fixed(const char* name) {
        return GetOrCreateChild(GetReportForm(), name, HTYPE_TARGET, "Object");
    }
    // The path is tied to user 0, so a test that logs in as someone else has to build its own.
    std::string PersonalFile(uint32_t entry) {
        return FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" +
               std::to_string(entry);
    }
    // Plays one request: arguments and uploads are collected first, then written into the working
    // draft. Clearing the arguments afterwards lets the next call start from none, so nothing has
    // to be taken back by hand.
    void Input(const char* subject = "Subject") {
        SetDraftFromInput(subject, "Partner", HDate(2026, 4, 1), HTime(9, 0, 0, 0),
                          HTime(10, 0, 0, 0), GetCGIArgs(), GetMultiPart());
        // The uploads stay: the queued file actions use them at commit.
        GetCGIArgs().RemoveAll();
    }
    uint32_t U(size_t i) const { return UserID(i); }
};

// Follows one working draft from an empty start through the adding and removal of companies, with
// the notify list worked out again each time.
TEST_F(ReportDraftsTest, NewDraftsAndCompanyUsersToNotify) {
    Login(0);
    HObject* text = FormItem("String");
    text->SetValue("Default", HValue("none"));
    HObject* off = FormItem("String");
    // A disabled item with a default shows that the default is not carried into a new draft.
    off->SetValue("Default", HValue("hidden"));
    off->SetValue("Disable", HValue(1));
    InitDraftReport(0);
    // The pointer is used to the end of the test: InitDraftReport refills the working draft in
    // place.
    HObject* draft = GetDraftReport();
    EXPECT_TRUE(IDs(draft->GetObject("Companies")).empty());
    EXPECT_TRUE(IDs(draft->GetObject("Notify")).empty());
    // The login user becomes the first member of a new draft but is not put on the notify list.
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{U(0)}));
    HDate today;
    ASSERT_EQ(today.SetToday(), 1);
    EXPECT_EQ(draft->GetValue("SetDate").GetDate().Compare(today), 0);
    EXPECT_STREQ(Rec(draft)->GetItem(text->GetOID()).GetText(), "none");
    // The disabled item has no entry at all, which is more than having an empty one.
    EXPECT_EQ(Rec(draft)->HasItem(off->GetOID()), 0);

    // A card listing the login user, A and B tells only A and B.
    const uint32_t acme = Card("Acme", {U(0), U(1), U(2)});
    const uint32_t beta = Card("Beta", {U(2), U(3)});
    InitDraftReport(acme);
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{acme}));
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(1), U(2)}));
    // Adding the same card twice, or an empty value, changes nothing. User 2 is on both cards and
    // is still listed once; user 3 is appended.
    AddDraftCompany(HValue(static_cast<int32_t>(beta)));
    AddDraftCompany(HValue(static_cast<int32_t>(beta)));
    AddDraftCompany(HValue::Empty);
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{acme, beta}));
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(1), U(2), U(3)}));
    // Acme goes: Hanako with it, Jiro stays through Beta.
    RemoveDraftCompany(acme);
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{beta}));
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(2), U(3)}));
    EXPECT_TRUE(IsUserOfCompanies(U(3), draft->GetObject("Companies")));
    EXPECT_FALSE(IsUserOfCompanies(U(1), draft->GetObject("Companies")));
    RemoveDraftCompany(999999);  // no card: nothing
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{beta}));
}

// One card lies in a book that denies reading. It is offered in three ways, at the start of a
// draft, by adding and through the request, and none may take the card or its users.
TEST_F(ReportDraftsTest, CardsOfUnreadableBooksAreNotTakenFromTheRequest) {
    Login(0);
    // This card is put in no book, so no book's access settings stand in its way.
    const uint32_t open = Card("Open", {U(1)});
    const uint32_t closed = Card("Closed", {U(2)});
    HObject* books = GetAddressBooks();
    HObject* book = NewObjectOfClass("Object", books);
    ASSERT_EQ(Coll(books)->Add(book), 1);
    GetOrCreateChild(book, "Access", HTYPE_TARGET, "Object")->SetValue("DenyRead", HValue(1));
    HObject* card = Coll(GetAddressCards(uint32_t{0}))->Lookup(closed);
    // Ties the card to the book from both sides: "Book" on the card and "Cards" on the book.
    // Without it the book's denial would have no bearing on the card.
    ASSERT_EQ(static_cast<HTarget*>(card->QueryType(HTYPE_TARGET))->SetRelation("Book", book, "Cards", 0), 1);
    InitDraftReport(closed);
    HObject* draft = GetDraftReport();
    EXPECT_TRUE(IDs(draft->GetObject("Companies")).empty());
    EXPECT_TRUE(IDs(draft->GetObject("Notify")).empty());
    AddDraftCompany(HValue(static_cast<int32_t>(closed)));
    EXPECT_TRUE(IDs(draft->GetObject("Companies")).empty());
    // The unreadable card is sent first, so the test also shows that the readable one after it is
    // still taken.
    AddArgument("Company", std::to_string(closed).c_str());
    AddArgument("Company", std::to_string(open).c_str());
    Input();
    EXPECT_EQ(IDs(draft->GetObject("Companies")), (std::vector<uint32_t>{open}));
    // User 2, who is listed on the closed card alone, must not reach the notify list by way of it.
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(1)}));
}

// The notify list is worked out from members and companies until SetDraftNotify is called; from
// then on input leaves it as chosen.
TEST_F(ReportDraftsTest, InputFillsMembersNotifyAndItemsUntilNotifyIsChosen) {
    Login(0);
    HObject* text = FormItem("Text");
    const uint32_t acme = Card("Acme", {U(3)});
    InitDraftReport(0);
    AddArgument("Member", std::to_string(U(0)).c_str());
    AddArgument("Member", std::to_string(U(1)).c_str());
    // Belongs to no user, so it is expected to be dropped while the two valid members keep their
    // order.
    AddArgument("Member", "987654");
    AddArgument("Company", std::to_string(acme).c_str());
    AddArgument(std::to_string(text->GetOID()).c_str(), "line one\r\nline two");
    AddArgument("Group", "Sales");
    Input("Sub\r\nject");
    HObject* draft = GetDraftReport();
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{U(0), U(1)}));
    // User 1 comes from the members and user 3 from the card. User 0 is a member too but, being
    // the login user, is left out.
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(1), U(3)}));
    // The line break stays in the subject as it was sent; nothing is cleaned up on the way into
    // the draft.
    EXPECT_STREQ(draft->GetValue("Subject").GetText(), "Sub\r\nject");
    EXPECT_STREQ(Rec(draft)->GetItem(text->GetOID()).GetText(), "line one\r\nline two");
    EXPECT_STREQ(draft->GetValue("Group").GetText(), "Sales");
    EXPECT_EQ(draft->GetValue("SetTime").GetTime().Compare(HTime(9, 0, 0, 0)), 0);

    AddArgument("Notify", std::to_string(U(2)).c_str());
    // An empty value sent along with the chosen users is ignored.
    AddArgument("Notify", "");
    SetDraftNotify(GetCGIArgs());
    // SetDraftNotify reads the arguments without going through Input, so they are cleared here;
    // otherwise "Notify" would still be there for the next request.
    GetCGIArgs().RemoveAll();
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(2)}));
    AddArgument("Member", std::to_string(U(3)).c_str());
    AddArgument("Company", std::to_string(acme).c_str());
    Input();
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{U(3)}));
    // Worked out from member 3 and the card of user 3, the list would now be user 3. It stays at
    // user 2 because it was chosen.
    EXPECT_EQ(IDs(draft->GetObject("Notify")), (std::vector<uint32_t>{U(2)}));

    // A disabled partner and time are left alone.
    Fixed("Partner")->SetValue("Disable", HValue(1));
    Fixed("Time")->SetValue("Disable", HValue(1));
    // The earlier input had filled both values. They are removed first, so that a value written in
    // spite of "Disable" would show.
    draft->RemoveValue("Partner");
    draft->RemoveValue("SetTime");
    Input();
    EXPECT_TRUE(draft->GetValue("Partner").IsEmpty());
    EXPECT_TRUE(draft->GetValue("SetTime").IsEmpty());
}

// Follows one file item through upload, replacement and removal. The draft is checked at once, but
// the disk only after NextRun, because the file actions wait for the commit.
TEST_F(ReportDraftsTest, UploadedFilesAreKeptReplacedAndRemoved) {
    Login(0);
    const uint32_t item = FormItem("File")->GetOID();
    const std::string field = std::to_string(item);
    CommitRun();
    Login(0);
    InitDraftReport(0);
    AddUpload(field.c_str(), "a.txt", "text/plain", "first");
    Input();
    // The record's value is the ID of an entry in the draft's "Files", and the same number is the
    // file's name on disk.
    const uint32_t first = Rec(GetDraftReport())->GetItem(item).GetDWord();
    ASSERT_NE(first, 0u);
    // "first" is five bytes long.
    EXPECT_EQ(Coll(GetDraftReport()->GetObject("Files"))->Lookup(first)->GetValue("Size").GetInt(), 5);
    NextRun();
    EXPECT_EQ(ReadFile(PersonalFile(first)), "first");

    // No upload: kept. A new upload: the old file goes.
    Login(0);
    // The request has neither an upload nor "Remove", which means no change to the file and not an
    // empty field.
    Input();
    EXPECT_EQ(Rec(GetDraftReport())->GetItem(item).GetDWord(), first);
    AddUpload(field.c_str(), "b.txt", "text/plain", "second");
    Input();
    const uint32_t second = Rec(GetDraftReport())->GetItem(item).GetDWord();
    EXPECT_NE(second, first);
    // The replaced entry has to leave "Files" along with its ID in the record; otherwise two would
    // be counted.
    EXPECT_EQ(Coll(GetDraftReport()->GetObject("Files"))->GetCount(), 1);
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(first)));
    EXPECT_EQ(ReadFile(PersonalFile(second)), "second");

    // "Remove" names the form item.
    Login(0);
    AddArgument("Remove", field.c_str());
    Input();
    // Removal takes both the value in the record and the entry in "Files"; the file itself follows
    // at the end of the run.
    EXPECT_EQ(Rec(GetDraftReport())->HasItem(item), 0);
    EXPECT_EQ(Coll(GetDraftReport()->GetObject("Files"))->GetCount(), 0);
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(second)));
}

// The codes tell the tests apart: 10204 for something necessary that is missing, 10401 for the
// date and 10404 for the times.
TEST_F(ReportDraftsTest, ValidationTakesTheFirstFailingTest) {
    Login(0);
    // Necessary but disabled, and not held by the draft during the table, so it must not affect
    // any row. It comes into play at the end.
    HObject* held = FormItem("String");
    held->SetValue("Necessary", HValue(1));
    held->SetValue("Disable", HValue(1));
    HObject* time = Fixed("Time");
    time->SetValue("Necessary", HValue(1));
    // The parser's result is not looked at, so 2026/2/29 goes on to the draft and the refusal has
    // to come from validation.
    auto date = [](const char* text) {
        HDate d;
        ParseDateText(HString(text), d);
        return d;
    };
    // A text that does not parse fails the test, so the rows with times past 24:00 build their
    // HTime directly.
    auto time_of = [](const char* text) {
        HTime t;
        if (text != nullptr) {
            EXPECT_TRUE(ParseTimeText(HString(text), t)) << text;
        }
        return t;
    };
    struct Row {
        const char* what;
        const char* subject;
        HDate date;
        HTime start;
        HTime end;
        int32_t code;
    };
    // 2026 has no 29 February and 2028 has one. An end of exactly 24:00 is allowed and one second
    // more is not. 18:00 to 09:00 is refused because an end may not come before its start on the
    // same day. A start without an end satisfies the necessary time; with neither, the code is
    // 10204.
    const Row rows[] = {
        {"fine", "s", HDate(2026, 3, 1), time_of("09:00"), time_of("10:00"), 0},
        {"no subject", "", HDate(2026, 3, 1), time_of("09:00"), time_of("10:00"), 10204},
        {"2026/2/29", "s", date("2026/2/29"), time_of("09:00"), HTime(), 10401},
        {"2028/2/29", "s", date("2028/2/29"), time_of("09:00"), HTime(), 0},
        {"start 25:00", "s", HDate(2026, 3, 1), HTime(25, 0, 0, 0), HTime(), 10404},
        {"end 24:00:00.00", "s", HDate(2026, 3, 1), time_of("09:00"), time_of("24:00"), 0},
        {"end 24:00:01", "s", HDate(2026, 3, 1), HTime(), HTime(24, 0, 1, 0), 10404},
        {"18:00 to 09:00", "s", HDate(2026, 3, 1), time_of("18:00"), time_of("09:00"), 10404},
        {"both unset, time necessary", "s", HDate(2026, 3, 1), HTime(), HTime(), 10204},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All four values are written for each row, so nothing is carried over from the row
        // before.
        HObject* draft = GetDraftReport();
        draft->SetValue("Subject", HValue(row.subject));
        draft->SetValue("SetDate", HValue(row.date));
        draft->SetValue("SetTime", HValue(row.start));
        draft->SetValue("EndTime", HValue(row.end));
        EXPECT_EQ(CodeOf([] { ValidateDraftReport(false); }), row.code);
    }
    // The time parser refuses what validation would refuse, without overflow.
    HTime parsed;
    // 4294967296 is 2 to the power of 32; in a 32-bit number it would wrap to 0 and pass as 00:00.
    for (const char* bad : {"25:00", "24:01", "99999:00", "4294967296:00"}) {
        EXPECT_FALSE(ParseTimeText(HString(bad), parsed)) << bad;
    }
    // Members required; a disabled necessary item is tested only when held.
    GetDraftReport()->SetValue("SetTime", HValue(HTime(9, 0, 0, 0)));
    EXPECT_EQ(CodeOf([] { ValidateDraftReport(true); }), 10204);
    Vec(GetOrCreateChild(GetDraftReport(), "Members", HTYPE_VECTOR, "Items"))->Add(HValue(1));
    EXPECT_EQ(CodeOf([] { ValidateDraftReport(true); }), 0);
    // Once the draft holds the item, even as an empty text, the necessary test applies to it
    // although it is disabled. With "x" it passes.
    Rec(GetDraftReport())->SetItem(held->GetOID(), HValue(""));
    EXPECT_EQ(CodeOf([] { ValidateDraftReport(true); }), 10204);
    Rec(GetDraftReport())->SetItem(held->GetOID(), HValue("x"));
    EXPECT_EQ(CodeOf([] { ValidateDraftReport(true); }), 0);
    // A necessary partner.
    Fixed("Partner")->SetValue("Necessary", HValue(1));
    // No partner was set in this test, so making it necessary is enough to be refused.
    EXPECT_EQ(CodeOf([] { ValidateDraftReport(true); }), 10204);
}

// The file's ID changes on the way: savedFile after the first save, copy in the loaded draft,
// moved after the update. Each NextRun lets the disk catch up before files are checked.
TEST_F(ReportDraftsTest, SavedDraftsAreSavedUpdatedLoadedAndDeleted) {
    Login(0);
    const uint32_t item = FormItem("File")->GetOID();
    CommitRun();
    Login(0);
    InitDraftReport(0);
    AddUpload(std::to_string(item).c_str(), "plan.txt", "text/plain", "plan");
    Input("Draft one");
    const uint32_t saved = SaveDraftReport();
    // Saving hands the contents over and leaves the working draft empty.
    EXPECT_TRUE(GetDraftReport()->GetValue("Subject").IsEmpty());
    HObject* draft = FindSavedDraft(saved);
    ASSERT_NE(draft, nullptr);
    EXPECT_STREQ(draft->GetValue("Subject").GetText(), "Draft one");
    EXPECT_EQ(draft->GetValue("DraftReport").GetInt(), 1);
    EXPECT_EQ(draft->GetValue("UID").GetDWord(), U(0));
    EXPECT_STREQ(draft->GetValue("Creator").GetText(), "Taro");
    const uint32_t savedFile = Rec(draft)->GetItem(item).GetDWord();
    NextRun();
    ASSERT_EQ(ReadFile(PersonalFile(savedFile)), "plan");

    // Loaded with the link: it cannot be saved as a new draft, only written
    // back, which empties the working draft.
    Login(0);
    LoadSavedDraft(saved, true);
    const uint32_t copy = Rec(GetDraftReport())->GetItem(item).GetDWord();
    // The loaded draft gets its own file entry, so changing or resetting it cannot touch the saved
    // draft's file.
    EXPECT_NE(copy, savedFile);
    EXPECT_EQ(CodeOf([] { SaveDraftReport(); }), 501);
    EXPECT_EQ(CodeOf([] { UpdateSavedDraft(999999); }), 501);
    GetDraftReport()->SetValue("Subject", HValue("Draft two"));
    // The saved draft takes over the working draft's contents and file. Its former file is then no
    // longer referred to and must vanish from disk, which is checked after NextRun.
    UpdateSavedDraft(saved);
    EXPECT_TRUE(GetDraftReport()->GetValue("Subject").IsEmpty());
    EXPECT_STREQ(FindSavedDraft(saved)->GetValue("Subject").GetText(), "Draft two");
    const uint32_t moved = Rec(FindSavedDraft(saved))->GetItem(item).GetDWord();
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(savedFile)));
    EXPECT_EQ(ReadFile(PersonalFile(moved)), "plan");

    // Loading copies the files: resetting the working draft leaves the
    // saved draft's file.
    Login(0);
    LoadSavedDraft(saved, false);
    ResetDraftReport();
    NextRun();
    // The reset removed the loaded copy only.
    EXPECT_EQ(ReadFile(PersonalFile(moved)), "plan");

    // A report from the loaded draft removes the saved one.
    Login(0);
    LoadSavedDraft(saved, true);
    GetDraftReport()->SetValue("SetDate", HValue(HDate(2026, 4, 1)));
    CreateReportFromDraft(false);
    EXPECT_EQ(FindSavedDraft(saved), nullptr);
    EXPECT_TRUE(GetDraftReport()->GetValue("rDID").IsEmpty());
    DeleteSavedDraft(saved);  // gone: nothing
    // Loading a saved draft that is gone is an error, while deleting it again is not.
    EXPECT_EQ(CodeOf([&] { LoadSavedDraft(saved, false); }), 501);
    NextRun();
    EXPECT_FALSE(std::filesystem::exists(PersonalFile(moved)));
}

// A draft may be tied to a schedule event through "EID". Saving requires that event to exist, and
// the saved draft is then listed in a map by event.
TEST_F(ReportDraftsTest, DraftsOfScheduleEventsNeedTheEvent) {
    Login(0);
    HObject* draft = GetDraftReport();
    draft->SetValue("Subject", HValue("Event"));
    draft->SetValue("EID", HValue(777777));
    draft->SetValue("Date", HValue(HDate(2031, 6, 3)));
    EXPECT_EQ(CodeOf([] { SaveDraftReport(); }), 16720);
    // The refused save must not leave a half-made draft in the list.
    EXPECT_EQ(Coll(GetSavedDrafts())->GetCount(), 0);

    // A saved draft of an existing event is filed under the event's ID
    // until an update leaves it without the event.
    std::vector<uint32_t> users{U(0)};
    const uint32_t event = AddSpotEvent(HDateTime(HDate(2031, 6, 3), HTime(10, 0, 0, 0)),
                                        HDateTime(HDate(2031, 6, 3), HTime(11, 0, 0, 0)), "Visit",
                                        "", "", false, users.data(), 1, nullptr, 0, nullptr, 0);
    // The same working draft is used again, because a refused save does not empty it; only the
    // event is replaced by a real one.
    draft->SetValue("EID", HValue(static_cast<int32_t>(event)));
    const uint32_t saved = SaveDraftReport();
    EXPECT_EQ(FindSavedDraft(saved)->GetValue("SID").GetDWord(), event);
    HMap* map = static_cast<HMap*>(GetDraftEventMap()->QueryType(HTYPE_MAP));
    ASSERT_NE(map, nullptr);
    // The event's ID is the key and the saved draft's ID the value, so drafts can be found from
    // their event.
    EXPECT_EQ(map->Contains(HValue(static_cast<int32_t>(event)), saved), 1);
    NextRun();
    Login(0);
    LoadSavedDraft(saved, true);
    EXPECT_EQ(GetDraftReport()->GetValue("EID").GetDWord(), event);
    // Without "EID" the update must clear both "SID" and the map's entry; if one stayed, the event
    // would still lead to a draft that no longer belongs to it.
    GetDraftReport()->RemoveValue("EID");
    UpdateSavedDraft(saved);
    EXPECT_TRUE(FindSavedDraft(saved)->GetValue("SID").IsEmpty());
    // The map is fetched again, since the earlier pointer dates from before NextRun.
    map = static_cast<HMap*>(GetDraftEventMap()->QueryType(HTYPE_MAP));
    EXPECT_EQ(map->Contains(HValue(static_cast<int32_t>(event)), saved), 0);
}

// User 0 writes the report and user 1, a member of it, starts a draft from it. The draft belongs
// to a different user than the report's writer, which decides what is copied.
TEST_F(ReportDraftsTest, ADraftFromAReportCopiesItsContentsAndFiles) {
    Login(0);
    const uint32_t item = FormItem("File")->GetOID();
    CommitRun();
    Login(0);
    InitDraftReport(0);
    AddUpload(std::to_string(item).c_str(), "r.txt", "text/plain", "report file");
    AddArgument("Member", std::to_string(U(1)).c_str());
    AddArgument("Group", "Sales");
    Input("Report");
    const uint32_t id = CreateReportFromDraft(false);
    NextRun();
    Login(1);
    InitDraftFromReport(id, false);
    HObject* draft = GetDraftReport();
    EXPECT_STREQ(draft->GetValue("Subject").GetText(), "Report");
    EXPECT_EQ(draft->GetValue("Modify").GetInt(), 1);
    EXPECT_TRUE(draft->GetValue("Group").IsEmpty());  // not the writer
    EXPECT_EQ(IDs(draft->GetObject("Members")), (std::vector<uint32_t>{U(1)}));
    const uint32_t entry = Rec(draft)->GetItem(item).GetDWord();
    ASSERT_NE(entry, 0u);
    // The report's own entry ID is read before the run ends, for the comparison of both files on
    // disk.
    const uint32_t reportEntry = Rec(FindReport(id))->GetItem(item).GetDWord();
    NextRun();
    // The copy lies in the folder of user 1, whose draft it is, so PersonalFile, which builds
    // paths for user 0, cannot be used.
    EXPECT_EQ(ReadFile(FileDirectory() + "/Personal/" + std::to_string(U(1)) + "/" +
                       std::to_string(entry)),
              "report file");
    // The report's file is still in place with the same contents: it was copied, not moved.
    EXPECT_EQ(ReadFile(FileDirectory() + "/Report/" + std::to_string(reportEntry)), "report file");
    Login(1);
    InitDraftFromReport(999999, false);  // no report: a new draft
    EXPECT_EQ(IDs(GetDraftReport()->GetObject("Members")), (std::vector<uint32_t>{U(1)}));
}

}  // namespace
