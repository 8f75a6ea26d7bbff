// Record notices: the database application's alert handlers, its handler of
// returned notification mails, the notice list templates walk, and the way
// from a notifier's alert file through the alert import to a notice.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HAlertHandlers.h"
#include "QorinObject/Notify/HAlertImport.h"
#include "QorinObject/Notify/HNotifyMailData.h"
#include "VESKTools/HDigest.h"
#include "db/HDBLibraryEntries.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBNotificationMail.h"
#include "db/HDBRecordNotices.h"
#include "odb/HObjectCasts.h"
#include "system/HSystemSettings.h"

using namespace db_test;

namespace {

constexpr const char kProduct[] = "qorin-0000000001-00002-00003";
constexpr int32_t kHour = 3600;

// Checks how alerts and returned notification mails become record notices of the signed-in user,
// and how those notices are replaced, backed up, removed and listed. Alert and Mail build the
// input, Record passes an alert to the handler, and Notice looks up the result by record number.
// Both handlers return 1 when they have taken the input, even if no notice came of it, so the
// tests check the notice separately. Times are written relative to now_, the request time, because
// the order of events decides which notice stays.
class RecordNoticesTest : public RecordsFixture {
protected:
    // The alert manager is reset before the fixture is built, so notices from an earlier test are
    // not found again. The settings file follows the base SetUp because it goes into root_. The
    // second user signs in last and is the one who receives the notices.
    void SetUp() override {
        GetAlertManager().Reset();
        RecordsFixture::SetUp();
        std::ofstream(root_ + "qorin.ini") << "[Server]\nProductID=" << kProduct << "\n";
        now_ = system_->GetRequestTime();
        SignIn(1);
    }
    // An alert as the import hands it over: sixteen lines, then the extra
    // lines (request time, condition type, comment ID when given).
    std::unique_ptr<HInternalAlertData> Alert(uint32_t did, int32_t number, int32_t type,
                                              int32_t mtime, const char* commentID = nullptr,
                                              const char* mark = "add") {
        auto alert = std::make_unique<HInternalAlertData>();
        alert->action = mark;
        alert->application = "Library";
        alert->dbKey.SetChars(std::to_string(did).c_str(), -1);
        alert->id = std::to_string(number).c_str();
        alert->creatorID = 7;
        alert->creator = "Taro";
        // Creation lies 100 seconds before the change, so a test can tell CTime from MTime.
        alert->time = mtime - 100;
        alert->modifierID = 8;
        alert->modifier = "Jiro";
        alert->modifiedTime = mtime;
        alert->data = "data";
        // The sixteen blank lines push the extra lines to positions 16, 17 and 18, counted from 0.
        // Leaving one out would shift the condition type to a wrong place.
        for (int i = 0; i < 16; ++i) alert->lines.AddTail(HString());
        alert->lines.AddTail(HString(("ts." + std::to_string(mtime)).c_str()));
        alert->lines.AddTail(HString(std::to_string(type).c_str()));
        // Without a comment ID the list ends after the type, at eighteen lines.
        if (commentID != nullptr) alert->lines.AddTail(HString(commentID));
        return alert;
    }
    int32_t Record(const std::unique_ptr<HInternalAlertData>& alert) {
        return OnRecordAlert(alert.get(), nullptr, 0, 2);
    }
    // Number 0 finds the database-wide notice of a bulk operation.
    HObject* Notice(int32_t number) { return FindRecordNotice(did_, number); }
    int32_t MTime(HObject* object) { return object->GetValue("MTime").GetInt(); }
    int32_t CondType(HObject* object) { return object->GetValue("CondType").GetInt(); }
    // Carries no headers; the digest test adds them and sets hasHeaders itself.
    std::unique_ptr<NotifyMailData> Mail(const std::string& uniqueID, int32_t date) {
        auto mail = std::make_unique<NotifyMailData>();
        mail->AppUniqueID = uniqueID.c_str();
        mail->Name = "Taro";
        mail->Subject = "subject";
        mail->Abstract = "abstract";
        mail->Date = date;
        return mail;
    }

