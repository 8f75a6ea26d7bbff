// The notice history's writer of database-record notices: the subject from
// the database's unit word (not a task database), the record number and the database name, the
// operation from the notice's mark, the condition type of a change, and the
// record notice taken out once it is in the history.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBRecordSupport.h"
#include "QorinObject/Notify/HAlertData.h"
#include "QorinObject/Notify/HAlertManager.h"
#include "QorinObject/Notify/HNoticeHistory.h"
#include "QorinObject/Notify/HNoticeHistoryWriters.h"
#include "db/HDBDatabase.h"
#include "db/HDBLibraryEntries.h"
#include "db/HDBRecordNotices.h"

namespace {

class NoticeHistoryLibraryTest : public db_test::RecordsFixture {
protected:
    void SetUp() override {
        GetAlertManager().Reset();
        RecordsFixture::SetUp();
        now_ = system_->GetRequestTime();
        SignIn(1);
        unit_ = HDBApplication::GetDatabaseOrThrow(did_)->GetValue("UnitNumber").GetText();
    }
    void TearDown() override {
        GetAlertManager().Reset();
        RecordsFixture::TearDown();
    }
    // A record notice of the login user as an alert of the record leaves it.
    void Notice(int32_t number, int32_t condType) {
        HInternalAlertData alert;
        alert.action = "add";
        alert.application = "Library";
        alert.dbKey.SetChars(std::to_string(did_).c_str(), -1);
        alert.id = std::to_string(number).c_str();
        alert.creatorID = 7;
        alert.creator = "Taro";
        alert.time = now_ - 200;
        alert.modifierID = 8;
        alert.modifier = "Jiro";
        alert.modifiedTime = now_ - 100;
        alert.data = "changed";
        for (int i = 0; i < 16; ++i) alert.lines.AddTail(HString());
        alert.lines.AddTail(HString(("ts." + std::to_string(now_ - 100)).c_str()));
        alert.lines.AddTail(HString(std::to_string(condType).c_str()));
        ASSERT_EQ(OnRecordAlert(&alert, nullptr, 0, 2), 1);
        ASSERT_NE(FindRecordNotice(did_, static_cast<uint32_t>(number)), nullptr);
    }
    int32_t now_ = 0;
    // The database's word for a record number (its default when unset).
    std::string unit_;
};

TEST_F(NoticeHistoryLibraryTest, MarksOperationsAndRemoval) {
    const struct {
        const char* mark;
        int32_t operation;
        const char* condType;
    } cases[] = {
        {"follow", 4, ""}, {"MODIFY", 1, "2"}, {"external", 5, ""},
        {"delete", 2, ""}, {"", 0, ""},       {"other", 0, ""},
    };
    int32_t number = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        Notice(++number, 2);
        FindRecordNotice(did_, static_cast<uint32_t>(number))->SetValue("Type", HValue(c.mark));
        HObject* entry = AddNoticeHistory("library", did_, static_cast<uint32_t>(number), 0, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetValue("HistoryDataType").GetInt(), 11);
        EXPECT_EQ(entry->GetValue("HistoryOperation").GetInt(), c.operation);
        EXPECT_EQ(std::string(entry->GetValue("HistorySubject").GetText()),
                  unit_ + " " + std::to_string(number) + " - Records");
        EXPECT_STREQ(entry->GetValue("HistoryData").GetText(), "changed");
        EXPECT_STREQ(entry->GetValue("HistoryCreator").GetText(), "Taro");
        EXPECT_EQ(entry->GetValue("HistoryUID").GetInt(), 7);
        EXPECT_STREQ(entry->GetValue("HistoryModifier").GetText(), "Jiro");
        EXPECT_EQ(entry->GetValue("HistoryMID").GetInt(), 8);
        EXPECT_EQ(entry->GetValue("HistoryEventTime").GetInt(), now_ - 100);
        EXPECT_EQ(entry->GetValue("HistoryOID").GetInt(), number);
        EXPECT_EQ(entry->GetValue("HistoryAID1").GetDWord(), did_);
        EXPECT_STREQ(entry->GetValue("HistoryCondType").GetText(), c.condType);
        EXPECT_EQ(FindRecordNotice(did_, static_cast<uint32_t>(number)), nullptr);
        // Taken out: a second call finds nothing to record.
        EXPECT_EQ(AddNoticeHistory("Library", did_, static_cast<uint32_t>(number), 0, 0), nullptr);
    }
}

}  // namespace
