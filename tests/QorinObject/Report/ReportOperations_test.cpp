// Creating, changing and deleting reports: the distribution to writer,
// members and notified users (read back from the committed file with
// Python's sqlite3 and the report record reader), draft files moved to the
// report, date changes in the report calendar and the company card links,
// private reports, reports of schedule events and the rights checks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Address/HAddressReportLinks.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportOperations.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HEventEntry.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/Schedule/HScheduleEvents.h"
#include "ReportTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using namespace report_test;

// Gives the code of a thrown HServerException, or 0 if the step ran through. Results such as that
// of ModifyReport are discarded, so tests that need them call the function directly.
int32_t CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

std::vector<uint32_t> IDs(HObject* list) {
    std::vector<uint32_t> out;
    HVector* v = Vec(list);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetDWord());
    return out;
}

// Passes null through, but the result may be null too if the object is no record; callers use it
// on reports, drafts and notice lists.
HRecord* Rec(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HRecord*>(object->QueryType(HTYPE_RECORD));
}

// The object must be a target: the pointer is used without a check.
HObject* Relation(HObject* object, const char* name) {
    return static_cast<HTarget*>(object->QueryType(HTYPE_TARGET))->GetRelation(name);
}

// Binary mode keeps zero bytes and "\r\n" as stored. A file that cannot be opened gives an empty
// string, which differs from the bytes the tests expect.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A request run: the checks of page callers apply.
class PageRun {
public:
    // Registers the server for the scope of the object and clears it before m_server goes away.
    // Tests place it late or in a block of its own, so that the preparation runs without the page
    // checks.
    PageRun() { HServerContext::Instance().SetServer(&m_server); }
    ~PageRun() { HServerContext::Instance().SetServer(nullptr); }

private:
    HServer m_server;
};