    int32_t now_ = 0;
};

TEST_F(RecordNoticesTest, HandlerRowAndNoticeProperties) {
    AlertHandlerRow row;
    row.name = "Library";
    // Stands for a handler that was already in the row. Slot 3 must still hold it after the init,
    // while slots 0, 1, 2 and 6 are filled and slot 4 stays null.
    HAlertHandler other = [](HAlertData*, HProperties*, int32_t, int32_t) { return 5; };
    row.handlers[3] = other;
    InitDBAlertHandlers(&row);
    // A null row is accepted and changes nothing.
    InitDBAlertHandlers(nullptr);
    EXPECT_STREQ("Library", row.name.GetText());
    for (int slot : {0, 1, 2}) EXPECT_EQ(&OnRecordAlert, row.handlers[slot]) << slot;
    EXPECT_EQ(&OnBulkAlert, row.handlers[6]);
    EXPECT_EQ(other, row.handlers[3]);
    EXPECT_EQ(nullptr, row.handlers[4]);

    EXPECT_EQ(1, Record(Alert(did_, 12, 1, now_)));
    HObject* notice = Notice(12);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(now_, notice->GetValue("TimeStamp").GetInt());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, notice->GetValue("TimeStamp").GetType());
    EXPECT_EQ(did_, notice->GetValue("DID").GetDWord());
    EXPECT_EQ(12u, notice->GetValue("RNumber").GetDWord());
    EXPECT_EQ(7, notice->GetValue("UID").GetInt());
    EXPECT_STREQ("Taro", notice->GetValue("Creater").GetText());
    EXPECT_EQ(now_ - 100, notice->GetValue("CTime").GetInt());
    EXPECT_EQ(8, notice->GetValue("MID").GetInt());
    EXPECT_STREQ("Jiro", notice->GetValue("Modifier").GetText());
    EXPECT_EQ(now_, MTime(notice));
    // The alert carried add as its action, and the notice's Type still stays empty; a notice made
    // from a mail has external there.
    EXPECT_STREQ("", notice->GetValue("Type").GetText()) << "an action word is no mark";
    EXPECT_STREQ("data", notice->GetValue("Data").GetText());
    EXPECT_EQ(1, CondType(notice));
}

TEST_F(RecordNoticesTest, ForeignAndMalformedAlertsChangeNothing) {
    const std::string gone = std::to_string(did_ + 1000);
    // Each row breaks one thing in an otherwise usable alert. The handler still returns 1, so the
    // proof is that neither a notice for record 12 nor a database-wide one exists at the end.
    struct Case {
        const char* what;
        std::unique_ptr<HInternalAlertData> alert;
    } cases[] = {
        {"missing database", Alert(did_ + 1000, 12, 1, now_)},
        {"type 12", Alert(did_, 12, 12, now_)},
        {"negative record", Alert(did_, -12, 1, now_)},
        {"comment ID with text", Alert(did_, 12, 10, now_, "3x")},
    };
    cases[0].alert->dbKey.SetChars(gone.c_str(), -1);
    for (Case& c : cases) EXPECT_EQ(1, Record(c.alert)) << c.what;
    auto overflow = Alert(did_, 12, 1, now_);
    // This is 2^32 + 1, which would turn into database 1 if it were cut to 32 bits.
    overflow->dbKey.SetChars("4294967297", -1);
    EXPECT_EQ(1, Record(overflow));
    EXPECT_EQ(1, OnRecordAlert(nullptr, nullptr, 0, 2));
    EXPECT_EQ(1, OnBulkAlert(nullptr, nullptr, 0, 2));
    EXPECT_EQ(nullptr, Notice(12));
    EXPECT_EQ(nullptr, Notice(0));
}

