// Records: the edit lock's span, holders and checks at the run's request
// time, the record map's values and walk, and the record map as a relation
// container.

#include "db/HDBRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "DBRecordSupport.h"
#include "VESKTools/HException.h"

using namespace db_test;

namespace {

class RecordTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        MakeRecords(1, 3, nullptr);
        CommitRun();
        now_ = system_->GetRequestTime();
    }
    // The code of an HServerException, 0 when the call returns.
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
    int32_t now_ = 0;
};

TEST_F(RecordTest, LockSpanFollowsLockTime) {
    const struct {
        int32_t lockTime;  // -1: absent
        int32_t span;
    } cases[] = {{-1, 300}, {0, 300}, {31, 300}, {30, 1800}, {1, 60}};
    SignIn(0);
    for (const auto& c : cases) {
        if (c.lockTime < 0) {
            Inner()->RemoveValue("LockTime");
        } else {
            Inner()->SetInt("LockTime", c.lockTime);
        }
        EXPECT_EQ(c.span, HDBRecord::GetLockSpan(Inner())) << c.lockTime;
        HDBRecord* record = RecordNumber(1);
        record->SetTimeStamp("ETime", now_ - c.span);
        record->SetDWord("EID", UserID(0));
        EXPECT_TRUE(record->IsEditLockValid()) << "exactly span seconds old, " << c.lockTime;
        record->SetTimeStamp("ETime", now_ - c.span - 1);
        EXPECT_FALSE(record->IsEditLockValid()) << "one second later, " << c.lockTime;
    }
    // Without a lock there is nothing to be valid.
    RecordNumber(2)->RemoveValue("ETime");
    EXPECT_FALSE(RecordNumber(2)->IsEditLockValid());
}

TEST_F(RecordTest, ExpiredLockStillShowsItsLastHolder) {
    SignIn(0);
    HDBRecord* record = RecordNumber(1);
    ASSERT_EQ(0, record->TryEditLock("ignored"));
    EXPECT_EQ(now_, record->GetValue("ETime").GetInt());
    EXPECT_EQ(UserID(0), record->GetObject("Editor")->GetOID());
    EXPECT_TRUE(record->GetValue("EditSession").IsEmpty());

    SignOut();
    HDBRecord* guest = RecordNumber(2);
    ASSERT_EQ(0, guest->TryEditLock("session-1"));
    EXPECT_STREQ("session-1", guest->GetValue("EditSession").GetText());
    // The stored session text is shown only through the lock's names.
    EXPECT_TRUE(guest->GetValue("SSID").IsEmpty());
    EXPECT_TRUE(guest->GetValue("EID").IsEmpty());

    record->SetTimeStamp("ETime", now_ - 301);
    guest->SetTimeStamp("ETime", now_ - 301);
    EXPECT_EQ(nullptr, record->GetObject("Editor"));
    EXPECT_EQ(UserID(0), record->GetObject("LastLocker")->GetOID());
    EXPECT_TRUE(guest->GetValue("EditSession").IsEmpty());
    EXPECT_STREQ("session-1", guest->GetValue("LastSession").GetText());
    EXPECT_FALSE(IsRecordLockedBySession(guest));
    EXPECT_TRUE(IsRecordLastLockedByCaller(guest, "session-1"));
    EXPECT_FALSE(IsRecordLastLockedByCaller(guest, "session-10"));
}

TEST_F(RecordTest, TryEditLockNeverTakesAValidLock) {
    SignIn(0);
    HDBRecord* record = RecordNumber(1);
    ASSERT_EQ(0, record->TryEditLock(nullptr));
    record->SetTimeStamp("ETime", now_ - 10);
    EXPECT_NE(0, record->TryEditLock(nullptr));  // the holder's own lock too
    EXPECT_EQ(now_ - 10, record->GetValue("ETime").GetInt());
    SignIn(1);
    EXPECT_NE(0, record->TryEditLock(nullptr));
    EXPECT_EQ(UserID(0), record->GetValue("EID").GetDWord());
    // An expired lock goes to the next caller.
    record->SetTimeStamp("ETime", now_ - 301);
    EXPECT_EQ(0, record->TryEditLock(nullptr));
    EXPECT_EQ(UserID(1), record->GetValue("EID").GetDWord());
    EXPECT_EQ(now_, record->GetValue("ETime").GetInt());
}

