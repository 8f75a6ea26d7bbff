// Records of a database-application database whose AppAddress and AppFile
// fields name cards of the address book and files of the cabinet: the
// value getters and the application condition reach the real modules
// through the look-ups those modules register, with the login user's read
// rights of the card's book and the file's folder.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../db/DBRecordSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Cabinet/HCabinet.h"
#include "QorinObject/Cabinet/HCabinetFiles.h"
#include "QorinObject/Cabinet/HCabinetTrash.h"
#include "QorinObject/Cabinet/HSharedFolder.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

constexpr uint32_t kMissing = 999999;

class ApplicationLinksTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        for (const char* name : {"Address", "Cabinet"}) {
            system_->CreateDatabaseFile(name, 0, nullptr, name);
            ASSERT_EQ(1, system_->SetDatabaseKind(name, HQorinDataSystem::kKindReadWrite));
        }
        // Another test may have emptied the slots.
        RegisterAddressCardServices();
        RegisterCabinetFileServices();
        SignIn(0);
    }
    void TearDown() override {
        RegisterAddressCardServices();
        RegisterCabinetFileServices();
        RecordsFixture::TearDown();
    }

    // A company card in the book (0: none) with that name.
    uint32_t NewCard(uint32_t bookID, const char* name) {
        HObject* cards = GetAddressCards(uint32_t{0});
        HObject* card = NewObjectOfClass("AddressCompany", cards);
        EXPECT_EQ(1, AsCollection(cards)->Add(card));
        card->SetString("Name", name);
        if (bookID != 0) AddCompanyToBook(bookID, card);
        return card->GetOID();
    }
    // A book whose access record gives everybody the level.
    uint32_t NewBook(const char* name, int32_t all) {
        HValue text;
        text.SetString(HString(name));
        CreateAddressBook(text);
        const uint32_t id = AsCollection(GetAddressBooks())->GetTail()->GetOID();
        GetOrCreateChild(GetBookObject(id), "Access", 0, "Access")->SetValue("All", HValue(all));
        return id;
    }
    // A group folder whose access record gives everybody the level.
    HSharedFolder* NewFolder(uint32_t groupID, int32_t all) {
        HSharedFolder* folder = GetOrCreateGroupFolder(groupID);
        GetOrCreateChild(folder, "Access", 0, "Access")->SetValue("All", HValue(all));
        return folder;
    }
    uint32_t NewFile(HObject* folder, const char* subject, const char* fileName) {
        HObject* file = NewObjectOfClass("Object", GetCabinetFiles());
        EXPECT_EQ(1, AsCollection(GetCabinetFiles())->Add(file));
        if (subject != nullptr) file->SetString("Subject", subject);
        file->SetString("FileName", fileName);
        HObject* files = GetOrCreateRelation(folder, "Files", 2, "Folder", "FileList");
        EXPECT_EQ(1, AsCollection(files)->Add(file));
        return file->GetOID();
    }
    std::vector<uint32_t> Matching(HDBSearchCondition* made, uint32_t n) {
        std::unique_ptr<HDBSearchCondition> condition(made);
        std::vector<uint32_t> out;
        for (uint32_t r = 1; r <= n; ++r) {
            if (condition->Match(RecordNumber(r))) out.push_back(r);
        }
        return out;
    }
};

TEST_F(ApplicationLinksTest, CardsByNameWithTheBooksReadRights) {
    const uint32_t open = NewBook("Open", 100);
    const uint32_t closed = NewBook("Closed", 0);
    const uint32_t ids[] = {NewCard(0, "Acme"), NewCard(open, "Beta Works"),
                            NewCard(closed, "Hidden Co"), kMissing};
    const uint32_t field = AddField("AppAddress", false);
    MakeRecords(1, 5, [&](uint32_t n, HDBRecord* record) {
        if (n <= 4) record->SetItem(field, HValue(static_cast<int32_t>(ids[n - 1])));
    });
    HDBValueGetter* getter = GetDBValueGetterFactory().CreateApplicationGetter(Field(field));
    // A card in no book, one in a readable book, one whose book denies the
    // login user reading, a card that does not exist, a record without one.
    const char* want[] = {"Acme", "Beta Works", "", "", ""};
    for (uint32_t n = 1; n <= 5; ++n) {
        EXPECT_STREQ(want[n - 1], getter->GetValue(RecordNumber(n)).GetText()) << n;
    }
    EXPECT_EQ((std::vector<uint32_t>{2}),
              Matching(HDBApplicationSearchCondition::Create("works", HDBSearchCondition::kCO,
                                                             getter, false),
                       5));
    // The hook itself: the denied card is found, but not readable.
    HString name;
    bool readable = true;
    ASSERT_TRUE(GetDBApplicationServices().findCard(ids[2], &name, &readable));
    EXPECT_STREQ("Hidden Co", name.GetText());
    EXPECT_FALSE(readable);
    EXPECT_FALSE(GetDBApplicationServices().findCard(kMissing, &name, &readable));
    EXPECT_FALSE(GetDBApplicationServices().findCard(0, &name, &readable));
    // Once the book grants reading, the card reads again.
    GetBookObject(closed)->GetObject("Access")->SetValue("All", HValue(10));
    EXPECT_STREQ("Hidden Co", getter->GetValue(RecordNumber(3)).GetText());
    GetDBValueGetterFactory().DeleteGetter(getter);
}