// The helpers write straight into the working draft of the logged-in user, so a login must come
// before them. The tests then create or change reports from that draft and look at the result in
// memory or in the committed files.
class ReportOperationsTest : public ReportTest {
protected:
    void SetTime(int32_t seconds) {
        // Sets the clock to a fixed second through an option, for example "ts.1800000000", so that
        // notice and change times can be compared exactly.
        ASSERT_EQ(System().SetOption("TimeStamp", ("ts." + std::to_string(seconds)).c_str()), 1);
    }
    int32_t U(size_t i) const { return static_cast<int32_t>(UserID(i)); }
    // The draft's value list of that name := the users' IDs.
    void DraftList(const char* name, std::vector<uint32_t> ids) {
        // The list is emptied first because the draft outlives a created report; without this,
        // users of an earlier step would be carried into the next one.
        HVector* list = Vec(GetOrCreateChild(GetDraftReport(), name, HTYPE_VECTOR, "Items"));
        list->RemoveAll();
        for (uint32_t id : ids) list->Add(HValue(static_cast<int32_t>(id)));
    }
    void DraftBasics(const char* subject, const HDate& date) {
        HObject* draft = GetDraftReport();
        draft->SetValue("Subject", HValue(subject));
        draft->SetValue("SetDate", HValue(date));
    }
    // A company card of the address book with "Name" and the users.
    uint32_t Card(const char* name, std::vector<uint32_t> users = {}) {
        HObject* cards = GetAddressCards();
        HObject* card = NewObjectOfClass("AddressCompany", cards);
        EXPECT_EQ(Coll(cards)->Add(card), 1);
        card->SetValue("Name", HValue(name));
        // The section is part of the company text of a report: "Acme" with "Sales" becomes "Acme
        // Sales".
        card->SetValue("Section", HValue("Sales"));
        HVector* list = Vec(GetOrCreateChild(card, "Users", HTYPE_VECTOR, "Items"));
        for (uint32_t id : users) list->Add(HValue(static_cast<int32_t>(id)));
        return card->GetOID();
    }
    uint32_t FormItem(const char* type) {
        HObject* items = GetReportFormItems();
        HObject* item = NewObjectOfClass("Object", items);
        EXPECT_EQ(Coll(items)->Add(item), 1);
        item->SetValue("Type", HValue(type));
        return item->GetOID();
    }
    // The report reader's lines, one per query ("OID/NAME/..."), read from
    // the committed report database in one run of the reader.
    std::vector<std::string> Stored(const std::vector<std::string>& queries) {
        // All queries go into one command, and the answers are expected in the same order, one
        // line per query. Error output is merged in, so a failing reader shows up as a wrong
        // number of lines together with its message.
        std::string command = "python3 '" + SourceDir() +
                              "/tests/QorinObject/Report/report_reader.py' '" + DataDirectory() +
                              "/report.odbx'";
        for (const std::string& q : queries) command += " '" + q + "'";
        std::stringstream out(test_components::CommandOutput(command + " 2>&1"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }
    static std::string SourceDir() {
        // Without the variable the scripts are looked for relative to the current directory.
        const char* dir = std::getenv("QORIN_SOURCE_DIR");
        return dir == nullptr ? std::string(".") : dir;
    }
    bool InCalendar(uint32_t reportID, const HDate& date) {
        // The calendar is keyed by date and holds report IDs, so a report that moved must be
        // missing under the old date as well as present under the new one.
        return static_cast<HMap*>(GetReportCalendar()->QueryType(HTYPE_MAP))
                   ->Contains(HValue(date), reportID) != 0;
    }
};

TEST_F(ReportOperationsTest, CreateDistributesToWriterMembersAndNotifiedAsStored) {
    if (!test_components::HavePython("sqlite3")) GTEST_SKIP() << "python3 with sqlite3";
    Login(0);  // W
    SetTime(1800000000);
    DraftBasics("Visit", HDate(2026, 5, 1));
    DraftList("Members", {UserID(1), UserID(2)});  // A, B
    // User 2 is in both lists but must be subscribed and notified once.
    DraftList("Notify", {UserID(2), UserID(3)});   // B, C
    const uint32_t first = CreateReportFromDraft(false);
    SetTime(1800000100);
    // The subject and date are replaced, while "Members" and "Notify" are left as they are. The
    // draft keeps them after the first report, so both reports go to the same users.
    DraftBasics("Second visit", HDate(2026, 5, 2));
    const uint32_t id = CreateReportFromDraft(false);
    HObject* report = FindReport(id);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(IDs(report->GetObject("Subscribes")),
              (std::vector<uint32_t>{UserID(0), UserID(1), UserID(2), UserID(3)}));
    std::vector<uint32_t> users;
    // The reader's queries use the object IDs of the per-user records, not the user IDs. They are
    // collected before NextRun, which also commits the data that the reader opens.
    for (size_t i = 0; i < 4; ++i) users.push_back(GetReportUser(UserID(i))->GetOID());
    NextRun();

    // Reports are stored in the order of their IDs, so "first" < "id".
    ASSERT_LT(first, id);
    const std::string r1 = std::to_string(first), r2 = std::to_string(id);
    auto q = [](uint32_t oid, const char* path) { return std::to_string(oid) + "/" + path; };
    // The 14 answers are two for the second report, three for the writer and three for each of the
    // other users. The latter start at index 5, which is why the loop below takes steps of three.
    const std::vector<std::string> lines =
        Stored({q(id, "Subscribes"), std::to_string(id), q(users[0], "Notified"),
                q(users[0], "Received"), q(users[0], "Sent"), q(users[1], "Notified"),
                q(users[1], "NTS"), q(users[1], "Received"), q(users[2], "Notified"),
                q(users[2], "NTS"), q(users[2], "Received"), q(users[3], "Notified"),
                q(users[3], "NTS"), q(users[3], "Received")});
    ASSERT_EQ(lines.size(), 14u) << (lines.empty() ? "" : lines.back());
    // The reader prints a type letter before each value: "i" for an integer, "s" for a string, "d"
    // for a date.
    EXPECT_EQ(lines[0], "values i" + std::to_string(U(0)) + " i" + std::to_string(U(1)) + " i" +
                            std::to_string(U(2)) + " i" + std::to_string(U(3)));
    EXPECT_NE(lines[1].find("Subject=sSecond visit"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("SetDate=d2026-5-2"), std::string::npos) << lines[1];
    // The writer: no notification, both lists headed by the newer report.
    EXPECT_EQ(lines[2], "values ");
    EXPECT_EQ(lines[3], "members " + r2 + " " + r1);
    EXPECT_EQ(lines[4], "members " + r2 + " " + r1);
    // A, B and C: notified newest first, each with its notice time.
    for (size_t i = 5; i < 14; i += 3) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i], "values i" + r2 + " i" + r1);
        // The notice times are listed by report ID, so the older report stands first here, while
        // the two lists around them have the newer one first. The times are those set before each
        // creation.
        EXPECT_EQ(lines[i + 1], "items " + r1 + "=ts1800000000 " + r2 + "=ts1800000100");
        EXPECT_EQ(lines[i + 2], "members " + r2 + " " + r1);
    }
}