TEST_F(RecordTest, CheckEditLockTable) {
    // Each row: who locks (user index, or -1 for a visitor with session
    // "s"), whether the lock has expired, who checks, and the outcome.
    const struct {
        int32_t holder;
        bool expired;
        int32_t caller;
        const char* session;
        int32_t code;
    } cases[] = {
        {0, false, 0, nullptr, 0},       // the holder
        {0, true, 0, nullptr, 0},        // the last holder after expiry
        {0, false, 1, nullptr, 13720},   // another user while locked
        {-1, true, -1, "t", 13721},      // another session after expiry
        {-1, false, -1, "t", 13720},     // another session while locked
        {-1, false, -1, "s", 0},         // the same session
        {0, true, 1, nullptr, 13721},    // another user after expiry
    };
    for (const auto& c : cases) {
        HDBRecord* record = RecordNumber(3);
        record->RemoveValue("ETime");
        if (c.holder >= 0) {
            SignIn(c.holder);
        } else {
            SignOut();
        }
        ASSERT_EQ(0, record->TryEditLock("s"));
        if (c.expired) record->SetTimeStamp("ETime", now_ - 1000);
        if (c.caller >= 0) {
            SignIn(c.caller);
        } else {
            SignOut();
        }
        EXPECT_EQ(c.code, Code([&] { record->CheckEditLock(c.session); }))
            << c.holder << " " << c.expired << " " << c.caller;
    }
    // A visitor with an empty session text never holds a lock.
    SignOut();
    HDBRecord* record = RecordNumber(2);
    ASSERT_EQ(0, record->TryEditLock(""));
    EXPECT_FALSE(IsRecordLockedByCaller(record, ""));
    EXPECT_EQ(13721, Code([&] { record->CheckEditLock(""); }));
}

TEST_F(RecordTest, ReleaseByHolderAndByAdministrator) {
    SignIn(0);
    HDBRecord* record = RecordNumber(1);
    ASSERT_EQ(0, record->TryEditLock(nullptr));
    SignIn(1);
    record->ReleaseEditLock(nullptr);
    EXPECT_FALSE(record->GetValue("ETime").IsEmpty());
    SignIn(0);
    record->ReleaseEditLock(nullptr);
    EXPECT_TRUE(record->GetValue("ETime").IsEmpty());
    EXPECT_TRUE(record->GetValue("EID").IsEmpty());

    ASSERT_EQ(0, record->TryEditLock(nullptr));
    // Only Taro administers the database: its "EditAccess" names him alone.
    HDBDatabase* entry = HDBApplication::GetDatabaseOrThrow(did_);
    HDBAccess* edit = GetOrCreateDBAccessChild(entry, "EditAccess");
    edit->SetItem(UserID(0), HValue(15));
    SignIn(1);
    EXPECT_EQ(0, ForceReleaseEditLock(record, did_));
    EXPECT_FALSE(record->GetValue("ETime").IsEmpty());
    SignIn(0);
    EXPECT_NE(0, ForceReleaseEditLock(record, did_));
    EXPECT_TRUE(record->GetValue("ETime").IsEmpty());
}

