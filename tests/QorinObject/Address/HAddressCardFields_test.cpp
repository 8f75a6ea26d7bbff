// Filling cards (standard fields under their settings, item values,
// attached files) and the administration of card items and field settings;
// the data files after the commit are checked by Python's os and hashlib.

#include "QorinObject/Address/HAddressCardFields.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressItemSettings.h"
#include "QorinObject/Address/HAddressStore.h"
#include "TestComponents.h"
#include "VESKTools/HServerException.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "server/HServer.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace fs = std::filesystem;

namespace {

using address_test::AddressStoreTest;
using address_test::Bytes;
using address_test::Text;

// Passes null through. The type asked of QueryType must match the one in the static_cast, which is
// not checked.
HCollection* AsCollection(HObject* object) {
    return object == nullptr ? nullptr
                             : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Returns the code of a raised HServerException, or 0 when the call returns normally; other
// exceptions reach the test framework.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Adds to the address store a data tree below the temporary directory and uploads made from text,
// so that queued file actions work on real files.
class CardFieldsTest : public AddressStoreTest {
protected:
    void SetUp() override {
        AddressStoreTest::SetUp();
        // The order matters: old directories are dropped first, then the root is moved into the
        // temporary directory, and only then are the standard directories set up from it. Without
        // this the data files would not end up below m_files.
        ResetBaseDirectories();
        RootDirectory() = (m_dir + "/").c_str();
        SetStandardBaseDirectories();
        m_files = m_dir + "/vesk5/file";
        fs::create_directories(m_files);
        fs::create_directories(m_dir + "/uploads");
    }
    // Undoes SetUp and leaves the base class for last, since m_dir and the store belong to it. The
    // root directory is process-wide state and would otherwise leak into the next test.
    void TearDown() override {
        m_uploads.clear();
        fs::remove_all(m_dir + "/vesk5");
        fs::remove_all(m_dir + "/uploads");
        ResetBaseDirectories();
        RootDirectory() = "";
        AddressStoreTest::TearDown();
    }
    HFileItem* Upload(const std::string& name, const std::string& content) {
        // The number of uploads so far names the file, so the first is "0" and the next "1"; the
        // vector only grows during a test, which keeps the names distinct.
        const std::string path = m_dir + "/uploads/" + std::to_string(m_uploads.size());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the file is attached.
        std::ofstream(path) << content;
        auto upload = std::make_unique<HFileItem>();
        upload->value.SetCString(name.c_str());
        EXPECT_TRUE(upload->AttachFile("text/plain", path.c_str()));
        m_uploads.push_back(std::move(upload));
        // The vector owns the item through a unique_ptr, so the returned pointer stays valid when
        // later uploads make the vector grow.
        return m_uploads.back().get();
    }
    // The card is put into the person list, which is where deleting an item definition has to find
    // it.
    HAddressPerson* NewPerson() {
        auto* person = dynamic_cast<HAddressPerson*>(db.CreateObject("AddressPerson"));
        EXPECT_EQ(1, AsCollection(GetPersonCards())->Add(person));
        return person;
    }
    // "size sha256" per data file (relative to the file directory), or
    // "missing", by Python.
    std::vector<std::string> Digests(const std::vector<std::string>& files) {
        // Python prints one line per argument in the given order, so a result has the index of its
        // file. Paths are put in single quotes for the shell and must not contain one themselves.
        std::string command =
            "python3 -c \"import hashlib,os,sys\n"
            "for p in sys.argv[1:]:\n"
            "    print(('%d %s' % (os.path.getsize(p), hashlib.sha256(open(p,'rb').read())"
            ".hexdigest())) if os.path.isfile(p) else 'missing')\"";
        for (const std::string& file : files) command += " '" + m_files + "/" + file + "'";
        std::istringstream out(test_components::CommandOutput(command + " 2>&1"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        return lines;
    }
    // A data file is named after the ID of its file object, for example "Address/12" for ID 12.
    static std::string Address(uint32_t id) { return "Address/" + std::to_string(id); }

    std::string m_files;
    std::vector<std::unique_ptr<HFileItem>> m_uploads;
};

// Runs field values against disabled, required and optional settings, then checks how the
// company's "Sign" settings are stored and which kinds and names are refused.
TEST_F(CardFieldsTest, FieldSettingsDecideWhatIsStored) {
    HTarget* settings = Settings("Person");
    SetPersonFieldSettings("Tel", 1, 1);   // disabled and required
    SetPersonFieldSettings("Mail", 0, 1);  // required
    SetPersonFieldSettings("Memo", 0, 0);  // optional
    HAddressPerson* card = NewPerson();
    // Written directly to the card, past the field settings, so that the disabled field has a
    // value to keep.
    card->SetString("Tel", "old");
    const std::string fullWidthSpace = Bytes("81 40");
    struct Case {
        const char* field;
        std::string value;
        int code;
        const char* stored;  // the field's text afterwards
    } cases[] = {
        {"Tel", "new", 0, "old"},          // disabled: keeps its value
        {"Tel", "", 0, "old"},             // required but disabled: never 10204
        {"Mail", "", 10204, ""},           // required and empty
        {"Mail", " \t", 10204, ""},        // required and blank
        {"Mail", fullWidthSpace, 10204, ""},
        {"Mail", "a@x", 0, "a@x"},
        {"Memo", " ", 0, " "},             // optional: blank stored unchanged
        {"Zip", "", 0, ""},                // no settings child: optional
    };
    // The rows share one card and run in order: the refused "Mail" rows expect an empty text
    // because nothing has been stored yet, so the accepted "a@x" must come after them.
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] { SetCardField(card, c.field, Text(c.value), settings); }))
            << c.field << " '" << c.value << "'";
        EXPECT_STREQ(c.stored, card->GetValue(c.field).GetText()) << c.field;
    }
    // The settings changes above also leave a timestamp on the settings object that holds the
    // fields.
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, settings->GetValue("ItemsVersion").GetType());

    // Company "Sign" numbering; kinds and names that are refused.
    SetCompanyFieldSettings("Sign", 0, 0, 1, 4);
    HObject* sign = GetCompanyRoot()->GetObject("Sign");
    // "Manual" is stored as the opposite of the flag passed in: 1 leaves it empty, and 0 below
    // stores 1.
    EXPECT_TRUE(sign->GetValue("Manual").IsEmpty());
    EXPECT_EQ(4, sign->GetValue("Order").GetInt());
    SetCompanyFieldSettings("Sign", 0, 0, 0, 4);
    EXPECT_EQ(1, sign->GetValue("Manual").GetInt());
    EXPECT_EQ(10201, Code([] { SetFieldSettings(2, "Tel", 0, 0, 0, 0); }));
    EXPECT_EQ(10201, Code([] { SetPersonFieldSettings(" ", 0, 0); }));
}