TEST_F(RecordNoticesTest, SeenEventsAndLateArrivals) {
    // The user opened the record after the event: no notice.
    TouchRecordAccessTime(did_, 12);
    // The record was opened at the request time and this event is an hour older, so the user has
    // already seen it.
    EXPECT_EQ(1, Record(Alert(did_, 12, 2, now_ - kHour)));
    EXPECT_EQ(nullptr, Notice(12));
    // A newer edit makes one; an older one arriving late is dropped.
    EXPECT_EQ(1, Record(Alert(did_, 12, 2, now_ + kHour)));
    // This event is newer than the user's visit but older than the notice, which carries now_ +
    // 3600. The notice therefore keeps its time and its type 2.
    EXPECT_EQ(1, Record(Alert(did_, 12, 1, now_ + 10)));
    ASSERT_NE(nullptr, Notice(12));
    EXPECT_EQ(now_ + kHour, MTime(Notice(12)));
    EXPECT_EQ(2, CondType(Notice(12)));
}

TEST_F(RecordNoticesTest, CommentNoticeKeepsTheEditItCoversUntilDeleted) {
    EXPECT_EQ(1, Record(Alert(did_, 12, 2, now_)));
    // Type 10 with a comment ID covers the edit notice of the same record. The covered one moves
    // into BackUp with its own type and time.
    EXPECT_EQ(1, Record(Alert(did_, 12, 10, now_ + 10, "41")));
    HObject* notice = Notice(12);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(10, CondType(notice));
    HObject* backup = notice->GetObject("BackUp");
    ASSERT_NE(nullptr, backup);
    EXPECT_EQ(2, CondType(backup));
    EXPECT_EQ(now_, MTime(backup));
    // A second comment keeps the covered edit.
    EXPECT_EQ(1, Record(Alert(did_, 12, 10, now_ + 20, "42")));
    // The backup must still be the edit from now_ and not the first comment; the restore below
    // shows this by bringing back type 2.
    ASSERT_NE(nullptr, Notice(12)->GetObject("BackUp"));
    // The comment is deleted: the edit notice is back.
    EXPECT_EQ(1, Record(Alert(did_, 12, 10, now_ + 30, "0")));
    notice = Notice(12);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(2, CondType(notice));
    EXPECT_EQ(now_, MTime(notice));
    EXPECT_EQ(nullptr, notice->GetObject("BackUp"));

    // A comment without an earlier notice: deleting it removes the notice,
    // and the pooled object does not bring an old backup along.
    EXPECT_EQ(1, Record(Alert(did_, 13, 10, now_, "43")));
    ASSERT_NE(nullptr, Notice(13));
    // With no backup to return to, the same deletion removes the whole notice.
    EXPECT_EQ(1, Record(Alert(did_, 13, 10, now_ + 5, "0")));
    EXPECT_EQ(nullptr, Notice(13));
    EXPECT_EQ(1, Record(Alert(did_, 14, 1, now_)));
    ASSERT_NE(nullptr, Notice(14));
    EXPECT_EQ(nullptr, Notice(14)->GetObject("BackUp"));
}