TEST_F(ReportOperationsTest, DeletedUsersAreDroppedAndDraftFilesMoveToTheReport) {
    Login(0);
    const uint32_t fileItem = FormItem("File");
    const uint32_t textItem = FormItem("String");
    CommitRun();
    Login(0);
    InitDraftReport(0);
    // The length is given because the zero byte would end the text early: 6 letters, the zero, 4
    // letters, "\r" and "\n" make 13 bytes.
    const std::string bytes("report\0file\r\n", 13);
    // The upload and the text argument are named by the object ID of their form item, which is
    // also the key of the value in the draft and in the report.
    AddUpload(std::to_string(fileItem).c_str(), "plan.pdf", "application/pdf", bytes);
    AddArgument(std::to_string(textItem).c_str(), "kept");
    AddArgument("Member", std::to_string(UserID(1)).c_str());
    AddArgument("Member", "987654");  // no such user
    SetDraftFromInput("Plan", "", HDate(2026, 6, 1), HTime(), HTime(), GetCGIArgs(), GetMultiPart());
    // For a file item the record holds the ID of the entry in "Files", and the stored file is
    // named after that ID.
    const uint32_t draftEntry = Rec(GetDraftReport())->GetItem(fileItem).GetDWord();
    ASSERT_NE(draftEntry, 0u);
    // A user deleted after being put into the draft.
    Vec(GetDraftReport()->GetObject("Notify"))->Add(HValue(987655));
    NextRun();
    const std::string draftFile =
        FileDirectory() + "/Personal/" + std::to_string(UserID(0)) + "/" + std::to_string(draftEntry);
    ASSERT_EQ(ReadFile(draftFile), bytes);

    Login(0);
    const uint32_t id = CreateReportFromDraft(false);
    HObject* report = FindReport(id);
    // Both unknown IDs are gone. User 1 is in "Notify" as well, although the input named him as a
    // member and gave no users to notify.
    EXPECT_EQ(IDs(report->GetObject("Subscribes")), (std::vector<uint32_t>{UserID(0), UserID(1)}));
    EXPECT_EQ(IDs(report->GetObject("Notify")), (std::vector<uint32_t>{UserID(1)}));
    EXPECT_EQ(FindReportUser(987654), nullptr);
    const uint32_t entry = Rec(report)->GetItem(fileItem).GetDWord();
    ASSERT_NE(entry, 0u);
    // The report gets an entry of its own rather than the draft's ID, so the file name on disk
    // changes with the move.
    EXPECT_NE(entry, draftEntry);
    EXPECT_STREQ(Rec(report)->GetItem(textItem).GetText(), "kept");
    EXPECT_STREQ(Coll(report->GetObject("Files"))->Lookup(entry)->GetValue("FileName").GetText(),
                 "plan.pdf");
    HObject* draft = GetDraftReport();
    // The draft gives up both the entry and the item that pointed to it. Otherwise its record
    // would refer to a file that is no longer there.
    EXPECT_EQ(Coll(draft->GetObject("Files"))->GetCount(), 0);
    EXPECT_EQ(Rec(draft)->HasItem(fileItem), 0);
    NextRun();
    // The disk is looked at after the run has ended: the draft's file is gone and the same bytes
    // are in the report folder under the new ID.
    EXPECT_FALSE(std::filesystem::exists(draftFile));
    EXPECT_EQ(ReadFile(FileDirectory() + "/Report/" + std::to_string(entry)), bytes);
}

