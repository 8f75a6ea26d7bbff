// Card drafts and the cards made from them: the data files in the user's
// personal area and under "Address" after each request's commit, read by
// Python's os and hashlib; who may load a card into a draft; the cards,
// links, signs and indexes that storing drafts makes.

#include "QorinObject/Address/HAddressDrafts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressDraftCards.h"
#include "QorinObject/Address/HAddressItemSettings.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "QorinObject/Address/HPersonalAddress.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"

namespace {

using namespace address_test;

// Item values are read by item ID through HRecord, so cards and drafts both pass through this
// cast. The QueryType result is not checked, so the object must be a record.
HRecord* AsRecord(HObject* object) { return static_cast<HRecord*>(object->QueryType(HTYPE_RECORD)); }

// Fixture for tests that carry a card through a draft and back. It adds two file items and a text
// item to the person settings, and the IDs of these items serve both as form field names and as
// keys into the records.
class DraftTest : public CardTest {
protected:
    // The base class sets up first, because the items are added to the state it prepares. The IDs
    // are kept since every form built below needs them as field names.
    void SetUp() override {
        CardTest::SetUp();
        m_cv = AddPersonItem(Text("CV"), Text("File"), 0, Text(""));
        m_memo = AddPersonItem(Text("Memo file"), Text("File"), 0, Text(""));
        m_note = AddPersonItem(Text("Note"), Text("Text"), 0, Text(""));
    }
    // A person card with an image and two file items, committed.
    uint32_t PersonWithFiles() {
        // The card is created from a form whose item fields are named by the decimal item ID,
        // while the image uses the fixed name "Image". It belongs to whoever is logged in at the
        // call, which the access test relies on. The closing NewRequest keeps these arguments and
        // uploads out of the caller's next form.
        NewRequest();
        Arg("LastName", "Ito");
        Arg("LastYomi", "ito");
        Arg(std::to_string(m_note).c_str(), "note");
        Upload("Image", "me.png", "picture");
        Upload(std::to_string(m_cv).c_str(), "cv.txt", "curriculum");
        Upload(std::to_string(m_memo).c_str(), "memo.txt", "memo");
        const uint32_t id = CreatePerson(0, m_request, m_uploads, 0, 0, 0);
        // Data files are compared as they stand after a commit, so the card is committed before a
        // caller takes digests of it.
        Commit();
        NewRequest();
        return id;
    }
    HObject* Person(uint32_t id) { return AsCollection(GetPersonCards())->Lookup(id); }
    HObject* Company(uint32_t id) { return AsCollection(GetAddressCards())->Lookup(id); }
    // The card's image, CV and memo file IDs.
    std::vector<uint32_t> FileIDs(HObject* card) {
        // The order is fixed: 0 is the image, 1 the CV, 2 the memo. Tests index the result by
        // these places and compare whole lists, so a new file belongs at the end.
        return {card->GetValue("Image").GetDWord(), AsRecord(card)->GetItem(m_cv).GetDWord(),
                AsRecord(card)->GetItem(m_memo).GetDWord()};
    }
    // Digests come in the order of FileIDs. They describe the files on disk, so changes made in
    // the current request show up only after Commit.
    std::vector<std::string> CardDigests(HObject* card) {
        std::vector<std::string> files;
        for (uint32_t id : FileIDs(card)) files.push_back(AddressFile(id));
        return Digests(files);
    }

    uint32_t m_cv = 0;
    uint32_t m_memo = 0;
    uint32_t m_note = 0;
};

TEST_F(DraftTest, LoadingACardCopiesItsFilesIntoThePersonalArea) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    const uint32_t id = PersonWithFiles();
    HObject* card = Person(id);
    // Taken before the draft exists, this is the baseline for both the copies and the untouched
    // originals. The check for "missing" below matters: two lists of absent files would compare
    // equal and prove nothing.
    const std::vector<std::string> before = CardDigests(card);
    ASSERT_EQ(3u, before.size());
    for (const std::string& digest : before) EXPECT_NE("missing", digest);