TEST_F(RecordNoticesTest, ReturnedMailsOfThisInstallation) {
    // The product ID brings three numbers and the database a fourth. Adding -30-3 makes six, a
    // bulk operation, while -12-30-0 makes seven, which names record 12.
    const std::string base = std::string(kProduct) + "-" + std::to_string(did_);
    // A bulk operation (six numbers): the database-wide notice.
    EXPECT_EQ(1, HandleDBOwnNotifyMail(Mail(base + "-30-3", now_).get()));
    HObject* bulk = Notice(0);
    ASSERT_NE(nullptr, bulk);
    EXPECT_STREQ("external", bulk->GetValue("Type").GetText());
    EXPECT_STREQ("Taro", bulk->GetValue("Modifier").GetText());
    EXPECT_STREQ("abstract", bulk->GetValue("Data").GetText());
    // The same mail ID with a later date moves the existing notice forward to the new time.
    EXPECT_EQ(1, HandleDBOwnNotifyMail(Mail(base + "-30-3", now_ + 60).get()));
    EXPECT_EQ(now_ + 60, MTime(Notice(0)));

    // The same event as alert and as mail: one notice, the alert's.
    EXPECT_EQ(1, Record(Alert(did_, 12, 1, now_)));
    // The mail has the same record and time as the alert before it. The empty Type and the
    // modifier Jiro show that the alert's notice was kept, since the mail would have brought
    // external and Taro.
    EXPECT_EQ(1, HandleDBOwnNotifyMail(Mail(base + "-12-30-0", now_).get()));
    EXPECT_STREQ("", Notice(12)->GetValue("Type").GetText());
    EXPECT_STREQ("Jiro", Notice(12)->GetValue("Modifier").GetText());

    // Another installation, or no unique ID of ours: left to the caller.
    EXPECT_EQ(0, HandleDBOwnNotifyMail(
                     Mail("qorin-0000000009-00002-00003-" + std::to_string(did_) + "-12-30-0",
                          now_)
                         .get()));
    // The database number can be a fixed 5, because a well-formed ID returns 1 even for a missing
    // database. A 0 here thus comes from the form of the ID. The last number in the 2^32 row would
    // become an acceptable 0 if cut to 32 bits.
    const char* malformed[] = {
        "qorin-0000000001-00002-00003-5-30",         // five numbers
        "qorin-0000000001-00002-00003-5-12-30-0-1",  // eight
        "qorin-0000000001-00002-00003-5-12-30-0x",   // trailing text
        "qorin-0000000001-00002-00003-5--12-30-0",   // a negative number
        "qorin-0000000001-00002-00003-5-12-30-4294967296",  // past 32 bits
        "qorin-0000000001-00002-00003-5-12-30-",
        "Qorin-0000000001-00002-00003-5-12-30-0",
        "",
    };
    for (const char* id : malformed) EXPECT_EQ(0, HandleDBOwnNotifyMail(Mail(id, now_).get())) << id;
    EXPECT_EQ(0, HandleDBOwnNotifyMail(nullptr));
    // Ours, but for a database that is gone: taken, nothing made.
    EXPECT_EQ(1, HandleDBOwnNotifyMail(
                     Mail(std::string(kProduct) + "-" + std::to_string(did_ + 99) + "-1-2-0", now_)
                         .get()));
}

TEST_F(RecordNoticesTest, ReturnedMailNeedsItsDigestWhenATextIsSet) {
    const std::string secret = "shared-notify-text-for-tests-0123456789ab";
    // Opening the stream replaces the file SetUp wrote, so the product ID has to be written again
    // beside the digest text.
    std::ofstream(root_ + "qorin.ini") << "[Server]\nProductID=" << kProduct
                                       << "\n[Mail]\nNotifyDigestText=" << secret << "\n";
    const std::string uid = std::string(kProduct) + "-" + std::to_string(did_) + "-12-30-0";
    HString digest;
    // The digest covers application name, version, unique ID and the configured text, joined by
    // hyphens in this order. A change in any part gives another digest.
    const std::string text = "Brenla Tamvik-9.0.0-" + uid + "-" + secret;
    MakeMD5Hex(digest, text.c_str(), static_cast<int>(text.size()));
    // The version header has two blanks before its value, but the digest text holds the bare
    // 9.0.0, so the values have to be trimmed for the digest to match. The header without a value
    // must not disturb the ones after it.
    const std::string headers = "From: a@example.jp\r\nX-Brenla-Notify-App-Name: Brenla Tamvik\r\n"
                                "X-Brenla-Notify-App-Ver:  9.0.0\r\nX-Brenla-Notify-Empty:\r\n"
                                "X-Brenla-Notify-App-UniqueID: " + uid + "\r\n";
    auto forged = Mail(uid, now_);
    forged->Headers = (headers + "X-Brenla-Notify-Digest: 0123\r\n").c_str();
    forged->hasHeaders = true;
    // Everything but the digest equals the accepted mail further down, so the digest alone
    // decides. The mail counts as not handled and leaves no notice.
    EXPECT_EQ(0, HandleDBOwnNotifyMail(forged.get()));
    EXPECT_EQ(nullptr, Notice(12));
    auto signedMail = Mail(uid, now_);
    signedMail->Headers = (headers + "X-Brenla-Notify-Digest: " + digest.GetText() + "\r\n").c_str();
    signedMail->hasHeaders = true;
    EXPECT_EQ(1, HandleDBOwnNotifyMail(signedMail.get()));
    EXPECT_NE(nullptr, Notice(12));
}

