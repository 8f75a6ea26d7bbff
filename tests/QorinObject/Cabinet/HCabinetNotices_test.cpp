// Cabinet subscriptions, the subscribers' notice lists and the read marks,
// under an injected request time.

#include "QorinObject/Cabinet/HCabinetNotices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CabinetTestSupport.h"
#include "QorinObject/Cabinet/HCabinetFolders.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HVector.h"
#include "odb/HRecord.h"

namespace {

using cabinet_test::AsCollection;

// Every file age below is an offset from this fixed time, which SetUp injects, so the results
// don't depend on the day the tests run.
constexpr int32_t kNow = 1700000000;
constexpr int32_t kDay = 86400;

int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// The value is set through SetTimeStamp so that it is stored as a time, the form in which MTime,
// CTime and the read marks are compared.
HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Three users and one shared folder under a fixed time. SetUp logs nobody in; a test picks the
// acting user with Login, and that choice matters because a user's own changes bring him no
// notice.
class CabinetNoticesTest : public cabinet_test::CabinetTest {
protected:
    void SetUp() override {
        CabinetTest::SetUp();
        for (HTarget*& user : users_) {
            user = NewStored("User");
            ASSERT_EQ(AsCollection(db.GetRoot()->GetObject("Users"))->Link(user), 1);
        }
        ASSERT_EQ(m_system->SetOption("TimeStamp", ("ts." + std::to_string(kNow)).c_str()), 1);
        folder_ = CreateCabinetFolder("Shared", "", 0, false);
    }
    void TearDown() override {
        // The time is set through a free function and so outlives the fixture; without the reset
        // the next test in the process could start with it.
        HSetCurrentTime(0);
        CabinetTest::TearDown();
    }

    void Login(int index) { m_system->SetLoginUser(users_[index]); }
    uint32_t User(int index) { return users_[index]->GetOID(); }

    // A file of the cabinet filed in the folder, changed at mtime.
    HTarget* NewFile(uint32_t folderID, int32_t mtime) {
        HTarget* file = NewObject();
        // The file needs both memberships, in the cabinet's list and in the folder's Files
        // relation: NotifyFolderSubscribers is handed only the file and has to reach the folder's
        // subscribers from it.
        EXPECT_EQ(AsCollection(GetCabinetFiles())->Add(file), 1);
        file->SetValue("MTime", Stamp(mtime));
        HObject* files =
            GetOrCreateRelation(GetCabinetFolder(folderID), "Files", 2, "Folder", "FileList");
        EXPECT_EQ(AsCollection(files)->Add(file), 1);
        return file;
    }

    // Ids come back from head to tail. New notices go in at the head, so the expected lists read
    // from the newest notice to the oldest.
    std::vector<uint32_t> Notices(int index) {
        std::vector<uint32_t> out;
        HObject* list = GetCabinetUserEntry(User(index))->GetObject("NotifyFiles");
        auto* values = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR))
                                       : nullptr;
        for (int32_t i = 0; values != nullptr && i < values->GetCount(); ++i) {
            out.push_back(values->GetAt(i).GetDWord());
        }
        return out;
    }

    // Replaces the whole list without any check, which lets a test plant orders and ids, even of
    // no existing file, that the notice functions would not produce.
    void SetNotices(int index, const std::vector<uint32_t>& ids) {
        HVector* list = static_cast<HVector*>(
            GetOrCreateChild(GetCabinetUserEntry(User(index)), "NotifyFiles", HTYPE_VECTOR, "Items")
                ->QueryType(HTYPE_VECTOR));
        list->RemoveAll();
        for (uint32_t id : ids) list->Add(HValue(static_cast<int32_t>(id)));
    }

    HTarget* users_[3] = {};
    uint32_t folder_ = 0;
};

