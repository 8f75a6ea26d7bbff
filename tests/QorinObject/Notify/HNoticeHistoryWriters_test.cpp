// The notice-history writers over the modules' real stores: one row per
// module name with the entry's type, subject, parameters and operation
// under a fixed request time; and the cases that record nothing (a read
// mark at the event, the user's own change, a missing item).

#include "QorinObject/Notify/HNoticeHistoryWriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "QorinObject/Cabinet/HCabinetNotices.h"
#include "QorinObject/Message/HForumSubscriptions.h"
#include "QorinObject/Message/PoolMessageTestSupport.h"
#include "QorinObject/MyFolder/HMyFolderStore.h"
#include "QorinObject/Notify/HExternalNotify.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectNotify.h"
#include "QorinObject/Report/HReportRecipients.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Schedule/HFollowNotifyItems.h"
#include "QorinObject/Schedule/HNotifyReadMarks.h"
#include "QorinObject/Schedule/HScheduleData.h"
#include "QorinObject/WorkFlow/HWorkFlowPaths.h"
#include "odb/HRecord.h"

namespace {

using pool_test::Collection;
using pool_test::Map;

// 2023-11-15 07:13:20 in Tokyo.
constexpr int32_t kToday = 1700000000;

// Drives AddNoticeHistory end to end: a test builds an item in a module's store, passes the module
// name, up to three numbers and a time, and compares the answered entry, or expects null when
// there is nothing to tell. The fixture makes the stores and opens them for writing before a test
// runs, and its helpers create users, objects and values. The table test runs its rows in order
// over the same stores, and m_pid carries the project's number from the first project row to the
// second, so these rows cannot be swapped. The history list is shared too: a second notice about
// an item rewrites its entry.
class NoticeWritersTest : public pool_test::PoolMessageTest {
protected:
    // The base class sets up the system and users first, as the stores and the user numbers used
    // below depend on it.
    void SetUp() override {
        PoolMessageTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this return
        // the stores would be made on a half-built system.
        if (HasFatalFailure()) return;
        MakeStore("calendar.odbx", "Calendar");
        MakeStore("report.odbx", "Report");
        MakeStore("project.odbx", "Project");
        MakeStore("workflow.odbx", "WorkFlow");
        Writable();
    }
    // Sets the four stores made above, and "Tamvik", which is not made here, to read-write,
    // because the tests add objects to them.
    void Writable() {
        for (const char* name : {"Calendar", "Report", "Project", "WorkFlow", "Tamvik"}) {
            System().SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite);
        }
    }
    // The tests act as user 0; user 1 stands for the other person, mostly under the name Hanako,
    // and user 2 for a third one, Jiro, where a change must differ from the creation.
    uint32_t Me() const { return UserID(0); }
    uint32_t Other() const { return UserID(1); }

