// Page customisation and links of a temporary database: the defaults made
// on first use, the header, menu, colour and icon settings from request
// arguments (addresses and colours that could carry a script refused), the
// icon file written and removed through the request's file actions, and
// the links list with its address checks and the clean-up of links to
// deleted databases.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "DBSettingsSupport.h"
#include "VESKTools/HVector.h"
#include "db/HDBCustomize.h"
#include "db/HDBMyLink.h"
#include "odb/HObjectCasts.h"
#include "server/HMultipart.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

using namespace db_test;

namespace {

// Runs the call and turns its outcome into a number, so a table row can state what it expects: the
// code of a thrown HServerException, or 0 when the call returns normally. Another exception type
// is not caught here and fails the test.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class CustomizeTest : public DBSettingsFixture {
protected:
    // Makes the object when it is missing, so reading through this helper or through Text already
    // changes the database. A check that nothing exists yet has to look at Inner() instead.
    HObject* Customize() { return GetOrCreateDBCustomize(did_); }
    // A removed value and a stored empty text both read as "" here. Where the difference matters,
    // a test asks IsEmpty() on the value itself.
    std::string Text(const char* name) { return Customize()->GetValue(name).GetText(); }
    // Each name is followed by a blank, so expected strings end with one: "csv feed xml ". Without
    // a Menus list the result is "".
    std::string Menus() {
        std::string out;
        HVector* menus = AsVector(Customize()->GetObject("Menus"));
        for (int32_t i = 0; menus != nullptr && i < menus->GetCount(); ++i) {
            out += std::string(menus->GetAt(i).GetText()) + " ";
        }
        return out;
    }
    // Clears the shared request arguments first, so nothing from an earlier call counts as sent.
    // Each pair is added separately, which lets a test send the same name several times.
    static void Args(const std::vector<std::pair<const char*, const char*>>& args) {
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : args) GetCGIArgs().Add(name)->value.SetCString(value);
    }
    // An upload holding content under the name the browser sent.
    HFileItem* Upload(const char* name, const std::string& content) {
        // The number is taken before the item is added, so each upload of a test gets a file of
        // its own: upload0, upload1 and so on. The browser's name is not part of this path.
        const std::string path = root_ + "upload" + std::to_string(uploads_.size());
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before AttachFile is given the path.
        std::ofstream(path) << content;
        uploads_.push_back(std::make_unique<HFileItem>());
        HFileItem* upload = uploads_.back().get();
        upload->value.SetCString(name);
        // The type is image/png for all uploads, also for notes.txt, so the refusals tested below
        // come from the name and not from the type.
        EXPECT_TRUE(upload->AttachFile("image/png", path.c_str()));
        return upload;
    }
    std::string IconDirectory() {
        return std::string(GetFileDirectory()) + "/DB/" + std::to_string(did_);
    }
    // A missing file reads as "", so an icon that was not written shows up as a failed comparison.
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    HObject* Entry() { return HDBApplication::GetDatabaseOrThrow(did_); }

    // Owns the items until the test ends, because Upload hands out plain pointers. The pointers
    // stay valid when the vector grows, since it moves the unique_ptrs and not the items.
    std::vector<std::unique_ptr<HFileItem>> uploads_;
};

TEST_F(CustomizeTest, DefaultsOnFirstRead) {
    // Has to come before the first Text or Menus call, which would make the object.
    EXPECT_EQ(nullptr, Inner()->GetObject("Customize"));
    struct Case {
        const char* name;
        const char* value;  // "" for removed
    } cases[] = {{"Header", "Icon"}, {"Footer", "Icon"}, {"HeaderBg", "Default"},
                 {"Logo", "Default"}, {"bg", "Default"}, {"Login", "on"}, {"DBList", "on"},
                 {"Help", "on"}, {"Memo", "on"}, {"LibDetail", "on"}, {"Query", "on"},
                 {"View", "on"}, {"Totaling", "on"}, {"LinkList", "on"}, {"Search", "on"},
                 {"Detail", "on"}, {"Print", "on"}, {"FieldLayout", "on"}, {"Location", "on"},
                 {"Count", "on"}, {"TotalCount", ""}, {"Color", ""}, {"LogoURL", ""},
                 {"LogoText", ""}, {"LogoLink", ""}, {"bgURL", ""}, {"HeaderBgURL", ""}};
    for (const Case& c : cases) EXPECT_EQ(c.value, Text(c.name)) << c.name;
    // "xml" is missing from the defaults although it is a valid menu name, as the table below
    // shows.
    EXPECT_EQ("csv replace delete lookup recordcopy feed ", Menus());
    // Names match without regard to case but as a whole: "csvx" is refused, and so is "print",
    // which is a page part and not a menu.
    struct Name {
        const char* name;
        bool menu;
    } names[] = {{"csv", true}, {"REPLACE", true}, {"delete", true}, {"Lookup", true},
                 {"xml", true}, {"recordcopy", true}, {"feed", true}, {"print", false},
                 {"", false}, {"csvx", false}};
    for (const Name& n : names) EXPECT_EQ(n.menu, IsDBMenuName(n.name)) << n.name;
    EXPECT_FALSE(IsDBMenuName(nullptr));
}