// Follows item definitions through adding, changing and deleting, including what a refused call
// must leave untouched.
TEST_F(CardFieldsTest, ItemDefinitions) {
    const uint32_t select = AddPersonItem(Text("Size"), Text("select"), 1, Text("S\r\nM\nL\n"));
    HObject* definition = AsCollection(GetAddressItemList(1))->Lookup(select);
    ASSERT_NE(definition, nullptr);
    auto* menu = static_cast<HVector*>(definition->GetObject("Menu")->QueryType(HTYPE_VECTOR));
    // The menu text is split at line ends of either style, "\r\n" or "\n", and the final one adds
    // no empty fourth entry. The type was given as "select", so its case does not matter.
    EXPECT_EQ(3, menu->GetCount());
    EXPECT_STREQ("M", menu->GetAt(1).GetText());
    EXPECT_EQ(1, definition->GetValue("Necessary").GetInt());
    const uint32_t file = AddPersonItem(Text("CV"), Text("FILE"), 1, Text(""));
    // The required flag was passed as 1 but is not kept for a file item.
    EXPECT_TRUE(AsCollection(GetAddressItemList(1))->Lookup(file)->GetValue("Necessary").IsEmpty());

    // Refused before anything is added: a blank name, an empty menu.
    const int32_t count = AsCollection(GetAddressItemList(1))->GetCount();
    EXPECT_EQ(10204, Code([] { AddPersonItem(Text(" "), Text("Text"), 0, Text("")); }));
    EXPECT_EQ(10204, Code([] { AddPersonItem(Text("Menu"), Text("Select"), 0, Text("\n\n")); }));
    EXPECT_EQ(count, AsCollection(GetAddressItemList(1))->GetCount());
    EXPECT_EQ(10204, Code([=] { ModifyPersonItem(select, Text("Size"), 0, Text("")); }));
    // The refused change left the old menu whole, so the new one is checked before the stored one
    // is emptied.
    EXPECT_EQ(3, menu->GetCount());
    EXPECT_EQ(1, ModifyPersonItem(select, Text("Sizes"), 0, Text("XL")));
    EXPECT_STREQ("Sizes", definition->GetValue("Name").GetText());
    EXPECT_TRUE(definition->GetValue("Necessary").IsEmpty());
    EXPECT_EQ(1, menu->GetCount());
    // Changing an unknown definition raises 501, while deleting one further down just returns 0.
    EXPECT_EQ(501, Code([] { ModifyPersonItem(999999, Text("x"), 0, Text("")); }));
    EXPECT_EQ(10201, Code([] { AddCardItem(3, Text("x"), Text("Text"), 0, Text("")); }));

    // Item values: required and empty is refused.
    HAddressPerson* card = NewPerson();
    HObject* required = AsCollection(GetAddressItemList(1))->Lookup(
        AddPersonItem(Text("Code"), Text("Text"), 1, Text("")));
    EXPECT_EQ(10204, Code([&] { SetCardItemValue(card, required, HValue()); }));
    SetCardItemValue(card, required, Text("C-1"));
    EXPECT_STREQ("C-1", card->GetItem(required->GetOID()).GetText());
    // The ID is copied now because the definition must not be used once it is deleted.
    const uint32_t requiredID = required->GetOID();
    EXPECT_EQ(0, DeletePersonItem(424242));
    EXPECT_EQ(1, DeletePersonItem(requiredID));
    // Deleting a definition does not touch the cards: the value can still be read under the old
    // item ID.
    EXPECT_STREQ("C-1", card->GetItem(requiredID).GetText());
    EXPECT_STREQ("Object", static_cast<HPersist*>(GetAddressConfig()->QueryType(HTYPE_PERSIST))->GetClassName());
}