TEST_F(RecordNoticesTest, ListNewestFirstAndReloadedPerWalk) {
    EXPECT_EQ(1, Record(Alert(did_, 12, 1, now_ - 50)));
    EXPECT_EQ(1, Record(Alert(did_, 13, 1, now_)));
    EXPECT_EQ(1, OnBulkAlert(Alert(did_, 0, 3, now_ - 10).get(), nullptr, 0, 2));
    const uint32_t other = NewDatabase("Other");
    // Goes through the list as a template would: ask the object for its collection, take an
    // iterator and read until HasNext is false. Record numbers are gathered in walking order.
    auto walk = [](uint32_t did) {
        HObject* list = GetNotifyList(did);
        auto* collection = static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION));
        std::vector<uint32_t> numbers;
        for (HIterator* it = collection->GetIterator(); it->HasNext();) {
            numbers.push_back(it->GetNext()->GetValue("RNumber").GetDWord());
        }
        return numbers;
    };
    // The times are now_ for 13, now_ - 10 for the bulk notice with number 0, and now_ - 50 for
    // 12, which gives 13, 0, 12.
    EXPECT_EQ((std::vector<uint32_t>{13, 0, 12}), walk(did_));
    EXPECT_EQ((std::vector<uint32_t>{13, 0, 12}), walk(did_)) << "the same again";
    EXPECT_TRUE(walk(other).empty()) << "right after another database's notices";
    // The list answers null for a type it does not offer.
    EXPECT_EQ(nullptr, GetNotifyList(did_)->QueryType(HTYPE_TARGET));
}

// From the notifier's alert file through the alert import of the receiving
// user to the notice.
TEST_F(RecordNoticesTest, ImportedAlertBecomesANotice) {
    // MTime is set to now_ so that the time checked at the end, now_ - 12, cannot have come from
    // it.
    MakeRecords(12, 1, [&](uint32_t, HDBRecord* record) {
        record->SetDWord("UID", UserID(0));
        record->SetString("Creater", "Taro");
        record->SetTimeStamp("MTime", now_);
    });
    HDBNotificationCondition* condition =
        NewNotificationCondition(GetOrCreateNotificationConditions(Inner()));
    condition->SetType(1);
    condition->SetSubject("%L");
    // Names the second user as receiver. The first user then signs in to make the change, so
    // sender and receiver differ.
    condition->AddInternalUID(HValue(static_cast<int32_t>(UserID(1))));
    SignIn(0);
    NotifyRecordAdded(did_, 12, false, 0);
    // The hooks go in before CommitRun ends the sender's part. The receiver signs in and imports
    // after that commit.
    RegisterAlertFileHooks();
    CommitRun();
    SignIn(1);
    ResetAlertRowInits();
    // Library is the application name under which the database handlers register, and the one the
    // hand-made alerts above carry as well.
    ImportAlertFiles("Library");
    EXPECT_EQ(1, GetImportedAlertCount());
    HObject* notice = Notice(12);
    ASSERT_NE(nullptr, notice);
    EXPECT_EQ(1, CondType(notice));
    EXPECT_EQ(UserID(0), notice->GetValue("UID").GetDWord());
    EXPECT_EQ(now_ - 12, MTime(notice)) << "an added record's creation time";
}

}  // namespace