TEST_F(CustomizeTest, MenusFromEveryMenusArgumentOnce) {
    // Argument names and menu names are both compared without case. Csv repeats csv and the second
    // feed repeats FEED, so three menus remain, in the order of their first appearance and in
    // lower case.
    Args({{"Menus", "csv"}, {"MENUS", "FEED"}, {"menus", "Csv"}, {"Memo", "on"},
          {"TotalCount", "on"}, {"Menus", "feed"}, {"Menus", "xml"}});
    SetDBCustomizeMenus(did_, GetCGIArgs());
    EXPECT_EQ("csv feed xml ", Menus());
    EXPECT_EQ("on", Text("Memo"));
    EXPECT_EQ("on", Text("TotalCount"));
    EXPECT_EQ("", Text("Print")) << "an absent part is off";
    // Location was "on" by default and is not among the arguments either, yet it stays, because
    // this setter switches off just the parts that belong to it.
    EXPECT_EQ("on", Text("Location")) << "not a menu part";
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, Inner()->GetValue("MTime").GetType());
}

TEST_F(CustomizeTest, HeaderLogoAndTheirAddresses) {
    Args({{"Header", "Text"}, {"Footer", "None"}, {"HeaderBg", "Default"}, {"Logo", "Text"},
          {"LogoText", "Ledger"}, {"LogoLink", "https://example.com/"}, {"Login", "on"}});
    SetDBCustomizeHeader(did_, GetCGIArgs());
    EXPECT_EQ("Ledger", Text("LogoText"));
    EXPECT_EQ("https://example.com/", Text("LogoLink"));
    // DBList was "on" by default; leaving it out of the arguments switches it off, as a form does
    // not send an unticked box.
    EXPECT_EQ("", Text("DBList"));
    Args({{"Header", "Icon"}, {"Logo", "Default"}});
    SetDBCustomizeHeader(did_, GetCGIArgs());
    EXPECT_EQ("Default", Text("Logo"));
    EXPECT_EQ("Ledger", Text("LogoText")) << "another logo keeps the old texts";

    // Each row sends its own Header letter, and finding it stored after a refusal shows that the
    // header is written before the later steps are checked. Missing input gives 10204, a script
    // address 14005. The first two rows fail at the header background, so Logo still holds
    // "Default" from the call above; from the third row on, the logo choice is stored before its
    // texts are checked.
    struct Case {
        std::vector<std::pair<const char*, const char*>> args;
        int32_t code;
        const char* header;  // "Header" afterwards
        const char* logo;    // "Logo" afterwards
    } cases[] = {
        {{{"Header", "A"}, {"HeaderBg", "icon"}}, 10204, "A", "Default"},
        {{{"Header", "B"}, {"HeaderBg", "Icon"}, {"HeaderBgURL", "javascript:alert(1)"}}, 14005,
         "B", "Default"},
        {{{"Header", "C"}, {"Logo", "Icon"}}, 10204, "C", "Icon"},
        {{{"Header", "D"}, {"Logo", "TEXT"}, {"LogoText", ""}}, 10204, "D", "TEXT"},
        {{{"Header", "E"}, {"Logo", "Icon"}, {"LogoURL", "java&#115;cript:x"}}, 14005, "E", "Icon"},
        {{{"Header", "F"}, {"Logo", "Text"}, {"LogoText", "T"}, {"LogoLink", "vbscript:x"}},
         14005, "F", "Text"},
        {{{"Header", "G"}, {"HeaderBg", "Icon"}, {"HeaderBgURL", "/img/bg.png"}, {"Logo", "Icon"},
          {"LogoURL", "http://example.com/logo.png"}, {"LogoLink", "mailto:a@example.com"}},
         0, "G", "Icon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Args(c.args);
        // In row F the text "T" is fine but the link is refused. LogoText must still be "Ledger"
        // afterwards, so both have to be checked before either is stored.
        EXPECT_EQ(c.code, Code([&] { SetDBCustomizeHeader(did_, GetCGIArgs()); }));
        EXPECT_EQ(c.header, Text("Header"));
        EXPECT_EQ(c.logo, Text("Logo"));
        EXPECT_EQ("Ledger", Text("LogoText")) << "a failing step stores nothing";
    }
    // These come from row G, the one row that succeeds: a relative path, an http address and a
    // mailto link are all accepted.
    EXPECT_EQ("/img/bg.png", Text("HeaderBgURL"));
    EXPECT_EQ("http://example.com/logo.png", Text("LogoURL"));
    EXPECT_EQ("mailto:a@example.com", Text("LogoLink"));
}

TEST_F(CustomizeTest, ColourAndBackground) {
    // Giving an address also switches bg to "Orig"; the call below without one switches it back to
    // "Default" and removes the stored address.
    SetDBCustomizeColor(did_, "#a0B", "http://example.com/bg.png");
    EXPECT_EQ("#a0B", Text("Color"));
    EXPECT_EQ("Orig", Text("bg"));
    EXPECT_EQ("http://example.com/bg.png", Text("bgURL"));
    SetDBCustomizeColor(did_, "navy", nullptr);
    EXPECT_EQ("Default", Text("bg"));
    EXPECT_TRUE(Customize()->GetValue("bgURL").IsEmpty());
    // An empty colour is allowed and clears the setting. It also leaves Color at "", which the
    // checks after the refused calls rely on.
    SetDBCustomizeColor(did_, "", "");
    EXPECT_EQ("", Text("Color"));
    // Refused are two and seven hex digits, and names containing a blank, brackets or a semicolon,
    // which could carry further style rules into the page.
    for (const char* bad : {"red;background:url(x)", "#12", "#1234567", "expression(1)", "a b"}) {
        EXPECT_EQ(101, Code([&] { SetDBCustomizeColor(did_, bad, nullptr); })) << bad;
    }
    // The colour is valid here and the address is not. Color staying "" shows that the address is
    // checked before the colour is stored.
    EXPECT_EQ(14005, Code([&] { SetDBCustomizeColor(did_, "red", "javascript:alert(1)"); }));
    EXPECT_EQ("", Text("Color")) << "a refused call changes nothing";
}

TEST_F(CustomizeTest, IconFileThroughTheRequestsFileActions) {
    // An installation has its file directory; the database's own one is
    // made by the first icon.
    std::filesystem::create_directories(GetFileDirectory());
    // The name carries a Windows path, of which just the last part, logo.png, may be kept.
    SetDBIcon(did_, "File", "Large", Upload("C:\\Pictures\\logo.png", "PNG1"), false);
    EXPECT_EQ("logo.png", std::string(Entry()->GetValue("IconFile").GetText()));
    EXPECT_EQ("File", std::string(Entry()->GetValue("IconType").GetText()));
    EXPECT_EQ("Large", std::string(Entry()->GetValue("IconOption").GetText()));
    // The version is the request time as an integer, so it changes when an icon is replaced in a
    // later request.
    EXPECT_EQ(system_->GetRequestTime(), Entry()->GetValue("IconFileVersion").GetInt());
    EXPECT_EQ(HValue::TYPE_INT, Entry()->GetValue("IconFileVersion").GetType());
    system_->GetFileActions().CommitFileActions();
    EXPECT_EQ("PNG1", Read(IconDirectory() + "/logo.png"));

    struct Case {
        // Refused are a name without a picture extension and names whose last part is ".." or
        // empty: "a/.." ends in "..", and "dir/" leaves nothing after the slash.
        const char* name;
    } refused[] = {{"notes.txt"}, {".."}, {"a/.."}, {"dir/"}, {""}};
    for (const Case& c : refused) {
        // Passes "Other" where "File" is stored, so the check of IconType below would notice a
        // value written before the refusal.
        EXPECT_EQ(13716, Code([&] { SetDBIcon(did_, "Other", "", Upload(c.name, "X"), false); }))
            << c.name;
    }
    EXPECT_EQ("logo.png", std::string(Entry()->GetValue("IconFile").GetText()));
    EXPECT_EQ("File", std::string(Entry()->GetValue("IconType").GetText()));
    // Commits once more, so that a file action queued by one of the refused uploads would take
    // effect and be seen by the next read.
    system_->GetFileActions().CommitFileActions();
    EXPECT_EQ("PNG1", Read(IconDirectory() + "/logo.png")) << "the old icon stays";

    // Directory parts never reach the path; the name is censored.
    SetDBIcon(did_, "File", "", Upload("../../../etc/x#1.gif", "GIF"), false);
    // The directories are dropped and "#" becomes "%23", which turns x#1.gif into x%231.gif. The
    // file on disk has this same name.
    EXPECT_EQ("x%231.gif", std::string(Entry()->GetValue("IconFile").GetText()));
    system_->GetFileActions().CommitFileActions();
    EXPECT_EQ("GIF", Read(IconDirectory() + "/x%231.gif"));

    // Choosing "None" without the delete flag keeps the icon's name; the same call with the flag
    // set removes both name and version.
    SetDBIcon(did_, "None", "", nullptr, false);
    EXPECT_EQ("x%231.gif", std::string(Entry()->GetValue("IconFile").GetText()));
    SetDBIcon(did_, "None", "", nullptr, true);
    EXPECT_TRUE(Entry()->GetValue("IconFile").IsEmpty());
    EXPECT_TRUE(Entry()->GetValue("IconFileVersion").IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(IconDirectory() + "/x%231.gif")) << "queued only";
    // The data system holds deletes until its stores have committed; the
    // request's commit then applies them.
    system_->GetFileActions().CommitFileActions();
    system_->GetFileActions().ApplyHeldDeletions();
    EXPECT_FALSE(std::filesystem::exists(IconDirectory() + "/x%231.gif"));
    EXPECT_EQ(501, Code([&] { SetDBIcon(999, "File", "", nullptr, false); }));
}

class LinkTest : public CustomizeTest {
protected:
    // Writes the links in list order, each followed by a blank: "db12" for a link to database 12,
    // "URL|Alias" for an address. An empty DID is what marks an address link.
    std::string Links() {
        std::string out;
        HCollection* links = Collection(GetOrCreateDBLinks(did_));
        for (HIterator* it = links->GetIterator(); it->HasNext();) {
            HObject* link = it->GetNext();
            const HValue& target = link->GetValue("DID");
            out += target.IsEmpty() ? std::string(link->GetValue("URL").GetText()) + "|" +
                                          link->GetValue("Alias").GetText()
                                    : "db" + std::to_string(target.GetInt());
            out += " ";
        }
        return out;
    }
};

TEST_F(LinkTest, AddressesAndShownTexts) {
    struct Case {
        const char* address;
        const char* alias;
        int32_t code;
    } cases[] = {{"  HTTP://  ", "Home", 10204},
                 {"http://", "Home", 10204},
                 {"", "Home", 10204},
                 {" \x81\x40", "Home", 10204},
                 {"https://example.com/", " ", 10204},
                 {"javascript:alert(1)", "Run", 14005},
                 {"java&#115;cript:alert(1)", "Run", 14005},
                 {"data:text/html,x", "Run", 14005},
                 {"  mailto:a@example.com ", "Mail", 0},
                 {"pages/list.html", "Local", 0},
                 {"FTP://files.example.com", "Files", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] { AddDBLinkURL(did_, c.address, c.alias); })) << c.address;
    }
    // The refused rows left no link behind. The accepted addresses lost their outer blanks but
    // kept their spelling, such as the capital FTP.
    EXPECT_EQ("mailto:a@example.com|Mail pages/list.html|Local FTP://files.example.com|Files ",
              Links());
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, Inner()->GetValue("MTime").GetType());
    EXPECT_EQ(501, Code([&] { AddDBLinkURL(999, "http://a", "A"); }));
}