    HObject* draft = BeginPersonDraft(id);
    EXPECT_STREQ("Ito", draft->GetValue("LastName").GetText());
    EXPECT_STREQ("note", AsRecord(draft)->GetItem(m_note).GetText());
    EXPECT_EQ(3, AsCollection(draft->GetObject("Files"))->GetCount());
    // The IDs are known as soon as the draft is loaded, but the files behind them are read only
    // after the commit that follows.
    const std::vector<uint32_t> copies = FileIDs(draft);
    Commit();
    std::vector<std::string> files;
    for (uint32_t copy : copies) files.push_back(DraftFile(copy));
    // Both lists run image, CV, memo, so equality means that each copy holds the contents of its
    // own original, not just that the same contents exist somewhere.
    EXPECT_EQ(before, Digests(files));
    EXPECT_EQ(before, CardDigests(card));  // the card's files untouched
    HObject* copy = AsCollection(draft->GetObject("Files"))->Lookup(copies[1]);
    EXPECT_STREQ("cv.txt", copy->GetValue("FileName").GetText());
    // "curriculum" has 10 letters, so the size recorded for the copy is the byte count of the
    // uploaded CV.
    EXPECT_EQ(10, copy->GetValue("Size").GetInt());

    // Beginning again clears the draft and deletes its copies at commit.
    BeginPersonDraft(0);
    // The draft is cleared in place: the pointer from the first call is still used for the next
    // check, and its file list is empty before the commit removes the files.
    EXPECT_TRUE(GetPersonDraft()->GetValue("LastName").IsEmpty());
    EXPECT_EQ(0, AsCollection(draft->GetObject("Files"))->GetCount());
    Commit();
    // A bare newline is the listing of a directory that exists but holds nothing. A directory that
    // was never made lists as "missing", as the access test shows.
    EXPECT_EQ("\n", ListDirectory("Personal/" + std::to_string(m_user->GetOID())));
}

TEST_F(DraftTest, StoringADraftMovesKeptFilesAndDropsRemovedOnes) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    const uint32_t id = PersonWithFiles();
    HObject* card = Person(id);
    // The old IDs must be saved here, since CopyPersonFields replaces the values on the card and
    // the files could not be named afterwards.
    const std::vector<uint32_t> old = FileIDs(card);
    const std::vector<std::string> before = CardDigests(card);
    HObject* draft = BeginPersonDraft(id);
    Commit();

    // The form drops the image ("image" in lower case) and the memo file,
    // keeps the CV and uploads a second image twice over.
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    // "Remove" is repeated once per file to drop, naming either the image field or an item ID. The
    // CV is not named, so it stays in the draft.
    Arg("Remove", "image");
    Arg("Remove", std::to_string(m_memo));
    SetPersonDraftFromRequest(draft, m_request, m_uploads);
    EXPECT_TRUE(draft->GetValue("Image").IsEmpty());
    // Of the three copies the draft was loaded with, two are removed and the CV is left. No upload
    // is needed to keep it.
    EXPECT_EQ(1, AsCollection(draft->GetObject("Files"))->GetCount());
    CopyPersonFields(card, draft);
    Commit();
    EXPECT_TRUE(card->GetValue("Image").IsEmpty());
    EXPECT_TRUE(AsRecord(card)->GetItem(m_memo).IsEmpty());
    const uint32_t cv = AsRecord(card)->GetItem(m_cv).GetDWord();
    // Even an unchanged file gets a new ID when the draft is stored, because the card takes over
    // the draft's copy. Code that holds a card's file ID across a store would point at a deleted
    // file.
    EXPECT_NE(old[1], cv);
    EXPECT_EQ(1, AsCollection(card->GetObject("Files"))->GetCount());
    const std::vector<std::string> after =
        Digests({AddressFile(old[0]), AddressFile(old[1]), AddressFile(old[2]), AddressFile(cv)});
    EXPECT_EQ("missing", after[0]);  // the removed image
    EXPECT_EQ("missing", after[1]);  // replaced by the moved copy
    EXPECT_EQ("missing", after[2]);  // the removed memo
    EXPECT_EQ(before[1], after[3]);
    // The kept copy has left the personal area and the removed ones are deleted, so storing leaves
    // nothing behind there.
    EXPECT_EQ("\n", ListDirectory("Personal/" + std::to_string(m_user->GetOID())));
}

