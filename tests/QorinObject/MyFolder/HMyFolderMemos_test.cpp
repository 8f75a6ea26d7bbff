// Memos, their attachments from draft files, and the storage limits.

#include "QorinObject/MyFolder/HMyFolderMemos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HHiddenFolders.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "VESKTools/HItems.h"
#include "system/HQorinException.h"

namespace {

using message_test::AsCollection;
using message_test::AsVector;
using message_test::CodeOf;
using myfolder_test::Stamp;

constexpr int32_t kNow = 1700000000;

// Fixture that gives every test one user folder, "Notes", and an empty draft collection at
// Personal/Draft/Files. Tests fill that collection with Draft, name the drafts in form arguments
// with Attach, hand those to the attach call and read the result back through FileIDs. Time comes
// from the TimeStamp option set by At, so every expected stamp is kNow plus a chosen offset.
class MyFolderMemosTest : public myfolder_test::MyFolderTest {
protected:
    void SetUp() override {
        MyFolderTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a half-built system.
        if (HasFatalFailure()) return;
        MakeStore("cabinet.odbx", "Cabinet");
        system_->SetDatabaseKind("Cabinet", HQorinDataSystem::kKindReadWrite);
        At(kNow);
        HObject* made = NewObjectOfClass("MyFolder", GetMyFolderList());
        ASSERT_EQ(AsCollection(GetMyFolderList())->Add(made), 1);
        folder_ = made->GetOID();
        GetMyFolderByID(folder_)->SetString("Name", "Notes");
        HObject* draft = GetOrCreateChild(Personal(), "Draft", 0, "Object");
        drafts_ = GetOrCreateChild(draft, "Files", HTYPE_COLLECTION, "TreeSet");
    }
    HObject* Personal() { return system_->GetObject("Personal"); }
    // ASSERT_EQ needs a function returning void, and on failure it leaves At, not the test that
    // called it.
    void At(int32_t now) {
        ASSERT_EQ(system_->SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
    }
    // A draft file of the login user holding `size` bytes.
    uint32_t Draft(const char* name, size_t size) {
        HObject* file = NewObjectOfClass("Object", drafts_);
        EXPECT_EQ(AsCollection(drafts_)->Add(file), 1);
        // The record gets a name and a time but no size, so the bytes written to disk below are
        // what a size check has to go by. The disk file is named after the record's object id,
        // inside a directory named after the user's id.
        file->SetString("FileName", name);
        file->SetTimeStamp("TimeStamp", kNow);
        const std::string dir = files_ + "/Personal/" + std::to_string(users_[0]);
        std::filesystem::create_directories(dir);
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before the id is handed out.
        std::ofstream(dir + "/" + std::to_string(file->GetOID())) << std::string(size, 'x');
        return file->GetOID();
    }
    // Called once per draft, so a form with three attachments carries three arguments that share
    // the name "File".
    void Attach(HCGIArgs& args, uint32_t id) {
        args.Add("File")->value.SetText(std::to_string(id).c_str());
    }
    // Looks the memo up again on each call, so two calls around a save show the list before and
    // after it.
    std::vector<int32_t> FileIDs(uint32_t memo) {
        return message_test::Values(AsVector(GetMyFolderElementByID(memo)->GetObject("FileIDs")));
    }

    uint32_t folder_ = 0;
    HObject* drafts_ = nullptr;
};

TEST_F(MyFolderMemosTest, WritingAndChangingMemos) {
    // Three refusals with different codes: an empty subject gives 10204, Root as the target folder
    // 101, and an unknown folder id 501.
    EXPECT_EQ(CodeOf([&] { AddMemo("", "", "", folder_); }), 10204);
    EXPECT_EQ(CodeOf([&] { AddMemo("x", "", "", GetRootFolder()->GetOID()); }), 101);
    EXPECT_EQ(CodeOf([&] { AddMemo("x", "", "", 999999); }), 501);
    const uint32_t first = AddMemo("First", "text", "<p>text</p>", folder_);
    const uint32_t second = AddMemo("Second", "", "", folder_);
    HTarget* memo = GetMyFolderElementByID(first);
    EXPECT_STREQ(memo->GetValue("HtmlData").GetText(), "<p>text</p>");
    EXPECT_EQ(GetElementFolder(memo)->GetOID(), folder_);
    EXPECT_EQ(GetFolderElementsByID(folder_) != nullptr, true);
    EXPECT_EQ(GetMyFolderByID(folder_)->GetValue("UnreadCount").GetInt(), 0);
    EXPECT_EQ(AsCollection(GetMemoRelation())->GetTail()->GetOID(), second);

    // The clock has to move on before the change. With the same second, the new MTime and the new
    // What's New key could not be told from the old ones.
    At(kNow + 60);
    EXPECT_NE(ModifyMemo(first, "First again", "", ""), 0);
    // The relation is ordered by last change: "Second" was the tail after both memos were written,
    // and changing "First" moves that one to the end.
    EXPECT_EQ(AsCollection(GetMemoRelation())->GetTail()->GetOID(), first);
    EXPECT_EQ(memo->GetValue("MTime").GetInt(), kNow + 60);
    auto* whatsNew = static_cast<HMap*>(GetFolderWhatsNewByID(folder_)->QueryType(HTYPE_MAP));
    EXPECT_EQ(whatsNew->Contains(Stamp(kNow + 60), first), 1);
    // The What's New map is keyed by stamp and id, so a change must take out the entry under the
    // old stamp as well as add the new one, or the memo would be listed twice.
    EXPECT_EQ(whatsNew->Contains(Stamp(kNow), first), 0);
    EXPECT_EQ(CodeOf([&] { ModifyMemo(first, "", "", ""); }), 10204);
    // This element exists, but it is a mail. ModifyMemo answers with the same 501 as for an
    // unknown id.
    HTarget* mail = NewElement("Mail", 5);
    EXPECT_EQ(CodeOf([&] { ModifyMemo(mail->GetOID(), "x", "", ""); }), 501);

    HCGIArgs args;
    args.Add("Subject")->value.SetText("From the form");
    args.Add("HtmlData")->value.SetText("<b>b</b>");
    const uint32_t third = AddMemoFromArgs(args, folder_);
    EXPECT_STREQ(GetMyFolderElementByID(third)->GetValue("Subject").GetText(), "From the form");
    // The form had no "Data" argument, and the memo then reads as empty text.
    EXPECT_STREQ(GetMyFolderElementByID(third)->GetValue("Data").GetText(), "");
}

TEST_F(MyFolderMemosTest, AttachmentsAndLimits) {
    const uint32_t memo = AddMemo("With files", "", "", folder_);
    const uint32_t a = Draft("a.txt", 10);
    HCGIArgs args;
    Attach(args, a);
    args.Add("Group")->value.SetText("Sales");
    AttachDraftFilesToElement(GetMyFolderElementByID(memo), args);
    ASSERT_EQ(FileIDs(memo).size(), 1u);
    // The list holds signed values while object ids are unsigned, hence the cast. This is the id
    // of the new cabinet file, not that of draft a.
    const uint32_t fileA = static_cast<uint32_t>(FileIDs(memo)[0]);
    EXPECT_TRUE(IsFileInHiddenFolder(fileA));
    EXPECT_STREQ(GetCabinetFile(fileA)->GetValue("FileName").GetText(), "a.txt");
    // A used draft is recognised by its missing name. Lookup's result is dereferenced here, so the
    // test counts on an object and not on null.
    EXPECT_EQ(AsCollection(drafts_)->Lookup(a)->GetValue("FileName").GetType(), HValue::TYPE_EMPTY);
    HTarget* hidden = FindHiddenFolder("Personal", users_[0]);
    ASSERT_NE(hidden, nullptr);
    HRecord* rights = message_test::AsRecord(hidden->GetObject("Access"));
    ASSERT_NE(rights, nullptr);
    EXPECT_EQ(rights->GetItem(users_[0]).GetInt(), 100) << "full rights for him";
    // The form also named the group "Sales", yet the user's own entry is the sole one in "Access".
    EXPECT_EQ(rights->GetItemCount(), 1);
    EXPECT_EQ(GetMemoTotalSize(memo), 10);
    EXPECT_FALSE(IsMemoSizeStale(memo));

    // Over the attachment limit: the third draft alone, and nothing goes.
    SetCabinetFileLimits(0, 1);
    const uint32_t ok1 = Draft("b.txt", 100);
    const uint32_t ok2 = Draft("c.txt", 1024);
    // One byte past the limit of 1024, while c.txt lies exactly on it. HasDraftFileOverLimit gives
    // true for the list because of this draft, and a limit of 0 switches the check off.
    const uint32_t big = Draft("d.txt", 1025);
    HDWordArray three;
    for (uint32_t id : {ok1, ok2, big}) three.Add(id);
    EXPECT_TRUE(HasDraftFileOverLimit(three, 1024));
    EXPECT_FALSE(HasDraftFileOverLimit(three, 0));
    HCGIArgs many;
    for (uint32_t id : {ok1, ok2, big}) Attach(many, id);
    EXPECT_EQ(CodeOf([&] { AttachDraftFilesToElement(GetMyFolderElementByID(memo), many); }),
              14906);
    EXPECT_EQ(FileIDs(memo).size(), 1u);
    // b.txt came first in the form and was small enough, but it is still a draft: sizes are
    // checked for the whole list before the first file is moved.
    EXPECT_STREQ(AsCollection(drafts_)->Lookup(ok1)->GetValue("FileName").GetText(), "b.txt");
    // The same three drafts are used again below, so the attachment limit must be off or 14906
    // would hide the user limit's 14601.
    SetCabinetFileLimits(0, 0);

    // Over the user limit: "UserLimit" 1 once the folder holds more than
    // 1 MiB; "UserLimit" 0 never.
    HCGIArgs limit;
    limit.Add("UserLimit")->value.SetText("1");
    SetUserLimitFromArgs(limit);
    EXPECT_EQ(GetUserLimitBytes(), 1048576);
    // The setting counts in MiB: 1 gives 1 * 1024 * 1024 = 1048576 bytes, and this total is one
    // byte more.
    hidden->SetInt("TotalSize", 1048577);
    GetPersonalCabinet()->SetValue("FTime", Stamp(kNow + 1));
    EXPECT_EQ(CodeOf([&] { AttachDraftFilesToElement(GetMyFolderElementByID(memo), many); }),
              14601);
    EXPECT_EQ(GetUserMemoTotalSize(0), 1048577);
    limit.Find("UserLimit", nullptr)->value.SetText("0");
    SetUserLimitFromArgs(limit);
    // The stored total is still 1048577, so the false comes from the limit of 0 and not from a
    // smaller total.
    EXPECT_FALSE(IsUserOverLimit(0, 0));
    for (const char* bad : {"-1", "1025"}) {
        limit.Find("UserLimit", nullptr)->value.SetText(bad);
        EXPECT_EQ(CodeOf([&] { SetUserLimitFromArgs(limit); }), 10201) << bad;
    }
    // Both refused values were thrown out before anything was stored, so the 0 set earlier
    // remains.
    EXPECT_EQ(GetMyFolderConfig()->GetValue("UserLimit").GetInt(), 0);

    // A removed cabinet file leaves the memo at its next save.
    ASSERT_EQ(RemoveCabinetFile(fileA, "", true, true, true), 1);
    HCGIArgs none;
    none.Add("Subject")->value.SetText("With files");
    EXPECT_TRUE(ModifyMemoFromArgs(memo, none));
    EXPECT_TRUE(FileIDs(memo).empty());
    // The memo's total is summed again once the folder changed after it.
    At(kNow + 100);
    GetPersonalCabinet()->SetValue("FTime", Stamp(kNow + 100));
    // UTime at kNow + 50 lies before the folder's FTime at kNow + 100, which makes the total
    // stale. Reading the total sums it again and brings it up to date, so the checks below depend
    // on their order. The sum is 0 because the one attachment, 10 bytes, is gone.
    GetMyFolderElementByID(memo)->SetValue("UTime", Stamp(kNow + 50));
    EXPECT_TRUE(IsMemoSizeStale(memo));
    EXPECT_EQ(GetMemoTotalSize(memo), 0);
    EXPECT_FALSE(IsMemoSizeStale(memo));

    HCGIArgs missing;
    Attach(missing, 987654);
    EXPECT_EQ(CodeOf([&] { AttachDraftFilesToElement(GetMyFolderElementByID(memo), missing); }),
              501);
}

}  // namespace