TEST_F(ApplicationLinksTest, FilesBySubjectWithTheFoldersReadRightsAndTheTrash) {
    HSharedFolder* open = NewFolder(77, 100);
    HSharedFolder* closed = NewFolder(78, 0);
    const uint32_t ids[] = {NewFile(open, "Plan", "plan.txt"), NewFile(open, nullptr, "notes.txt"),
                            NewFile(closed, "Secret", "s.txt"), NewFile(open, "Old", "old.txt"),
                            kMissing};
    ASSERT_EQ(1, RemoveCabinetFile(ids[3], "", true, true));
    const uint32_t field = AddField("AppFile", false);
    MakeRecords(1, 5, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(field, HValue(static_cast<int32_t>(ids[n - 1])));
    });
    HDBValueGetter* getter = GetDBValueGetterFactory().CreateApplicationGetter(Field(field));
    // The subject; the file name when there is none; the folder denies
    // reading; in the trash; no such file.
    const char* want[] = {"Plan", "notes.txt", "", "", ""};
    for (uint32_t n = 1; n <= 5; ++n) {
        EXPECT_STREQ(want[n - 1], getter->GetValue(RecordNumber(n)).GetText()) << n;
    }
    HString subject, fileName;
    bool removed = false, readable = true;
    ASSERT_TRUE(GetDBApplicationServices().findFile(ids[3], &subject, &fileName, &removed,
                                                    &readable));
    EXPECT_TRUE(removed);
    EXPECT_STREQ("old.txt", fileName.GetText());
    ASSERT_TRUE(GetDBApplicationServices().findFile(ids[2], &subject, &fileName, &removed,
                                                    &readable));
    EXPECT_FALSE(removed);
    EXPECT_FALSE(readable);
    EXPECT_FALSE(
        GetDBApplicationServices().findFile(kMissing, &subject, &fileName, &removed, &readable));
    GetDBValueGetterFactory().DeleteGetter(getter);
}

// Without the address book's and the cabinet's stores the look-ups find
// nothing and make nothing.
TEST_F(ApplicationLinksTest, LookUpsMakeNothingInEmptyStores) {
    HString name, subject, fileName;
    bool readable = true, removed = false;
    EXPECT_FALSE(GetDBApplicationServices().findCard(1, &name, &readable));
    EXPECT_FALSE(
        GetDBApplicationServices().findFile(1, &subject, &fileName, &removed, &readable));
    HObject* address = GetGeneralSystem()->GetObject("Address");
    HObject* cabinet = GetGeneralSystem()->GetObject("Cabinet");
    ASSERT_NE(nullptr, address);
    ASSERT_NE(nullptr, cabinet);
    EXPECT_EQ(nullptr, address->GetObject("Company"));
    EXPECT_EQ(nullptr, cabinet->GetObject("Files"));
}

}  // namespace

// A run whose installation has neither the address book's nor the
// cabinet's database file: no card, no file, and no file is made.
class NoApplicationFilesTest : public RecordsFixture {};

TEST_F(NoApplicationFilesTest, LookUpsFindNothing) {
    RegisterAddressCardServices();
    RegisterCabinetFileServices();
    HString name, subject, fileName;
    bool readable = true, removed = false;
    EXPECT_FALSE(GetDBApplicationServices().findCard(1, &name, &readable));
    EXPECT_FALSE(
        GetDBApplicationServices().findFile(1, &subject, &fileName, &removed, &readable));
    EXPECT_EQ(nullptr, GetGeneralSystem()->GetObject("Address"));
    EXPECT_EQ(nullptr, GetGeneralSystem()->GetObject("Cabinet"));
}