    // Creates the object with the collection as its parent and then adds it; Add must answer 1.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    static HObject* NewIn(HObject* collection, const char* className = "Object") {
        HObject* object = NewObjectOfClass(className, collection);
        EXPECT_EQ(Collection(collection)->Add(object), 1);
        return object;
    }
    // A new stored object taken into a relation list.
    static HObject* NewInRelation(HObject* relation) {
        // Unlike NewIn, this attaches the object itself before adding it to the relation, and both
        // steps must answer 1. The schedule notices need it, since they sit in a relation list.
        HObject* object = NewObjectOfClass("Object", relation);
        EXPECT_EQ(static_cast<HPersist*>(object->QueryType(HTYPE_PERSIST))->Attach(), 1);
        EXPECT_EQ(Collection(relation)->Add(object), 1);
        return object;
    }
    // Writes the pairs in the order given, so a name listed twice would keep its last value. The
    // list's temporaries live until the call ends, which is long enough as nothing keeps the list.
    static void Set(HObject* object, std::initializer_list<std::pair<const char*, HValue>> values) {
        for (const auto& [name, value] : values) object->SetValue(name, value);
    }
    static HValue Text(const char* text) { return HValue(text); }
    static HValue Day(int y, int m, int d) { return HValue(HDate(y, m, d)); }

    // The message module's message from the other user, and the login
    // user's received element of it in the Inbox.
    uint32_t NewMessage(HObject** element) {
        // Private messages are taken from GetMessages(1), while the forum posts in the other tests
        // come from GetMessages(0).
        HObject* message = NewIn(GetMessages(1), "Message");
        Set(message, {{"UID", Int(static_cast<int32_t>(Other()))},
                      {"Creator", Text("Hanako")},
                      {"CTime", Time(kToday - 100)},
                      {"Subject", Text("Lunch")},
                      {"Data", Text("at noon")}});
        // The same time serves as the message's CTime, the element's creation time and its key in
        // the Inbox map. The caller passes it again as the notice's time and expects it back in
        // "HistoryCTime".
        const HValue ctime = Time(kToday - 100);
        HTarget* e = NewMyFolderElement(GetMyFolderMap(), "Message", ctime, ctime);
        // EID holds the message's object number and so ties the received element to the message.
        // The element has a number of its own, and the message test needs both.
        e->SetValue("EID", Int(static_cast<int32_t>(message->GetOID())));
        e->SetValue("UID", Int(static_cast<int32_t>(Other())));
        EXPECT_EQ(Map(GetInboxElements())->Add(ctime, e), 1);
        *element = e;
        // Answers the message's number, not the element's; the element goes out through the
        // pointer.
        return message->GetOID();
    }

    // Set by the first project row when its make runs and read by the second; it is 0 until then.
    uint32_t m_pid = 0;

    HNoticeHistory* Add(const char* module, uint32_t a, uint32_t b, uint32_t c, int32_t time = 0) {
        return dynamic_cast<HNoticeHistory*>(AddNoticeHistory(module, a, b, c, time));
    }
};

// The type numbers follow the module, as the rows show: memo 0, workflow 1, message 2, mail 3,
// report 4, forum 5, file 6, both calendar modules 7, project 8, external notice 10. The texts are
// plain pointers, so a string built at run time must outlive the comparison.
struct Expected {
    int32_t type;
    const char* subject;
    const char* data;
    const char* modifier;
    int32_t operation;
    const char* urlParameter;
};

// "HistoryTimeStamp" is compared with kToday for every row, even where the item's own times or the
// passed time are earlier. The ASSERT on a null entry leaves just this function, so callers that
// use the entry afterwards must test it again.
void Check(HObject* entry, const Expected& e) {
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetValue("HistoryDataType").GetInt(), e.type);
    EXPECT_STREQ(entry->GetValue("HistorySubject").GetText(), e.subject);
    EXPECT_STREQ(entry->GetValue("HistoryData").GetText(), e.data);
    EXPECT_STREQ(entry->GetValue("HistoryModifier").GetText(), e.modifier);
    EXPECT_EQ(entry->GetValue("HistoryOperation").GetInt(), e.operation);
    EXPECT_EQ(entry->GetValue("HistoryTimeStamp").GetInt(), kToday);
    EXPECT_STREQ(entry->GetValue("URLParameter").GetText(), e.urlParameter);
}