TEST_F(ReportOperationsTest, DateChangeRekeysCalendarAndCardLinks) {
    Login(0);
    const uint32_t acme = Card("Acme");
    const uint32_t beta = Card("Beta");
    DraftBasics("Sales", HDate(2026, 7, 1));
    DraftList("Companies", {acme, beta, 4242});  // 4242: no card
    const uint32_t id = CreateReportFromDraft(false);
    HObject* report = FindReport(id);
    // The plus stands for Beta, the second company. The ID 4242 has no card and does not stop the
    // creation.
    EXPECT_STREQ(report->GetValue("Company").GetText(), "Acme Sales+");
    EXPECT_TRUE(InCalendar(id, HDate(2026, 7, 1)));
    // The link's object ID is kept to tell a link that was left alone from one that was removed
    // and made again.
    const uint32_t link = FindAddressReportLink(acme, id)->GetOID();
    NextRun();

    // The same date: links are kept as they are.
    Login(0);
    // A change goes through the draft: it is filled from the report, edited and written back by
    // ModifyReport. Leaving out this step would write whatever the draft held before.
    InitDraftFromReport(id, false);
    GetDraftReport()->SetValue("Subject", HValue("Sales, again"));
    EXPECT_EQ(ModifyReport(id), 1);
    EXPECT_EQ(FindAddressReportLink(acme, id)->GetOID(), link);
    NextRun();

    // A new date: the calendar key and every link follow; a dropped company
    // loses its link.
    Login(0);
    InitDraftFromReport(id, false);
    GetDraftReport()->SetValue("SetDate", HValue(HDate(2026, 8, 3)));
    // Removing the ID from the draft's list is enough to drop the company; ModifyReport compares
    // and removes the card's link.
    Vec(GetDraftReport()->GetObject("Companies"))->RemoveEqual(HValue(static_cast<int32_t>(beta)));
    EXPECT_EQ(ModifyReport(id), 1);
    NextRun();
    Login(0);
    EXPECT_FALSE(InCalendar(id, HDate(2026, 7, 1)));
    EXPECT_TRUE(InCalendar(id, HDate(2026, 8, 3)));
    HObject* moved = FindAddressReportLink(acme, id);
    ASSERT_NE(moved, nullptr);
    // The link carries its own copy of the date, so it has to be changed together with the report
    // and the calendar.
    EXPECT_EQ(moved->GetValue("SetDate").GetDate().Compare(HDate(2026, 8, 3)), 0);
    EXPECT_EQ(FindAddressReportLink(beta, id), nullptr);
    EXPECT_STREQ(FindReport(id)->GetValue("Company").GetText(), "Acme Sales");
    EXPECT_STREQ(FindReport(id)->GetValue("EID").GetText(), std::to_string(U(0)).c_str());
    // The card's link list as stored in the address book's file.
    HObject* links = Coll(GetAddressCards())->Lookup(acme)->GetObject("Reports");
    ASSERT_NE(links, nullptr);
    // The IDs of the list and the link are taken as numbers now, because the script runs after
    // this run has ended.
    const uint32_t listID = static_cast<HPersist*>(links->QueryType(HTYPE_PERSIST))->GetOID();
    const uint32_t linkID = moved->GetOID();
    NextRun();
    // The checks in memory above have been made by now, so without Python the test ends here
    // instead of being skipped as a whole.
    if (!test_components::HavePython("sqlite3")) return;
    int status = -1;
    const std::string rows = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/QorinObject/Address/address_reader.py' '" +
            DataDirectory() + "/address.odbx' " + std::to_string(listID) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << rows;
    // Exactly one row is expected, under the new date. A row left under 2026-7-1 would make the
    // output longer and fail the comparison.
    EXPECT_EQ(rows, "member " + std::to_string(linkID) + " 2026-8-3\n");
}