// Follows data files through storing, replacing, copying and removing. Objects and values change
// at once, but the disk follows only at CommitFileActions, so each group of disk checks comes
// after a commit.
TEST_F(CardFieldsTest, FilesOnDiskAfterTheCommit) {
    if (!test_components::Available(test_components::PythonHas(""), "python3")) GTEST_SKIP();
    HServerFileActions& actions = m_system->GetFileActions();
    const uint32_t cv = AddPersonItem(Text("CV"), Text("File"), 0, Text(""));
    const uint32_t memo = AddPersonItem(Text("Memo file"), Text("File"), 0, Text(""));
    HObject* cvDefinition = AsCollection(GetAddressItemList(1))->Lookup(cv);
    HObject* memoDefinition = AsCollection(GetAddressItemList(1))->Lookup(memo);
    HAddressPerson* person = NewPerson();
    // Without an upload the call returns before it creates the card's "Files" list, as the next
    // check shows.
    SetCardFileItem(person, cvDefinition, nullptr);  // no upload: nothing
    EXPECT_EQ(nullptr, person->GetObject("Files"));
    SetCardFileItem(person, cvDefinition, Upload("cv1.txt", "first cv"));
    // The value of a file item is the ID of its file object, which also names the data file.
    const uint32_t first = person->GetItem(cv).GetDWord();
    SetCardFileItem(person, memoDefinition, Upload("memo.txt", "memo"));
    SetCardImage(person, "Image", Upload("me.png", "picture"));
    const uint32_t image = person->GetValue("Image").GetDWord();
    actions.CommitFileActions();
    HObject* firstFile = AsCollection(person->GetObject("Files"))->Lookup(first);
    ASSERT_NE(firstFile, nullptr);
    EXPECT_STREQ("cv1.txt", firstFile->GetValue("FileName").GetText());
    EXPECT_EQ(m_system->GetRequestTime(), firstFile->GetValue("TimeStamp").GetInt());

    // Replacing the file item: a new file object; the old data file goes
    // at the commit.
    SetCardFileItem(person, cvDefinition, Upload("cv2.txt", "second cv"));
    const uint32_t second = person->GetItem(cv).GetDWord();
    EXPECT_NE(first, second);
    EXPECT_EQ(0, AsCollection(person->GetObject("Files"))->ContainsOID(first));
    // The old file object has already left the list, but its data file has to stay until the
    // commit, so that a request that fails can keep it.
    EXPECT_TRUE(fs::exists(m_files + "/" + Address(first)));
    // Copying the person's files: the image and both file items, three
    // copies queued.
    HAddressPerson* copy = NewPerson();
    const int32_t queued = actions.GetCount();
    CopyCardFiles(copy, person, 1);
    EXPECT_EQ(queued + 3, actions.GetCount());
    const uint32_t copiedImage = copy->GetValue("Image").GetDWord();
    const uint32_t copiedCV = copy->GetItem(cv).GetDWord();
    const uint32_t copiedMemo = copy->GetItem(memo).GetDWord();
    EXPECT_EQ(3, AsCollection(copy->GetObject("Files"))->GetCount());
    actions.CommitFileActions();
    // Positions 0 and 1 are the replaced and the current CV, 2 and 3 the image and its copy, 4 the
    // copied CV, 5 and 6 the memo and its copy. Equal lines mean equal size and content.
    std::vector<std::string> d = Digests({Address(first), Address(second), Address(image),
                                          Address(copiedImage), Address(copiedCV),
                                          Address(person->GetItem(memo).GetDWord()),
                                          Address(copiedMemo)});
    ASSERT_EQ(7u, d.size());
    EXPECT_EQ("missing", d[0]);
    // A line starts with the size: "second cv" has 9 bytes, and "memo" below has 4.
    EXPECT_EQ(0u, d[1].find("9 "));  // "second cv"
    EXPECT_EQ(d[2], d[3]);
    EXPECT_EQ(d[1], d[4]);
    EXPECT_EQ(d[5], d[6]);
    EXPECT_EQ(0u, d[5].find("4 "));

    // Removing on request: the image and the memo file item.
    HProperties request;
    request.Add("remove")->value.SetText("IMAGE");
    // A file item is named by the ID of its definition, not by that of the file object. The image
    // goes by its field name, and neither that name nor the argument name depends on case.
    request.Add("Remove")->value.SetInt(static_cast<int32_t>(memo));
    RemoveRequestedFiles(copy, request);
    EXPECT_TRUE(copy->GetValue("Image").IsEmpty());
    EXPECT_TRUE(copy->GetItem(memo).IsEmpty());
    // The copy had three files; without the image and the memo, the CV remains.
    EXPECT_EQ(1, AsCollection(copy->GetObject("Files"))->GetCount());
    // Deleting the CV definition deletes its file on every card.
    EXPECT_EQ(1, DeletePersonItem(cv));
    EXPECT_EQ(0, AsCollection(person->GetObject("Files"))->ContainsOID(second));
    EXPECT_EQ(0, AsCollection(copy->GetObject("Files"))->GetCount());
    // The card now holds the ID of a file object that is gone, so a reader of file items must
    // expect the lookup to find nothing.
    EXPECT_EQ(second, person->GetItem(cv).GetDWord());  // the value stays
    actions.CommitFileActions();
    d = Digests({Address(copiedImage), Address(copiedMemo), Address(second), Address(copiedCV),
                 Address(image)});
    ASSERT_EQ(5u, d.size());
    // The first four were removed from the copy or went with the CV definition. The last is the
    // original person's image, which shows that removing a copy's file leaves its source alone.
    for (int i = 0; i < 4; ++i) EXPECT_EQ("missing", d[i]) << i;
    EXPECT_NE("missing", d[4]);
}

// The same calls succeed in the tests above, where no server is set; here they come from a user
// who manages nothing.
TEST_F(CardFieldsTest, ChangingDefinitionsFromARequestNeedsAManager) {
    HTarget* user = NewUser();
    Login(user);
    m_root->SetValue("Authorize", HValue(1));  // managers only, and none listed
    HServer server;  // not run: a request
    HServerContext::Instance().SetServer(&server);
    EXPECT_EQ(15103, Code([] { AddPersonItem(Text("X"), Text("Text"), 0, Text("")); }));
    EXPECT_EQ(15103, Code([] { SetPersonFieldSettings("Tel", 1, 0); }));
    // The list holds no definitions, and outside a request an unknown ID just gives 0, so this
    // code shows that the right is checked before the lookup.
    EXPECT_EQ(15103, Code([] { DeletePersonItem(1); }));
    EXPECT_EQ(0, AsCollection(GetAddressItemList(1))->GetCount());
    // The server is local to this test, so the context must let go of it before the test body
    // ends.
    HServerContext::Instance().SetServer(nullptr);
}

}  // namespace