TEST_F(NoticeWritersTest, OneRowPerModule) {
    // The item is built by a function, not while the table is filled, so each row creates its data
    // right before its own write. The answered vector must hold three numbers, since the loop
    // reads args[0] to args[2].
    struct Row {
        const char* module;
        // Makes the item; answers the writer's a, b and c.
        std::function<std::vector<uint32_t>()> make;
        // Handed on as the writer's last argument; the workflow row alone gives a time, kToday -
        // 10, the others give 0.
        int32_t time;
        Expected expected;
    };
    const std::vector<Row> rows = {
        {"calendarmemo",
         [&] {
             // The lower-case module name checks that names are matched without case. Whom becomes
             // the subject and Request the data, and the expected modifier is Taro, not the Writer
             // Hanako.
             HObject* memos = GetOrCreateChild(GetUserCalendar(Me()), "Memos", HTYPE_COLLECTION, "List");
             HObject* memo = NewIn(memos);
             Set(memo, {{"Whom", Text("Suzuki")}, {"Request", Text("call back")},
                        {"Writer", Text("Hanako")}, {"UID", Int(static_cast<int32_t>(Other()))},
                        {"CTime", Time(kToday - 50)}});
             return std::vector<uint32_t>{memo->GetOID(), 0, 0};
         },
         0, {0, "Suzuki", "call back", "Taro", 1, ""}},
        {"WorkFlow",
         [&] {
             // The request's Name becomes the subject and its own Subject becomes the data.
             // Although the request is stamped kToday - 500 and the call passes kToday - 10, the
             // entry must be stamped kToday.
             HObject* request = NewIn(GetWorkCollection(), "WorkFlowWork");
             Set(request, {{"Name", Text("Travel")}, {"Subject", Text("Osaka trip")},
                           {"User", Text("Hanako")}, {"TimeStamp", Time(kToday - 500)}});
             return std::vector<uint32_t>{request->GetOID(), 0, 0};
         },
         kToday - 10, {1, "Travel", "Osaka trip", "Taro", 1, ""}},
        {"Mail",
         [&] {
             // One value is used for both of the element's times, its Inbox key and its TimeStamp.
             // From the sender line just the display name before the angle bracket is expected as
             // modifier.
             const HValue ctime = Time(kToday - 300);
             HTarget* mail = NewMyFolderElement(GetMyFolderMap(), "Mail", ctime, ctime, "Mail");
             EXPECT_EQ(Map(GetInboxElements())->Add(ctime, mail), 1);
             Set(mail, {{"Subject", Text("Invoice")}, {"From", Text("Shop <shop@example.jp>")},
                        {"TimeStamp", ctime}});
             return std::vector<uint32_t>{mail->GetOID(), 0, 0};
         },
         0, {3, "Invoice", "", "Shop", 0, ""}},
        {"Report",
         [&] {
             // The report's company name, not a text of the report itself, is expected as the
             // data.
             HObject* reports = GetOrCreateChild(System().GetObject("Report"), "Reports",
                                                 HTYPE_COLLECTION, "TreeSet");
             HObject* report = NewIn(reports, "Report");
             Set(report, {{"Subject", Text("Visit")},
                          {"Creator", Text("Hanako")}, {"UID", Int(static_cast<int32_t>(Other()))},
                          {"CTime", Time(kToday - 900)}});
             HObject* companies =
                 GetOrCreateChild(report, "Companies", HTYPE_COLLECTION, "List");
             NewIn(companies)->SetValue("Name", Text("ACME"));
             // The report must be subscribed to: the other test gets null for a report without a
             // subscription.
             SubscribeReport(report->GetOID());
             return std::vector<uint32_t>{report->GetOID(), 0, 0};
         },
         0, {4, "Visit", "ACME", "Hanako", 0, ""}},
        {"Forum",
         [&] {
             // A forum notice takes the post's number and its group's number, and the group is
             // subscribed to before the write.
             HObject* post = NewIn(GetMessages(0), "Message");
             Set(post, {{"Subject", Text("Party")}, {"Data", Text("Friday")},
                        {"Creator", Text("Hanako")}, {"UID", Int(static_cast<int32_t>(Other()))},
                        {"CTime", Time(kToday - 700)}});
             SubscribeGroup(HValue(static_cast<int32_t>(m_groups[0])));
             return std::vector<uint32_t>{post->GetOID(), m_groups[0], 0};
         },
         0, {5, "Party", "Friday", "Hanako", 0, ""}},
        {"File",
         [&] {
             // The subscription is set on the folder and the file is then linked into it, so the
             // notice reaches the file through its folder. 11 and 12 are given as b and c and must
             // not show in the checked fields.
             const uint32_t folder = CreateCabinetFolder("Shared", "", 0, true);
             HObject* file = NewIn(GetCabinetFiles());
             // The file has both a creator and a later modifier, and the entry must name Jiro with
             // operation 1. With no Subject set, the file name becomes the subject; the other test
             // sets Subject instead and gets that.
             Set(file, {{"FileName", Text("plan.txt")}, {"Creator", Text("Hanako")},
                        {"UID", Int(static_cast<int32_t>(Other()))}, {"CTime", Time(kToday - 90)},
                        {"MTime", Time(kToday - 60)}, {"Modifier", Text("Jiro")},
                        {"MID", Int(static_cast<int32_t>(UserID(2)))}});
             HObject* files =
                 GetOrCreateRelation(GetCabinetFolder(folder), "Files", 2, "Folder", "FileList");
             EXPECT_EQ(Collection(files)->Add(file), 1);
             SetFolderSubscription(folder, true, false);
             return std::vector<uint32_t>{file->GetOID(), 11, 12};
         },
         0, {6, "plan.txt", "", "Jiro", 1, ""}},
        {"Calendar",
         [&] {
             // The schedule notice is found by c, its own object number, while a, here 4242, ends
             // up in "HistoryOID". Its date is the day of kToday, so the subject starts with the
             // time 9:05; Regular adds the asterisk, and the type "fix" gives operation 3.
             HObject* entry = NewInRelation(GetLoginUserNotifyEvents());
             Set(entry, {{"Date", Day(2023, 11, 15)}, {"SetTime", HValue(HTime(9, 5, 0, 0))},
                         {"Title", Text("Meeting")}, {"Regular", Int(1)}, {"Type", Text("fix")},
                         {"TimeStamp", Time(kToday - 30)}, {"User", Text("Hanako")}});
             return std::vector<uint32_t>{4242, 7, entry->GetOID()};
         },
         0, {7, "9:05 Meeting*", "", "Hanako", 3, ""}},
        {"Calendar",
         [&] {
             // The date is another day than kToday, so "3/14" replaces the time although SetTime
             // is filled. The type "Delete" gives operation 2, and without Regular there is no
             // asterisk.
             HObject* entry = NewInRelation(GetLoginUserNotifyEvents());
             Set(entry, {{"Date", Day(2024, 3, 14)}, {"SetTime", HValue(HTime(9, 5, 0, 0))},
                         {"Title", Text("Trip")}, {"Type", Text("Delete")},
                         {"TimeStamp", Time(kToday - 30)}, {"User", Text("Hanako")}});
             return std::vector<uint32_t>{4243, 7, entry->GetOID()};
         },
         0, {7, "3/14 Trip", "", "Hanako", 2, ""}},
        {"CalendarFollow",
         [&] {
             // The item comes from the pool of free follow items and is then put on the event
             // list. "Event_Modify" gives operation 1 and carries EndTime, Banner and Type as
             // parameters, where the colon turns into %3A and the underscore into %5F.
             HObject* item = TakeFreeFollowItem(GetFollowNotifyItems(), GetFollowNotifyRecycles());
             EXPECT_EQ(Collection(GetFollowNotifyEvents())->Add(item), 1);
             Set(item, {{"Date", Day(2023, 11, 15)}, {"SetTime", HValue(HTime(9, 5, 0, 0))},
                        {"Title", Text("Review")}, {"Data", Text("moved")},
                        {"Type", Text("Event_Modify")}, {"EndTime", Text("10:00")},
                        {"Banner", Int(1)}, {"TimeStamp", Time(kToday - 20)},
                        {"User", Text("Hanako")}});
             return std::vector<uint32_t>{4244, 3, item->GetOID()};
         },
         0, {7, "9:05 Review", "moved", "Hanako", 1, "EndTime=10%3A00&Banner=1&Type=Event%5FModify"}},
        {"CalendarFollow",
         [&] {
             // "event_follow" gives operation 4 and no URL parameters, although Banner is set here
             // as in the row before.
             HObject* item = TakeFreeFollowItem(GetFollowNotifyItems(), GetFollowNotifyRecycles());
             EXPECT_EQ(Collection(GetFollowNotifyEvents())->Add(item), 1);
             Set(item, {{"Date", Day(2024, 3, 14)}, {"Title", Text("Lunch")},
                        {"Type", Text("event_follow")}, {"Banner", Int(1)},
                        {"TimeStamp", Time(kToday - 20)}, {"User", Text("Jiro")}});
             return std::vector<uint32_t>{4245, 3, item->GetOID()};
         },
         0, {7, "3/14 Lunch", "", "Jiro", 4, ""}},
        {"Project",
         [&] {
             // The object number of the entry in the project list is the project's number, and the
             // project itself is then fetched by it. Keeping it in m_pid lets the next row add a
             // task to the same project.
             HObject* listed = NewIn(GetProjectList());
             listed->SetValue("Name", Text("Launch"));
             m_pid = listed->GetOID();
             HObject* project = GetProject(m_pid, true);
             HObject* doc = NewIn(GetOrCreateChild(project, "DocSet", HTYPE_COLLECTION, "ProjectDocSet"),
                                  "ProjectDoc");
             Set(doc, {{"Name", Text("Spec")}, {"Creator", Text("Hanako")},
                       {"UID", Int(static_cast<int32_t>(Other()))}, {"CTime", Time(kToday - 40)}});
             // The document's number goes into the user's own DocNotified list, and the project is
             // then marked for that user. Its CTime is the sole time and its creator the sole
             // name, so the notice has operation 0 and names Hanako.
             HObject* entry = GetProjectUser(project, Me());
             AsVector(GetOrCreateChild(entry, "DocNotified", HTYPE_VECTOR, "ProjectValues"))
                 ->Add(Int(static_cast<int32_t>(doc->GetOID())));
             AddNotifyProject(m_pid, Me());
             return std::vector<uint32_t>{m_pid, doc->GetOID(), 0};
         },
         0, {8, "Launch", "Spec", "Hanako", 0, ""}},
        {"Project",
         [&] {
             // m_pid is read when this function runs, not when the table is built, so it already
             // holds the number left by the row above.
             HObject* project = GetProject(m_pid, false);
             HObject* task = NewIn(
                 GetOrCreateChild(project, "TaskSet", HTYPE_COLLECTION, "ProjectTaskSet"),
                 "ProjectTask");
             // The two dates travel as parameters in the form da.2023.11.1, whose dots are escaped
             // as %2E.
             Set(task, {{"Name", Text("Build")}, {"Creator", Text("Hanako")},
                        {"UID", Int(static_cast<int32_t>(Other()))}, {"CTime", Time(kToday - 40)},
                        {"MTime", Time(kToday - 10)}, {"Modifier", Text("Jiro")},
                        {"MID", Int(static_cast<int32_t>(UserID(2)))},
                        {"Start", Day(2023, 11, 1)}, {"Finish", Day(2023, 11, 30)}});
             HObject* entry = GetProjectUser(project, Me());
             AsVector(GetOrCreateChild(entry, "TaskNotified", HTYPE_VECTOR, "ProjectValues"))
                 ->Add(Int(static_cast<int32_t>(task->GetOID())));
             // Read before the change: the change is news.
             HObject* read = GetOrCreateChild(GetPersonalProjectEntry(m_pid), "Read", HTYPE_RECORD, "Record");
             // The mark at kToday - 20 lies after the creation at kToday - 40 but before the
             // change at kToday - 10. Comparing it with the creation time would wrongly find the
             // task read, so this row pins the comparison to MTime.
             AsRecord(read)->SetItem(task->GetOID(), Time(kToday - 20));
             // The last number tells the two kinds apart: 1 here for a task, 0 in the row above
             // for a document.
             return std::vector<uint32_t>{m_pid, task->GetOID(), 1};
         },
         0, {8, "Launch", "Build", "Jiro", 1, "Start=da%2E2023%2E11%2E1&Finish=da%2E2023%2E11%2E30"}},
        {"Notify",
         [&] {
             NotifyMailData mail;
             mail.AppName = "Desk";
             mail.AppUniqueID = "item-42";
             mail.AppURL = "http://desk/?id=1&x=2";
             mail.Name = "Bot";
             mail.Subject = "Build done";
             mail.Abstract = "green";
             mail.Date = kToday - 5;
             mail.ReceivedTime = kToday - 4;
             // The notice's number is known once it is stored, so its URL parameters cannot be
             // written in the table and the loop builds them.
             return std::vector<uint32_t>{AddExternalNotify(mail), 0, 0};
         },
         0, {10, "Build done", "green", "Bot", 5, ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module);
        const std::vector<uint32_t> args = row.make();
        HObject* entry = AddNoticeHistory(row.module, args[0], args[1], args[2], row.time);
        Expected expected = row.expected;
        // Declared outside the block below because expected.urlParameter points into its buffer
        // until Check has run.
        std::string url;
        // The key joins application name and item ID with a hyphen, Desk-item-42, and the hyphens
        // are escaped as %2D. In the URL value the reserved characters are escaped too, so its own
        // & and = do not split the query.
        if (row.expected.type == 10) {
            // The sender's ID of the item is the notification's
            // "AppUniqueID"; it holds no "Type", which stays empty.
            url = "AppName=Desk&UniqueID=item%2D42&Key=Desk%2Ditem%2D42&NID=" +
                  std::to_string(args[0]) + "&URL=http%3A%2F%2Fdesk%2F%3Fid%3D1%26x%3D2";
            expected.urlParameter = url.c_str();
            ASSERT_NE(entry, nullptr);
            EXPECT_STREQ(entry->GetValue("UniqueID").GetText(), "item-42");
            EXPECT_TRUE(entry->GetValue("Type").IsEmpty());
        }
        Check(entry, expected);
        // The null test is needed because the ASSERT in Check does not end this loop. Type 2 is
        // left out because a message entry holds the received element's number there, not the
        // number passed in.
        if (entry != nullptr && row.expected.type != 2) {
            EXPECT_EQ(entry->GetValue("HistoryOID").GetDWord(), args[0]);
        }
    }
}

// Follows one message through three states: unread, read with another user's follow-up, and read
// with the user's own follow-up. The first two must share one entry, the last must answer null.
TEST_F(NoticeWritersTest, MessageRowAndItsParameters) {
    HObject* element = nullptr;
    const uint32_t message = NewMessage(&element);
    HObject* entry = AddNoticeHistory("message", message, 0, 0, kToday - 100);
    // Kept in a named string because both expectations point into it through c_str.
    const std::string params =
        "mDID=" + std::to_string(message) + "&mEID=" + std::to_string(element->GetOID());
    Check(entry, {2, "Lunch", "at noon", "Hanako", 0, params.c_str()});
    // The entry is tied to the received element, while the message's number, which the caller
    // passed, goes to "HistoryAID1".
    EXPECT_EQ(entry->GetValue("HistoryOID").GetDWord(), element->GetOID());
    EXPECT_EQ(entry->GetValue("HistoryAID1").GetDWord(), message);
    EXPECT_EQ(entry->GetValue("HistoryCTime").GetInt(), kToday - 100);
    // Read now: a follow-up of another user is the news (operation 1).
    element->SetValue("Read", Int(1));
    HObject* follows = GetMessageFollows(FindMessage(message, 1));
    HObject* follow = NewIn(follows);
    Set(follow, {{"Data", Text("me too")}, {"Creator", Text("Jiro")},
                 {"UID", Int(static_cast<int32_t>(UserID(2)))}});
    // The capitalised name and the same message must lead to the entry written before. Its subject
    // stays the message's, while data, modifier and operation now come from the follow-up.
    HObject* again = AddNoticeHistory("Message", message, 0, 0, kToday - 100);
    EXPECT_EQ(again, entry);
    Check(again, {2, "Lunch", "me too", "Jiro", 1, params.c_str()});
    // The user's own follow-up is no news.
    follow->SetValue("UID", Int(static_cast<int32_t>(Me())));
    EXPECT_EQ(AddNoticeHistory("Message", message, 0, 0, kToday - 100), nullptr);
}

// Sets up each case so that one condition at a time holds the notice back, and ends by counting
// the list, which shows that a refused notice leaves no empty entry behind.
TEST_F(NoticeWritersTest, NothingToRecord) {
    // A cabinet file last changed by the user.
    const uint32_t folder = CreateCabinetFolder("Mine", "", 0, true);
    HObject* file = NewIn(GetCabinetFiles());
    Set(file, {{"Subject", Text("Notes")}, {"MTime", Time(kToday - 60)},
               {"MID", Int(static_cast<int32_t>(Me()))}});
    HObject* files = GetOrCreateRelation(GetCabinetFolder(folder), "Files", 2, "Folder", "FileList");
    ASSERT_EQ(Collection(files)->Add(file), 1);
    // The folder is subscribed to, so the null below is due to the user's own MID and not to a
    // missing subscription.
    SetFolderSubscription(folder, true, false);
    EXPECT_EQ(AddNoticeHistory("File", file->GetOID(), 0, 0, 0), nullptr);
    // Changed by another user, read at the change: nothing; read before: news.
    file->SetValue("MID", Int(static_cast<int32_t>(Other())));
    // The read marks are kept in one record of the user's personal file data, keyed by the file's
    // object number.
    HRecord* read = AsRecord(GetOrCreateChild(GetPersonalFileData(), "Read", HTYPE_RECORD, "Record"));
    // A mark equal to MTime counts as read; one second earlier, at kToday - 61, the change is
    // news. This fixes the boundary: a notice needs a mark older than the change.
    read->SetItem(file->GetOID(), Time(kToday - 60));
    EXPECT_EQ(AddNoticeHistory("File", file->GetOID(), 0, 0, 0), nullptr);
    read->SetItem(file->GetOID(), Time(kToday - 61));
    HObject* entry = AddNoticeHistory("File", file->GetOID(), 0, 0, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetValue("HistorySubject").GetText(), "Notes");
    EXPECT_EQ(entry->GetValue("HistoryOperation").GetInt(), 1);

    // A forum post read after its last change.
    HObject* post = NewIn(GetMessages(0), "Message");
    Set(post, {{"Subject", Text("Old")}, {"UID", Int(static_cast<int32_t>(Other()))},
               {"CTime", Time(kToday - 700)}});
    // With the group subscribed to and the post written by another user, the read mark is what is
    // left to stop the notice.
    SubscribeGroup(HValue(static_cast<int32_t>(m_groups[0])));
    MarkForumPostRead(post->GetOID());
    EXPECT_EQ(AddNoticeHistory("Forum", post->GetOID(), m_groups[0], 0, 0), nullptr);

    // Missing items, a read schedule notice, an unsubscribed report.
    EXPECT_EQ(AddNoticeHistory("CalendarMemo", 999999, 0, 0, 0), nullptr);
    // The absent number goes where the module looks for its item: the first number for most
    // modules, the third for CalendarFollow and the second for Project.
    EXPECT_EQ(AddNoticeHistory("WorkFlow", 999999, 0, 0, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("Message", 999999, 0, 0, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("Message", 999999, 3, 0, kToday), nullptr);
    EXPECT_EQ(AddNoticeHistory("Mail", 999999, 0, 0, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("Report", 999999, 0, 0, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("Notify", 999999, 0, 0, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("CalendarFollow", 1, 0, 999999, 0), nullptr);
    EXPECT_EQ(AddNoticeHistory("Project", 5, 999999, 0, 0), nullptr);
    HObject* notice = NewInRelation(GetLoginUserNotifyEvents());
    Set(notice, {{"Date", Day(2023, 11, 15)}, {"TimeStamp", Time(kToday - 30)}});
    // An unread notice of this kind gives an entry in the table test; the read mark makes the
    // difference here.
    MarkNotifyRead(notice->GetOID());
    EXPECT_EQ(AddNoticeHistory("Calendar", 1, 0, notice->GetOID(), 0), nullptr);
    HObject* reports =
        GetOrCreateChild(System().GetObject("Report"), "Reports", HTYPE_COLLECTION, "TreeSet");
    HObject* report = NewIn(reports, "Report");
    EXPECT_EQ(AddNoticeHistory("Report", report->GetOID(), 0, 0, 0), nullptr);
    // The history list kept only the file's notice.
    EXPECT_EQ(AsCollection(GetHistoryList("Notice"))->GetCount(), 1);
}

}  // namespace