TEST_F(ReportOperationsTest, DroppingAMemberOfAPrivateReportDropsHisSubscription) {
    // The same steps run for a private and for an open report. The expected values are the
    // opposite of isPrivate: a user who leaves an open report keeps his subscription, since he may
    // still read it.
    for (bool isPrivate : {true, false}) {
        SCOPED_TRACE(isPrivate);
        // The login is repeated in each pass because NextRun ends the run at the bottom of the
        // loop.
        Login(0);
        DraftBasics("Closed", HDate(2026, 9, 1));
        DraftList("Members", {UserID(0), UserID(1), UserID(2)});
        DraftList("Notify", {UserID(1)});
        const uint32_t id = CreateReportFromDraft(isPrivate);
        // Jiro leaves the members.
        InitDraftFromReport(id, false);
        DraftList("Members", {UserID(0), UserID(1)});
        EXPECT_EQ(ModifyReport(id), 1);
        HObject* report = FindReport(id);
        HObject* jiro = GetReportUser(UserID(2));
        // Losing access has to take effect in three places: the report's subscribers, the user's
        // notifications and his received list. One left behind would still point him to a report
        // he cannot read.
        EXPECT_EQ(Vec(report->GetObject("Subscribes"))->Contains(HValue(U(2))), !isPrivate);
        EXPECT_EQ(Vec(jiro->GetObject("Notified"))->Contains(HValue(static_cast<int32_t>(id))),
                  !isPrivate);
        EXPECT_EQ(Coll(Relation(jiro, "Received"))->ContainsOID(id) != 0, !isPrivate);
        // User 1 stays a member and a notified user, so his subscription survives in both passes.
        EXPECT_TRUE(Vec(report->GetObject("Subscribes"))->Contains(HValue(U(1))));
        NextRun();
    }
    // A subscriber whose user was deleted does not stop a change of a
    // private report; he only loses the subscription.
    Login(0);
    DraftBasics("Closed", HDate(2026, 9, 2));
    DraftList("Members", {UserID(0)});
    // The draft still holds the users from the loop above, so the list is cleared explicitly.
    DraftList("Notify", {});
    const uint32_t id = CreateReportFromDraft(true);
    // The ID is added to the report itself, as if the user had been deleted after subscribing.
    // Checking the remaining subscribers must cope with an ID that has no user.
    Vec(FindReport(id)->GetObject("Subscribes"))->Add(HValue(987654));
    InitDraftFromReport(id, false);
    EXPECT_EQ(ModifyReport(id), 1);
    EXPECT_EQ(IDs(FindReport(id)->GetObject("Subscribes")), (std::vector<uint32_t>{UserID(0)}));
}

TEST_F(ReportOperationsTest, AMemberWhoLeavesAPrivateReportCanNoLongerReadIt) {
    Login(0);
    DraftBasics("Closed", HDate(2026, 9, 1));
    DraftList("Members", {UserID(0), UserID(1)});
    const uint32_t id = CreateReportFromDraft(true);
    NextRun();
    // Hanako, a member and not the writer, may change it ...
    Login(1);
    {
        PageRun page;
        InitDraftFromReport(id, false);
        // Hanako removes herself from the members, and the next line clears the notified users, so
        // no list makes her a reader any more.
        DraftList("Members", {UserID(0)});
        DraftList("Notify", {});
        // The change is carried out, but the result is 0 where other tests get 1, because the user
        // who made it has lost access through it.
        EXPECT_EQ(ModifyReport(id), 0);
        // ... and from then on neither change it nor copy it into a draft.
        EXPECT_EQ(CodeOf([&] { ModifyReport(id); }), 10103);
        EXPECT_EQ(CodeOf([&] { MakeReportPublic(id); }), 10103);
        // Copying into a draft has to be refused too, since the draft would otherwise show her the
        // contents.
        EXPECT_EQ(CodeOf([&] { InitDraftFromReport(id, true); }), 10103);
        EXPECT_EQ(CodeOf([&] { DeleteAllReports(); }), 10104);
    }
    // The page run is over, yet the answer is still no: this test looks at the login user, not at
    // the kind of run. An unknown ID also gives 0 instead of an exception.
    EXPECT_EQ(IsLoginUserReportReader(id), 0);
    EXPECT_EQ(IsLoginUserReportReader(999999), 0);
    // Changing an unknown report fails with 501, as does making it private, while deleting one
    // passes without an exception.
    EXPECT_EQ(CodeOf([&] { ModifyReport(999999); }), 501);
    EXPECT_EQ(CodeOf([&] { MakeReportPrivate(999999); }), 501);
    EXPECT_EQ(CodeOf([&] { DeleteReport(999999); }), 0);
}

