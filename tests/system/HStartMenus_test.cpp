// The suite's start menu under "Config" > "StartMenus": module, database-
// application and link entries, icons queued as file actions, and removal.

#include "system/HStartMenus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SettingsTestSupport.h"
#include "odb/HCollection.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "system/HDataSystemServices.h"
#include "system/HQorinException.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

// The start-menu functions find the system object and the menu by themselves, so SetUp builds the
// system before any test body runs. Tests add or modify an entry, look it up again by the returned
// ID, and check icon work as queued file actions, not as files on disk.
class StartMenusTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        MakeSystem();
        // The database application knows the database 5 only.
        HDataSystemContext::Instance().Hooks().findDBDatabase = [this](uint32_t id) {
            // A null answer stands for an unknown database; it is what makes IDs 6 and 7 fail with
            // 501 in the tests below.
            return id == 5 ? &database_ : nullptr;
        };
    }
    void TearDown() override {
        // Uploads sit in the shared multipart object, not in the fixture, so they are dropped here
        // to keep them out of the next test.
        GetMultiPart().RemoveAll();
        SettingsFixture::TearDown();
    }
    // Fetched anew on each call instead of being held, so it also serves after the menu has been
    // emptied. The cast relies on the start menus being a collection.
    HCollection* Menus() { return static_cast<HCollection*>(GetStartMenus()->QueryType(HTYPE_COLLECTION)); }
    HObject* Entry(uint32_t oid) { return Menus()->Lookup(oid); }
    static std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    // Icons are stored under the entry's ID, not under the uploaded name: entry 12 has the file
    // "vesk5/file/Tamvik/12".
    std::string IconPath(uint32_t oid) { return root_ + "vesk5/file/Tamvik/" + std::to_string(oid); }
    // The queued file actions as "create <path>" / "delete <path>", emptied.
    std::vector<std::string> TakeActions() {
        // Emptying the queue means that each check sees only what was queued since the last call.
        // A test can therefore call this just to discard the actions of its preparation.
        std::vector<std::string> out;
        HServerFileActions& actions = system_->GetFileActions();
        for (HPosition pos = actions.GetHeadPosition(); pos != nullptr;) {
            HServerFileAction* action = actions.GetNext(pos);
            out.push_back(std::string(action->kind == HServerFileAction::kCreate ? "create " : "delete ") +
                          action->firstPath.GetText());
        }
        actions.RemoveAll();
        return out;
    }
    HFileItem* Upload(const char* name) {
        // The multipart object keeps the item; the returned pointer is good until TearDown empties
        // it. Only the file name is set, as the checks here look at nothing else.
        HFileItem* upload = GetMultiPart().Add("Icon");
        upload->value.SetCString(name);
        return upload;
    }

    HObject database_;
};

TEST_F(StartMenusTest, ModuleEntries) {
    const uint32_t named = AddModuleStartMenu("Mail", "WebMail");
    const uint32_t plain = AddModuleStartMenu(nullptr, "Schedule");
    ASSERT_EQ(2, Menus()->GetCount());
    HObject* entry = Entry(named);
    EXPECT_EQ("System", Text(entry, "Type"));
    EXPECT_EQ("WebMail", Text(entry, "Module"));
    EXPECT_EQ("Mail", Text(entry, "Name"));
    EXPECT_EQ(6001, entry->GetValue("Ver").GetInt());
    EXPECT_EQ(HValue::TYPE_INT, entry->GetValue("Ver").GetType());
    // A null name is allowed and leaves the field out, whereas the empty name tried below is
    // refused with 10204.
    EXPECT_TRUE(Entry(plain)->GetValue("Name").IsEmpty());

    EXPECT_EQ(10204, CodeOf([] { AddModuleStartMenu(nullptr, " "); }));
    EXPECT_EQ(10204, CodeOf([] { AddModuleStartMenu("", "Schedule"); }));
    // Two good entries and the two refused ones make 4.
    EXPECT_EQ(4, Menus()->GetCount());  // a failed add leaves its entry in the run
    EXPECT_EQ(501, CodeOf([] { AddModuleStartMenuTo(nullptr, nullptr, "Schedule"); }));

    // A database entry becomes a module entry; a link entry is refused.
    const uint32_t db = AddDBStartMenu(nullptr, 5);
    EXPECT_EQ(1, ModifyModuleStartMenu(db, "Calendar", "Schedule"));
    // The old database ID has to go, otherwise the entry would point to a module and a database at
    // once.
    EXPECT_TRUE(Entry(db)->GetValue("DID").IsEmpty());
    EXPECT_EQ("Schedule", Text(Entry(db), "Module"));
    EXPECT_EQ("Calendar", Text(Entry(db), "Name"));
    const uint32_t link = AddLinkStartMenu("Site", "http://x/", "", "", nullptr);
    // A link entry gives the same 501 as the unknown ID on the next line.
    EXPECT_EQ(501, CodeOf([&] { ModifyModuleStartMenu(link, "n", "Schedule"); }));
    EXPECT_EQ(501, CodeOf([&] { ModifyModuleStartMenu(999999, "n", "Schedule"); }));
    EXPECT_EQ(10204, CodeOf([&] { ModifyModuleStartMenu(named, "n", ""); }));
}