// Follows two files through adding, removing, clearing and unsubscribing, with one user as the
// changer, one who may read and one who may not.
TEST_F(CabinetNoticesTest, SubscribersGetEachChangeOnceExceptTheChanger) {
    for (int i : {0, 1, 2}) {
        Login(i);
        SetFolderSubscription(folder_, true, false);
        // The repeated call must add nothing: six calls leave three entries.
        SetFolderSubscription(folder_, true, false);
    }
    HObject* subscribes = GetCabinetFolder(folder_)->GetObject("Subscribes");
    EXPECT_EQ(static_cast<HVector*>(subscribes->QueryType(HTYPE_VECTOR))->GetCount(), 3);
    // The third user may not read the folder.
    HObject* access = SetAccess(GetCabinetFolder(folder_), 0);
    // Items are keyed by user id and override the 0 set for everybody. The third user has no item,
    // so he stays subscribed but gets no notices.
    static_cast<HRecord*>(access->QueryType(HTYPE_RECORD))->SetItem(User(0), HValue(100));
    static_cast<HRecord*>(access->QueryType(HTYPE_RECORD))->SetItem(User(1), HValue(10));

    Login(0);
    HTarget* file = NewFile(folder_, kNow);
    HTarget* other = NewFile(folder_, kNow - kDay);
    // Three changes of one file leave a single notice for it.
    for (int change = 0; change < 3; ++change) NotifyFolderSubscribers(file, false);
    EXPECT_EQ(Notices(0), std::vector<uint32_t>{}) << "the changer";
    EXPECT_EQ(Notices(1), std::vector<uint32_t>{file->GetOID()});
    EXPECT_EQ(Notices(2), std::vector<uint32_t>{}) << "denied reading";
    // The other file goes to the head although its MTime is a day older: the order follows the
    // notices, not the file times.
    NotifyFolderSubscribers(other, false);
    EXPECT_EQ(Notices(1), (std::vector<uint32_t>{other->GetOID(), file->GetOID()}));
    EXPECT_TRUE(IsCabinetFileSubscribed(file->GetOID(), User(1)));
    EXPECT_FALSE(IsCabinetFileSubscribed(999999, User(1)));

    // With true the file is taken from the subscribers' lists and not put back at the head.
    NotifyFolderSubscribers(other, true);
    EXPECT_EQ(Notices(1), std::vector<uint32_t>{file->GetOID()}) << "remove only";
    ClearFolderNotices(file);
    EXPECT_EQ(Notices(1), std::vector<uint32_t>{});

    // Unsubscribing drops the folder's files from his notices.
    NotifyFolderSubscribers(file, false);
    Login(1);
    SetFolderSubscription(folder_, false, false);
    EXPECT_EQ(Notices(1), std::vector<uint32_t>{});
    EXPECT_FALSE(IsCabinetFileSubscribed(file->GetOID(), User(1)));
    m_system->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([&] { SetFolderSubscription(folder_, true, false); }), 10102);
}

// Trimming starts at the tail and stops at the first notice that is recent enough, so an expired
// one nearer the head survives. The planted list has entries of both kinds to show where it stops.
TEST_F(CabinetNoticesTest, StaleNoticesAreTrimmedFromTheOldEndOnly) {
    Login(0);
    HTarget* fresh = NewFile(folder_, kNow - kDay);
    HTarget* oldNearHead = NewFile(folder_, kNow - 32 * kDay);
    HTarget* recent = NewFile(folder_, kNow - 30 * kDay);
    HTarget* oldAtTail = NewFile(folder_, kNow - 32 * kDay);
    HTarget* future = NewFile(folder_, kNow + 60);
    HTarget* undated = NewFile(folder_, 0);
    // Without MTime the age comes from CTime. This file has neither, so it counts as expired;
    // byCreation below gets a CTime two days back and counts as recent.
    undated->RemoveValue("MTime");
    HTarget* byCreation = NewFile(folder_, 0);
    byCreation->RemoveValue("MTime");
    byCreation->SetValue("CTime", Stamp(kNow - 2 * kDay));
    const uint32_t destroyed = 999999;
    SetNotices(1, {oldNearHead->GetOID(), recent->GetOID(), byCreation->GetOID(),
                   oldAtTail->GetOID(), future->GetOID(), undated->GetOID(), destroyed});
    // From the tail, the destroyed id, the undated file, the one dated 60 seconds ahead and the
    // one of 32 days are dropped. byCreation then stops the trimming, so oldNearHead stays despite
    // its 32 days, and the fresh file goes in front.
    UpdateNotifyFiles(fresh, User(1), false);
    EXPECT_EQ(Notices(1), (std::vector<uint32_t>{fresh->GetOID(), oldNearHead->GetOID(),
                                                 recent->GetOID(), byCreation->GetOID()}));
    // The login user's own change only trims.
    UpdateNotifyFiles(recent, User(0), false);
    EXPECT_EQ(Notices(0), std::vector<uint32_t>{});
    RemoveFromNotifyFiles(recent, User(1));
    EXPECT_EQ(Notices(1).size(), 3u);
    HDWordArray ids;
    // The array already holds one id. Collecting twice must append the subscriber once and leave
    // the earlier entry in place, hence a count of 2 with the new id at index 1.
    ids.Add(User(2));
    Login(1);
    SetFolderSubscription(folder_, true, false);
    CollectSubscribers(GetCabinetFolder(folder_), ids);
    CollectSubscribers(GetCabinetFolder(folder_), ids);
    EXPECT_EQ(ids.GetCount(), 2);
    EXPECT_EQ(ids.GetAt(1), User(1));
}