TEST_F(DraftTest, DraftUploads) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    HObject* draft = BeginPersonDraft(0);
    NewRequest();
    // Code gives the error number that the enclosed calls raise. The refused .html upload must
    // also leave the draft's image unset, which is checked next.
    EXPECT_EQ(14002, Code([&] {
        Upload("Image", "x.html", "<script>");
        ApplyPersonDraftFiles(draft, m_request, m_uploads);
    }));
    EXPECT_TRUE(draft->GetValue("Image").IsEmpty());
    NewRequest();
    Upload("Image", "one.png", "first");
    ApplyPersonDraftFiles(draft, m_request, m_uploads);
    // The ID is saved before the second upload overwrites the draft's value, so that the test can
    // later show that the first file is gone.
    const uint32_t first = draft->GetValue("Image").GetDWord();
    Commit();
    NewRequest();
    Upload("Image", "../../two.JPG", "second");
    ApplyPersonDraftFiles(draft, m_request, m_uploads);
    const uint32_t second = draft->GetValue("Image").GetDWord();
    // A new image replaces the earlier one instead of being added beside it, so the count stays at
    // 1 although two were uploaded.
    EXPECT_EQ(1, AsCollection(draft->GetObject("Files"))->GetCount());
    Commit();
    const std::vector<std::string> d = Digests({DraftFile(first), DraftFile(second)});
    EXPECT_EQ("missing", d[0]);
    // A digest starts with the file's size in bytes: "second" has 6, while "first" would give 5.
    EXPECT_EQ(0u, d[1].find("6 "));
    // The upload's name is only a value: the file is named by its ID.
    EXPECT_STREQ("../../two.JPG",
                 AsCollection(draft->GetObject("Files"))->Lookup(second)->GetValue("FileName").GetText());
    EXPECT_EQ(std::to_string(second) + "\n",
              ListDirectory("Personal/" + std::to_string(m_user->GetOID())));
}

TEST_F(DraftTest, OnlyReadableCardsAreLoaded) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    HTarget* owner = NewUser();
    // The first user is kept so the test can log back in as someone who does not own the private
    // cards made in between.
    HTarget* me = m_user;
    Login(owner);
    const uint32_t id = PersonWithFiles();
    Person(id)->SetValue("Private", HValue(1));
    NewRequest();
    Arg("CompanyName", "Hidden");
    Arg("CompanyYomi", "hidden");
    const uint32_t company = CreateCompany(0, m_request, m_uploads, 0);
    Company(company)->SetValue("Private", HValue(1));
    Company(company)->SetValue("UID", HValue(static_cast<int32_t>(owner->GetOID())));
    Commit();
    Login(me);
    AsRequest();
    // This value is a marker. If a refused load cleared the draft before checking access, "kept"
    // would be gone, so the check has to come before any change.
    GetPersonDraft()->SetValue("LastName", Text("kept"));
    EXPECT_EQ(10103, Code([&] { BeginPersonDraft(id); }));
    EXPECT_EQ(10103, Code([&] { BeginCompanyDraft(company); }));
    EXPECT_STREQ("kept", GetPersonDraft()->GetValue("LastName").GetText());
    Commit();
    // No directory exists for this user yet: the refused loads copied no file into the personal
    // area.
    EXPECT_EQ("missing\n", ListDirectory("Personal/" + std::to_string(me->GetOID())));
    // An unknown ID just clears the draft.
    BeginPersonDraft(987654);
    EXPECT_TRUE(GetPersonDraft()->GetValue("LastName").IsEmpty());
}