TEST_F(RecordTest, RecordMapValuesAndWalk) {
    MakeRecords(4, 2497, nullptr);
    CommitRun();
    HDBRecords* records = Records();
    EXPECT_STREQ("DBRecords", records->GetClassName());
    EXPECT_EQ(2500, records->GetValue("Count").GetInt());
    EXPECT_EQ(2500, records->GetValue("count").GetInt());
    EXPECT_TRUE(records->GetValue("Reverse").IsEmpty());
    EXPECT_EQ(&records->GetDBRowSet(), records->GetObject("RowSet"));
    records->GetDBRowSet().SetInt("Rows", 7);
    EXPECT_EQ(7, records->GetDBRowSet().GetRows());

    EXPECT_THROW(records->GetNext(), HToolsException);
    // A walk with CanDeactivate unloads the record returned before.
    records->SetValue("CanIterate", HValue(1));
    records->SetValue("CanDeactivate", HValue(1));
    auto* file = static_cast<HPersist*>(records->QueryType(HTYPE_PERSIST))->GetDatabase();
    HIterator* it = records->GetIterator();
    ASSERT_TRUE(it->HasNext());
    const uint32_t first = it->GetNext()->GetOID();
    ASSERT_TRUE(it->HasNext());
    it->GetNext();
    int32_t fresh = 0;
    ASSERT_NE(nullptr, file->Load(first, &fresh));
    EXPECT_EQ(1, fresh) << "the first record was still in memory";
    int32_t walked = 2;
    while (it->HasNext()) {
        ASSERT_NE(nullptr, it->GetNext());
        ++walked;
    }
    EXPECT_EQ(2500, walked);
}

TEST_F(RecordTest, RecordsRelationKeepsBackLinks) {
    HObject* owner = NewObjectOfClass("Object", Inner());
    static_cast<HPersist*>(owner->QueryType(HTYPE_PERSIST))->Attach();
    HObject* relation =
        GetOrCreateRelation(owner, "Index", 4, "CreatorRecords", "RecordsRelation");
    ASSERT_NE(nullptr, dynamic_cast<HDBRecordsRelation*>(relation));
    EXPECT_NE(nullptr, relation->QueryType(HTYPE_RELATION));
    HMap* map = Map(relation);
    ASSERT_NE(nullptr, map);
    HDBRecord* record = RecordNumber(2);
    ASSERT_EQ(1, map->Add(HValue(2), record));
    EXPECT_EQ(0, map->Add(HValue(2), RecordNumber(3)));  // numbers are unique
    EXPECT_EQ(owner, record->GetRelation("CreatorRecords"));
    EXPECT_EQ(1, map->RemoveEntry(HValue(2), record->GetOID()));
    EXPECT_EQ(nullptr, record->GetRelation("CreatorRecords"));
    EXPECT_EQ(record, RecordNumber(2));  // the record stays in the file
}

// A class made from the record class, as a module may register one.
class DerivedRecord : public HDBRecord {
public:
    explicit DerivedRecord(HDatabase* database) : HDBRecord(database) {}
};

TEST_F(RecordTest, AsDBRecordAndTheDirectValueReads) {
    HDBRecord* record = RecordNumber(2);
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(record, AsDBRecord(record));
    auto* file = static_cast<HPersist*>(record->QueryType(HTYPE_PERSIST))->GetDatabase();
    DerivedRecord derived(file);
    EXPECT_EQ(&derived, AsDBRecord(&derived));
    EXPECT_EQ(nullptr, AsDBRecord(Records()));
    EXPECT_EQ(nullptr, AsDBRecord(nullptr));

    // The direct reads answer what GetValue answers, also once changed or
    // removed.
    record->SetValue("CTime", HValue(12));
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"RNumber", "MTime", "CTime"}) {
            const HValue& direct = std::string(name) == "RNumber" ? record->GetNumber()
                                   : std::string(name) == "MTime" ? record->GetModifiedTime()
                                                                  : record->GetCreatedTime();
            EXPECT_EQ(record->GetValue(name).GetType(), direct.GetType()) << name;
            EXPECT_EQ(0, record->GetValue(name).Compare(direct)) << name;
        }
        record->RemoveValue("MTime");
    }
    EXPECT_EQ(2, record->GetNumber().GetInt());
    EXPECT_TRUE(record->GetModifiedTime().IsEmpty());
}

}  // namespace