TEST_F(ReportOperationsTest, MakingPrivateTwiceChangesNothingTheSecondTime) {
    Login(0);
    SetTime(1800000000);
    DraftBasics("Open", HDate(2026, 9, 1));
    DraftList("Members", {UserID(0)});
    const uint32_t id = CreateReportFromDraft(false);
    HObject* report = FindReport(id);
    // Saburo subscribed from elsewhere (a comment), and is no reader.
    Vec(report->GetObject("Subscribes"))->Add(HValue(U(3)));
    AddReportNotification(UserID(3), id);
    Login(1);
    // User 1 is neither writer, member nor notified. The refusal comes without a page run, so this
    // check does not depend on one.
    EXPECT_EQ(CodeOf([&] { MakeReportPrivate(id); }), 16703);
    Login(0);
    SetTime(1800000500);
    MakeReportPrivate(id);
    EXPECT_EQ(report->GetValue("Private").GetInt(), 1);
    EXPECT_EQ(report->GetValue("ETime").GetInt(), 1800000500);
    EXPECT_FALSE(Vec(report->GetObject("Subscribes"))->Contains(HValue(U(3))));
    EXPECT_FALSE(Vec(GetReportUser(UserID(3))->GetObject("Notified"))
                     ->Contains(HValue(static_cast<int32_t>(id))));
    Login(1);  // not a reader, but nothing is to be done
    SetTime(1800000900);
    // The same user was refused with 16703 above. Now the report is already private and the call
    // returns before that check; an exception here would fail the test.
    MakeReportPrivate(id);
    // Time and editor are still those of the first call, although the clock and the login have
    // changed since.
    EXPECT_EQ(report->GetValue("ETime").GetInt(), 1800000500);
    EXPECT_EQ(report->GetValue("EID").GetDWord(), UserID(0));
    Login(0);
    MakeReportPublic(id);
    // Making the report public clears the value instead of storing 0, in line with the tests that
    // look at whether "Private" is empty.
    EXPECT_TRUE(report->GetValue("Private").IsEmpty());
}

TEST_F(ReportOperationsTest, ReportsOfScheduleEventsAndTheirDeletion) {
    Login(0);
    std::vector<uint32_t> users{UserID(0)};
    const uint32_t single = AddSpotEvent(HDateTime(HDate(2031, 6, 3), HTime(10, 0, 0, 0)),
                                         HDateTime(HDate(2031, 6, 3), HTime(11, 0, 0, 0)), "Visit",
                                         "Acme", "", false, users.data(), 1, nullptr, 0, nullptr, 0);
    // Weekly on Mondays from 2 June 2031: the third occurrence is 16 June.
    const uint32_t weekly = AddRegularEvent(HDate(2031, 6, 2), HDate(), "week", 1, HTime(9, 0, 0, 0),
                                            HTime(10, 0, 0, 0), "Weekly", "sync", "", false,
                                            users.data(), 1, nullptr, 0, nullptr, 0);
    ASSERT_NE(single, 0u);
    ASSERT_NE(weekly, 0u);
    DraftBasics("Visit report", HDate(2031, 6, 3));
    DraftList("Members", {UserID(0)});
    DraftList("Notify", {UserID(1)});
    const uint32_t first = CreateReportForEvent(single, HDate(2031, 6, 3), false);
    HValue day;
    day.SetDate(HDate(2031, 6, 3));
    // Event and report refer to each other: the event has the report's ID in "ReportID", the
    // report has the event's ID in "SID". Both sides must be kept in step when a report is made or
    // deleted.
    EXPECT_EQ(FindCalendarEvent(GetSharedCalendarMap(), day, single)->GetValue("ReportID").GetDWord(),
              first);
    EXPECT_EQ(FindReport(first)->GetValue("SID").GetDWord(), single);
    // An event that has a report takes no second one, and a date on which the event does not take
    // place is refused with a different code.
    EXPECT_EQ(CodeOf([&] { CreateReportForEvent(single, HDate(2031, 6, 3), false); }), 16722);
    EXPECT_EQ(CodeOf([&] { CreateReportForEvent(single, HDate(2031, 6, 4), false); }), 16720);

    DraftBasics("Sync report", HDate(2031, 6, 16));
    const uint32_t second = CreateReportForEvent(weekly, HDate(2031, 6, 16), false);
    // A report belongs to a single day, so the occurrence of 16 June is split off as an event with
    // its own ID. "SID" names that event, not the weekly one.
    const uint32_t split = FindReport(second)->GetValue("SID").GetDWord();
    EXPECT_NE(split, weekly);
    day.SetDate(HDate(2031, 6, 16));
    HObject* oneOff = FindCalendarEvent(GetSharedCalendarMap(), day, split);
    ASSERT_NE(oneOff, nullptr);
    EXPECT_EQ(oneOff->GetValue("ReportID").GetDWord(), second);
    // The weekly event gives up this day; otherwise it would appear twice in the calendar on 16
    // June.
    EXPECT_EQ(FindCalendarEvent(GetSharedCalendarMap(), day, weekly), nullptr);
    NextRun();

    // Deleting clears the event's "ReportID" and every notification.
    Login(0);
    // Makes sure that the notification exists before the deletion, so that its absence afterwards
    // proves something.
    ASSERT_TRUE(Vec(GetReportUser(UserID(1))->GetObject("Notified"))
                    ->Contains(HValue(static_cast<int32_t>(first))));
    DeleteReport(first);
    EXPECT_EQ(FindReport(first), nullptr);
    day.SetDate(HDate(2031, 6, 3));
    // The event itself stays in the calendar and has no report any more.
    EXPECT_TRUE(FindCalendarEvent(GetSharedCalendarMap(), day, single)->GetValue("ReportID").IsEmpty());
    EXPECT_FALSE(Vec(GetReportUser(UserID(1))->GetObject("Notified"))
                     ->Contains(HValue(static_cast<int32_t>(first))));
    // The notice time is kept apart from the "Notified" list and has to be removed separately.
    EXPECT_EQ(Rec(GetReportUser(UserID(1))->GetObject("NTS"))->HasItem(first), 0);
    DeleteAllReports();
    EXPECT_EQ(Coll(GetReports())->GetCount(), 0);
    EXPECT_TRUE(FindCalendarEvent(GetSharedCalendarMap(), day, single)->GetValue("ReportID").IsEmpty());
    NextRun();
}