TEST_F(DraftTest, CompanyDraftCode) {
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    Arg("CompanyCode", "C-7");
    Arg("CompanySign", "S1");
    const uint32_t id = CreateCompany(0, m_request, m_uploads, 0);
    HObject* draft = BeginCompanyDraft(id);
    EXPECT_STREQ("Acme", draft->GetValue("Name").GetText());
    EXPECT_STREQ("S1", draft->GetValue("Sign").GetText());
    // Name and sign are loaded from the card, but the code "C-7" is not, so it reaches a draft
    // only through a form.
    EXPECT_TRUE(draft->GetValue("Code").IsEmpty());
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyCode", "C-8");
    Arg("BID", "0");
    // Filling overwrites the draft from the form instead of merging. The request has no
    // "CompanySign", so the "S1" loaded above is emptied, while "C-8" is taken over.
    FillCompanyDraft(m_request, m_uploads);
    EXPECT_STREQ("C-8", draft->GetValue("Code").GetText());
    EXPECT_TRUE(draft->GetValue("Sign").IsEmpty());
}

TEST_F(DraftTest, PersonWithoutCompanyIDCreatesBothCards) {
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    // Three entries with one repeated and one after a space. They end up as two keys without
    // spaces, so the map's count is 2.
    Arg("Mail", "ito@x.example,ito@x.example, ito2@x.example");
    PreparePersonDraft(m_request, m_uploads, 0, 0);
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    Arg("CompanySign", "A-1");  // the form's sign; the draft decides
    FillCompanyDraft(m_request, m_uploads);
    NewRequest();  // storing: no "CompanySign" in this request
    const uint32_t id = CreatePersonFromDraft(0, m_request, 0);
    HObject* person = Person(id);
    HObject* company = AsTarget(person)->GetRelation("Company");
    ASSERT_NE(nullptr, company);
    EXPECT_STREQ("A-1", company->GetValue("Sign").GetText());
    EXPECT_NE(nullptr, strstr(person->GetValue("SearchCompany").GetText(), "Acme"));
    // Position 0 means the text begins with the person's name and reading, each ended by a
    // newline. Each card is thus searchable by the other's names.
    EXPECT_EQ(0u, std::string(company->GetValue("SearchPerson").GetText()).find("Ito\nito\n"));
    EXPECT_EQ(1, GetPersonKeyIndex()->GetCount());
    EXPECT_EQ(1, GetCompanyKeyIndex()->GetCount());
    auto* mails = static_cast<HMap*>(GetMailAddressMap()->QueryType(HTYPE_MAP));
    EXPECT_EQ(1, mails->ContainsKey(Text("ito@x.example")));
    EXPECT_EQ(1, mails->ContainsKey(Text("ito2@x.example")));
    EXPECT_EQ(2, GetMailAddressMap()->GetValue("Count").GetInt());
    // Storing clears both drafts, so the second half starts without Acme's values.
    EXPECT_TRUE(GetPersonDraft()->GetValue("LastName").IsEmpty());
    EXPECT_TRUE(GetCompanyDraft()->GetValue("Name").IsEmpty());

    // A refused company draft leaves no person card either.
    NewRequest();
    Arg("LastName", "Abe");
    Arg("LastYomi", "abe");
    PreparePersonDraft(m_request, m_uploads, 0, 0);
    // "A-1" already belongs to Acme, so the company is refused with 15102. The counts of 1 below
    // show that the person was not stored on its own.
    GetCompanyDraft()->SetValue("Name", Text("Bolt"));
    GetCompanyDraft()->SetValue("Yomi", Text("bolt"));
    GetCompanyDraft()->SetValue("Sign", Text("A-1"));
    EXPECT_EQ(15102, Code([&] { CreatePersonFromDraft(0, m_request, 0); }));
    EXPECT_EQ(1, AsCollection(GetPersonCards())->GetCount());
    EXPECT_EQ(1, AsCollection(GetAddressCards())->GetCount());
}