TEST_F(StartMenusTest, DatabaseEntries) {
    // ID 0 counts as a missing value and gives 10204; ID 6 is a value, but the hook finds no
    // database for it, hence 501.
    EXPECT_EQ(10204, CodeOf([] { AddDBStartMenu("n", 0); }));
    EXPECT_EQ(501, CodeOf([] { AddDBStartMenu("n", 6); }));
    EXPECT_EQ(0, Menus()->GetCount());  // checked before anything is added
    const uint32_t id = AddDBStartMenu("Orders", 5);
    HObject* entry = Entry(id);
    EXPECT_EQ("System", Text(entry, "Type"));
    EXPECT_EQ(5u, entry->GetValue("DID").GetDWord());
    EXPECT_EQ("Orders", Text(entry, "Name"));
    EXPECT_EQ(6001, entry->GetValue("Ver").GetInt());

    const uint32_t module = AddModuleStartMenu(nullptr, "WebMail");
    // The reverse change, from module to database, must drop "Module" in the same way. The null
    // name is accepted here, while the blank one further down is refused.
    EXPECT_EQ(1, ModifyDBStartMenu(module, nullptr, 5));
    EXPECT_TRUE(Entry(module)->GetValue("Module").IsEmpty());
    EXPECT_EQ(5, Entry(module)->GetValue("DID").GetInt());
    EXPECT_EQ(10204, CodeOf([&] { ModifyDBStartMenu(module, nullptr, 0); }));
    EXPECT_EQ(501, CodeOf([&] { ModifyDBStartMenu(module, nullptr, 7); }));
    EXPECT_EQ(10204, CodeOf([&] { ModifyDBStartMenu(module, " ", 5); }));
    const uint32_t link = AddLinkStartMenu("Site", "http://x/", "", "", nullptr);
    EXPECT_EQ(501, CodeOf([&] { ModifyDBStartMenu(link, nullptr, 5); }));
}

TEST_F(StartMenusTest, LinkEntriesAndIcons) {
    const uint32_t plain = AddLinkStartMenu("Site", "  https://example.jp/ ", "None", "", nullptr);
    HObject* entry = Entry(plain);
    // Links carry no "Type", while module and database entries carry "System".
    EXPECT_TRUE(entry->GetValue("Type").IsEmpty());
    EXPECT_EQ("https://example.jp/", Text(entry, "URL"));
    EXPECT_EQ("None", Text(entry, "ImageType"));
    EXPECT_EQ(6001, entry->GetValue("Ver").GetInt());
    EXPECT_TRUE(TakeActions().empty());

    // The third row spells the scheme of the second with character references, "&#x73;" for the s
    // and "&colon;" for the colon, and is refused with the same 14005. An image kind without its
    // address or upload gives 10204, and an upload whose name is no image name gives 14002.
    const struct {
        const char* name;
        const char* url;
        const char* imageType;
        const char* imageURL;
        bool upload;
        const char* fileName;
        int32_t code;
    } refused[] = {
        {"", "http://x/", "", "", false, "", 10204},
        {"n", "javascript:alert(1)", "", "", false, "", 14005},
        {"n", "java&#x73;cript&colon;x", "", "", false, "", 14005},
        {"n", " ", "", "", false, "", 10204},
        {"n", "http://x/", "url", "", false, "", 10204},
        {"n", "http://x/", "FILE", "", false, "", 10204},
        {"n", "http://x/", "File", "", true, "icon.exe", 14002},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.code, CodeOf([&] {
                      // The upload is made only for the row that asks for one, as each call adds
                      // an item to the multipart object.
                      AddLinkStartMenu(c.name, c.url, c.imageType, c.imageURL,
                                       c.upload ? Upload(c.fileName) : nullptr);
                  }));
        // A refused link must not leave an icon action in the queue, or a file would be written
        // for an entry that was never accepted.
        EXPECT_TRUE(TakeActions().empty());
    }

    const uint32_t byURL = AddLinkStartMenu("Pic", "http://x/", "URL", "http://x/i.png", nullptr);
    EXPECT_EQ("http://x/i.png", Text(Entry(byURL), "ImageURL"));
    HFileItem* upload = Upload("icon.PNG");
    const uint32_t withIcon = AddLinkStartMenu("Icon", "http://y/", "File", "", upload);
    entry = Entry(withIcon);
    EXPECT_EQ("icon.PNG", Text(entry, "ImageFile"));
    // The icon's version is the time of the run.
    EXPECT_EQ(kRunTime, entry->GetValue("ImageFileVersion").GetInt());
    // The action names the path by ID; the uploaded name lives on only in "ImageFile".
    EXPECT_EQ((std::vector<std::string>{"create " + IconPath(withIcon)}), TakeActions());
}