TEST_F(LinkTest, DatabaseLinksAndTheirCleanUp) {
    const uint32_t other = NewDatabase("Other");
    const uint32_t third = NewDatabase("Third");
    const uint32_t first = AddDBLinkToDatabase(did_, other);
    EXPECT_EQ(first, AddDBLinkToDatabase(did_, other)) << "no second link";
    AddDBLinkToDatabase(did_, third);
    const uint32_t url = AddDBLinkURL(did_, "http://example.com", "Example");
    EXPECT_EQ("db" + std::to_string(other) + " db" + std::to_string(third) +
                  " http://example.com|Example ",
              Links());

    DeleteDatabase(DBRoot()->GetObject("Databases"), other);
    // Three links remain: to the deleted database, to the third one and to the address.
    EXPECT_EQ(3, Collection(GetOrCreateDBLinks(did_))->GetCount()) << "dropped only at a change";
    // Removes the address link and, as a change to the list, also drops the link to the deleted
    // database, so one of the three is left.
    DeleteDBLink(did_, url);
    EXPECT_EQ("db" + std::to_string(third) + " ", Links());

    // An address stored before its scheme was refused goes; database links
    // and relative addresses stay.
    HObject* links = GetOrCreateDBLinks(did_);
    for (const char* stored : {"javascript:alert(1)", "page.html", "https://ok.example"}) {
        // Builds the links by hand, because AddDBLinkURL would refuse the script address. No Alias
        // is set, so nothing follows the "|" in the expected text.
        HObject* link = NewObjectOfClass("DBMyLink", links);
        ASSERT_EQ(1, Collection(links)->Add(link));
        link->SetString("URL", stored);
    }
    RemoveInvalidLinks(Inner());
    EXPECT_EQ("db" + std::to_string(third) + " page.html| https://ok.example| ", Links());
    // A null inner object has to be accepted without an exception.
    RemoveInvalidLinks(nullptr);
}

}  // namespace