TEST_F(DraftTest, APersonOfABookGetsACopyOfAMainBookCompany) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 missing";
    CreateAddressBook(Text("Book"));
    // The newest book is at the tail of the collection, so its ID is read from there right after
    // it is created.
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    const uint32_t contract = AddCompanyItem(Text("Contract"), Text("File"), 0, Text(""));
    const uint32_t logo = AddCompanyItem(Text("Logo"), Text("File"), 0, Text(""));
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    Upload(std::to_string(contract).c_str(), "contract.pdf", "contract text");
    Upload(std::to_string(logo).c_str(), "logo.png", "logo");
    const uint32_t source = CreateCompany(0, m_request, m_uploads, 0);
    // With no sign in the form, one is generated. The copy below gets "00002" although it lies in
    // another book, so the numbering continues across books.
    EXPECT_STREQ("00001", Company(source)->GetValue("Sign").GetText());
    Commit();

    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    Arg("BID", std::to_string(book));
    PreparePersonDraft(m_request, m_uploads, source, 0);
    NewRequest();
    const uint32_t id = CreatePersonFromDraft(book, m_request, 0);
    HObject* copy = AsTarget(Person(id))->GetRelation("Company");
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(source, copy->GetOID());
    EXPECT_EQ(book, AsTarget(copy)->GetRelation("Book")->GetOID());
    EXPECT_EQ(book, AsTarget(Person(id))->GetRelation("Book")->GetOID());
    EXPECT_STREQ("00002", copy->GetValue("Sign").GetText());
    // The source company keeps its persons (it has none).
    EXPECT_EQ(nullptr, AsTarget(Company(source))->GetRelation("Persons"));
    Commit();
    // The copy has data files of its own with the source's contents.
    const std::vector<std::string> d = Digests(
        {AddressFile(AsRecord(Company(source))->GetItem(contract).GetDWord()),
         AddressFile(AsRecord(Company(source))->GetItem(logo).GetDWord()),
         AddressFile(AsRecord(copy)->GetItem(contract).GetDWord()),
         AddressFile(AsRecord(copy)->GetItem(logo).GetDWord())});
    ASSERT_EQ(4u, d.size());
    EXPECT_NE("missing", d[0]);
    EXPECT_EQ(d[0], d[2]);
    EXPECT_EQ(d[1], d[3]);
    // Equal contents under different IDs: deleting or replacing a file of one company cannot touch
    // the other's.
    EXPECT_NE(AsRecord(copy)->GetItem(contract).GetDWord(),
              AsRecord(Company(source))->GetItem(contract).GetDWord());

    // Copying directly as well: two more data files.
    HObject* again = CopyCompanyIntoBook(book, Company(source), m_request);
    EXPECT_EQ(2, AsCollection(again->GetObject("Files"))->GetCount());
    Commit();
    EXPECT_EQ(d[0], Digests({AddressFile(AsRecord(again)->GetItem(contract).GetDWord())})[0]);
}

TEST_F(DraftTest, PrivateDrafts) {
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    Arg("BID", "5");
    // A private draft may not name a book. No book has been created at this point, and the answer
    // is still 15123.
    EXPECT_EQ(15123, Code([&] { PreparePersonDraft(m_request, m_uploads, 0, 1); }));
    NewRequest();
    Arg("LastName", "Ito");
    Arg("LastYomi", "ito");
    HObject* draft = PreparePersonDraft(m_request, m_uploads, 0, 1);
    EXPECT_EQ(1, draft->GetValue("Private").GetInt());
    CreateAddressBook(Text("Book"));
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    EXPECT_EQ(15123, Code([&] { CreatePersonFromDraft(book, m_request, 1); }));
    // An unknown book gives 15120 even for a private card, so here the book is looked up before
    // privacy is considered. The refusals leave the draft usable: the same draft is stored
    // successfully below.
    EXPECT_EQ(15120, Code([&] { CreatePersonFromDraft(4242, m_request, 1); }));
    EXPECT_EQ(0, AsCollection(GetPersonCards())->GetCount());
    const uint32_t id = CreatePersonFromDraft(0, m_request, 1);
    HObject* card = Person(id);
    EXPECT_EQ(1, card->GetValue("Private").GetInt());
    EXPECT_STREQ("\n", card->GetValue("SearchCompany").GetText());
    EXPECT_EQ(1, GetPersonKeyIndex()->Contains(card->GetValue("Key"), id));
    // A private card is entered under the same key in the general index and in its owner's private
    // one, so a change of key has to reach both.
    EXPECT_EQ(1, GetUserPrivatePersonIndex(m_user->GetOID())->Contains(card->GetValue("Key"), id));
}

}  // namespace