TEST_F(StartMenusTest, ModifyLinkKeepsOrRemovesTheIcon) {
    const uint32_t id = AddLinkStartMenu("Icon", "http://y/", "File", "", Upload("icon.gif"));
    // Discards the create action of the preparation, so the checks below see only what the
    // modifications queue.
    TakeActions();
    HObject* entry = Entry(id);
    // Planted so that the next successful modification can be seen to clear it, as links have no
    // type.
    entry->SetString("Type", "Stale");

    // "File" without a new icon but with the remove flag: refused, icon kept.
    EXPECT_EQ(10204, CodeOf([&] { ModifyLinkStartMenu(id, "Icon", "http://y/", "File", "", nullptr, true); }));
    // The refusal comes before the icon is touched: the name is still stored and no delete is
    // queued.
    EXPECT_EQ("icon.gif", Text(entry, "ImageFile"));
    EXPECT_TRUE(TakeActions().empty());
    // Without the remove flag the stored icon stays.
    EXPECT_EQ(1, ModifyLinkStartMenu(id, "Icon 2", " http://z/ ", "File", "", nullptr, false));
    EXPECT_TRUE(entry->GetValue("Type").IsEmpty());
    EXPECT_EQ("Icon 2", Text(entry, "Name"));
    EXPECT_EQ("http://z/", Text(entry, "URL"));
    EXPECT_EQ("icon.gif", Text(entry, "ImageFile"));
    EXPECT_TRUE(TakeActions().empty());
    // A new icon replaces the file.
    EXPECT_EQ(1, ModifyLinkStartMenu(id, "Icon", "http://z/", "File", "", Upload("new.jpg"), true));
    EXPECT_EQ("new.jpg", Text(entry, "ImageFile"));
    // Although the remove flag is set, only a create is queued. The path depends on the ID alone,
    // so the new file takes the place of the old one and a delete could hit the new icon.
    EXPECT_EQ((std::vector<std::string>{"create " + IconPath(id)}), TakeActions());
    // Another image kind with the remove flag drops the icon.
    EXPECT_EQ(1, ModifyLinkStartMenu(id, "Icon", "http://z/", "URL", "http://z/i.png", nullptr, true));
    // Name and version go together with the file, so the entry does not refer to an icon that is
    // about to be deleted.
    EXPECT_TRUE(entry->GetValue("ImageFile").IsEmpty());
    EXPECT_TRUE(entry->GetValue("ImageFileVersion").IsEmpty());
    EXPECT_EQ((std::vector<std::string>{"delete " + IconPath(id)}), TakeActions());
    EXPECT_EQ(6001, entry->GetValue("Ver").GetInt());
    EXPECT_EQ(501, CodeOf([] { ModifyLinkStartMenu(999999, "n", "http://z/", "", "", nullptr, false); }));
}

TEST_F(StartMenusTest, RemoveEntries) {
    // A plain entry stands between two with icons, to show that a delete is queued only for
    // entries that own a file.
    const uint32_t icon1 = AddLinkStartMenu("A", "http://a/", "File", "", Upload("a.png"));
    const uint32_t plain = AddModuleStartMenu(nullptr, "WebMail");
    const uint32_t icon2 = AddLinkStartMenu("B", "http://b/", "File", "", Upload("b.png"));
    TakeActions();

    EXPECT_TRUE(RemoveStartMenu(plain));
    EXPECT_TRUE(TakeActions().empty());
    // Once removed, the ID is unknown, and a second removal throws instead of answering false.
    EXPECT_EQ(501, CodeOf([&] { RemoveStartMenu(plain); }));
    EXPECT_TRUE(RemoveStartMenu(icon1));
    EXPECT_EQ((std::vector<std::string>{"delete " + IconPath(icon1)}), TakeActions());

    // Now one entry with an icon and one without are left. Removing all must queue a single
    // delete, for the second icon; the first was dealt with above and must not appear again.
    AddModuleStartMenu(nullptr, "Schedule");
    RemoveAllStartMenus();
    EXPECT_EQ(0, Menus()->GetCount());
    EXPECT_EQ((std::vector<std::string>{"delete " + IconPath(icon2)}), TakeActions());
}

}  // namespace