TEST_F(ReportOperationsTest, PrivateEventsAreReportedOnlyByThoseWhoSeeThem) {
    Login(0);
    System().GetObject("Calendar")->SetValue("Private", HValue(1));
    std::vector<uint32_t> users{UserID(0)};
    // The event is marked private and has user 0 as its sole participant, so user 1 cannot see it.
    const uint32_t secret = AddSpotEvent(HDateTime(HDate(2031, 6, 3), HTime(10, 0, 0, 0)),
                                         HDateTime(HDate(2031, 6, 3), HTime(11, 0, 0, 0)), "Secret",
                                         "", "", true, users.data(), 1, nullptr, 0, nullptr, 0);
    ASSERT_NE(secret, 0u);
    Login(1);
    DraftBasics("Not mine", HDate(2031, 6, 3));
    PageRun page;
    EXPECT_EQ(CodeOf([&] { CreateReportForEvent(secret, HDate(2031, 6, 3), false); }), 10103);
    // The refusal must come before anything is stored, so the count is checked as well as the
    // code.
    EXPECT_EQ(Coll(GetReports())->GetCount(), 0);
}

TEST_F(ReportOperationsTest, ReportManagersAndDeletionRights) {
    Login(0);
    DraftBasics("Mine", HDate(2026, 1, 5));
    const uint32_t id = CreateReportFromDraft(false);
    // While "Authorize" is not set, user 0 counts as a manager without being listed. Once it is
    // set, the "Managers" list decides, and he no longer does.
    EXPECT_TRUE(IsReportManager());
    HObject* store = GetReportStore();
    store->SetValue("Authorize", HValue(1));
    Vec(GetOrCreateChild(store, "Managers", HTYPE_VECTOR, "Items"))->Add(HValue(U(2)));
    EXPECT_FALSE(IsReportManager());
    PageRun page;
    Login(1);
    // User 1 is neither the writer nor a manager. User 2 did not write the report either, but is
    // listed as a manager and may delete it.
    EXPECT_EQ(CodeOf([&] { DeleteReport(id); }), 10103);
    Login(2);
    EXPECT_TRUE(IsReportManager());
    DeleteReport(id);
    EXPECT_EQ(FindReport(id), nullptr);
}

}  // namespace