TEST_F(CabinetNoticesTest, RecursiveSubscriptionReaches51LevelsDown) {
    std::vector<uint32_t> chain = {folder_};
    // chain[n] lies n levels below the shared folder. 53 levels put folders on both sides of the
    // limit: level 51 is still reached, level 52 is not.
    for (int level = 1; level <= 53; ++level) {
        chain.push_back(CreateCabinetFolder(("L" + std::to_string(level)).c_str(), "", chain.back(),
                                            false));
    }
    Login(1);
    SetFolderSubscription(folder_, true, true);
    auto subscribed = [&](uint32_t id) {
        HObject* list = GetCabinetFolder(id)->GetObject("Subscribes");
        auto* values = list != nullptr ? static_cast<HVector*>(list->QueryType(HTYPE_VECTOR))
                                       : nullptr;
        return values != nullptr && values->Contains(HValue(static_cast<int32_t>(User(1))));
    };
    EXPECT_TRUE(subscribed(chain[0]));
    EXPECT_TRUE(subscribed(chain[51]));
    EXPECT_FALSE(subscribed(chain[52]));
    SetFolderSubscription(folder_, false, true);
    EXPECT_FALSE(subscribed(chain[30]));
}

// The Read record is kept in order of marking: a marked file moves to the tail, and old or
// unreadable marks are dropped from the head until a recent one is met.
TEST_F(CabinetNoticesTest, ReadMarksKeepTheLaterTimeAndDropOldOnes) {
    ASSERT_EQ(db.GetRoot()->SetObject("Personal", NewObject()), 1);
    Login(0);
    HRecord* read = nullptr;
    // GetObject("Read") is used without a null check, so this may run only after a first mark has
    // created the record.
    auto reload = [&] {
        read = static_cast<HRecord*>(
            GetPersonalFileData()->GetObject("Read")->QueryType(HTYPE_RECORD));
    };
    MarkCabinetFileRead(5);
    MarkCabinetFileRead(9);
    reload();
    ASSERT_NE(read, nullptr);
    // Both are appended behind 5 and 9, so the record runs 5, 9, 6, 7 with an expired mark and one
    // that is no time at all.
    read->SetItem(6, Stamp(kNow - 40 * kDay));  // an old mark written later
    read->SetItem(7, HValue("garbage"));
    auto order = [&] {
        std::vector<uint32_t> ids;
        HPosition pos = read->GetItems().GetHeadPosition();
        while (pos != nullptr) ids.push_back(read->GetItems().GetNext(pos)->id);
        return ids;
    };
    ASSERT_EQ(m_system->SetOption("TimeStamp", ("ts." + std::to_string(kNow + 100)).c_str()), 1);
    // 5 moves to the tail, which leaves 9 at the head. Its mark is only 100 seconds old, so the
    // cleanup stops there and the expired 6 behind it stays.
    MarkCabinetFileRead(5);
    EXPECT_EQ(order(), (std::vector<uint32_t>{9, 6, 7, 5})) << "the oldest end is recent";
    EXPECT_EQ(read->GetItem(5).GetInt(), kNow + 100);
    // Moving 9 leaves 6, 7, 5, 9. Now 6 and 7 are at the head and are dropped one after the other,
    // and the recent 5 ends the cleanup.
    MarkCabinetFileRead(9);
    EXPECT_EQ(order(), (std::vector<uint32_t>{5, 9})) << "6 and 7 came to lead and went";
    m_system->SetLoginUser(nullptr);
}

}  // namespace
