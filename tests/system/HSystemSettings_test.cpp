// System settings on the root objects "Tamvik" and "Config": the suite's
// identity and logo, page objects, administrator drafts, configuration
// switches, the mail registration points, closing system databases, and the
// URL-scheme test.

#include "system/HSystemSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptUrlVariants.h"
#include "SettingsTestSupport.h"
#include "VESKTools/HPtrList.h"
#include "odb/HCollection.h"
#include "server/HDataPath.h"
#include "server/HMultipart.h"
#include "system/HQorinException.h"

using namespace settings_test;
using logintest::CodeOf;

namespace {

// Calls the settings functions on a system that MakeSystem builds within each test, then reads the
// results back from the root objects. What the system is to contain, such as extra objects or
// users, is set on the fixture before MakeSystem. The helpers fill in request arguments and turn
// stored values into text that can be compared.
class SystemSettingsTest : public SettingsFixture {
protected:
    void Arg(HCGIArgs& args, const char* name, const char* text) {
        HProperty* item = args.NewItem();
        item->name.AssignChars(name, -1);
        item->value.SetCString(text);
    }
    std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    // The prefix keeps the number 12 apart from the text "12", which GetText alone would show
    // alike. The object passed in must be a vector, since the result of QueryType is used without
    // a check.
    std::vector<std::string> Values(HObject* list) {
        auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        std::vector<std::string> out;
        for (int32_t i = 0; i < vector->GetCount(); ++i) {
            const HValue& value = vector->GetAt(i);
            out.push_back((value.GetType() == HValue::TYPE_INT ? "i:" : "s:") +
                          std::string(value.GetText()));
        }
        return out;
    }
};

TEST_F(SystemSettingsTest, UrlSchemes) {
    // Assigned before MakeSystem so that the list is there when the system is built. The entry's
    // "Name" is the extra scheme, without a colon.
    extraObjects = [](HSQLiteDatabase& db) {
        HObject* list = db.CreateObject("List");
        HObject* entry = db.CreateObject("Object");
        entry->SetString("Name", "Notes");
        HObject* config = db.CreateObject("Object");
        ASSERT_EQ(1, db.SetRootChild(config, "Config"));
        ASSERT_EQ(1, config->SetObject("ExtraWhiteList", list));
        ASSERT_EQ(1, static_cast<HCollection*>(list->QueryType(HTYPE_COLLECTION))->Add(entry));
    };
    MakeSystem(true, false);
    // The text before the first colon counts as the scheme, so "page.html?time=10:30" is refused
    // although it is a relative address, and "http//x" passes because it has no colon. The two
    // flags are the expected answers without and with the extra list. "Notes" matches in either
    // case but as a whole word: "note" and "Notesx" fail.
    const struct {
        const char* address;
        bool plain, extra;
    } cases[] = {
        {"HTTPS://example.jp/", true, true},
        {"http://example.jp/", true, true},
        {"mailto:taro@example.jp", true, true},
        {"ftp://example.jp", true, true},
        {"File:///C:/x", true, true},
        {"dir/page.html", true, true},
        {"", true, true},
        {" \t http://x", true, true},
        {"javascript:alert(1)", false, false},
        {"  javascript:alert(1)", false, false},
        {"page.html?time=10:30", false, false},
        {"data:text/html,x", false, false},
        {"http//x", true, true},
        {"NOTES:abc", false, true},
        {"notes:abc", false, true},
        {"note:abc", false, false},
        {"Notesx:abc", false, false},
        // Character references are read as a browser reads them.
        {"javascript&#58;alert(1)", false, false},
        {"javascript&#x3A;alert(1)", false, false},
        {"javascript&#0058alert(1)", false, false},
        {"javascript&colon;alert(1)", false, false},
        {"&#32;javascript:alert(1)", false, false},
        {"http&#58;//example.jp", true, true},
        {"page?a=1&b=2", true, true},
        {"page?a=1&amp;b=2", true, true},
        {"page?x=&#999999999999;", true, true},
        {"a&#x10FFFF;b", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // &#58; and &#x3A; both stand for the colon, 3A being 58 in hexadecimal, so the check has
        // to decode before it looks for a scheme. The oversized number 999999999999 must not turn
        // into a colon by overflow.
        EXPECT_EQ(c.plain, IsAllowedURLScheme(c.address, false));
        EXPECT_EQ(c.extra, IsAllowedURLScheme(c.address, true));
    }
    // Null is treated like the empty address, which names no scheme.
    EXPECT_TRUE(IsAllowedURLScheme(nullptr, false));
}

// Every spelling of the script scheme that a browser reads as one is
// refused, with and without the extra list; an allowed scheme written with
// the same tricks stays allowed, as the browser reads it as that scheme.
TEST_F(SystemSettingsTest, ScriptSchemeSpellingsOfTheEvasionListsAreRefused) {
    MakeSystem();
    const std::vector<script_urls::Variant> variants = script_urls::Variants();
    // Guards the loop below: with a table that lost entries the test would still pass while
    // checking less.
    ASSERT_EQ(19u, variants.size());
    for (const script_urls::Variant& variant : variants) {
        SCOPED_TRACE(variant.what);
        EXPECT_FALSE(IsAllowedURLScheme(variant.url.c_str(), false)) << variant.url;
        EXPECT_FALSE(IsAllowedURLScheme(variant.url.c_str(), true)) << variant.url;
    }
    // Each decodes to an http address: the tab inside the word is dropped, leading control
    // characters and spaces are skipped, and &#116; is the letter t.
    for (const char* address : {"ht&Tab;tp://example.jp/", "\x01\x1f http://example.jp/",
                                "HTTP&#x0000003A;//example.jp/", "h&#116;tp&colon;//x"}) {
        EXPECT_TRUE(IsAllowedURLScheme(address, false)) << address;
    }
}

TEST_F(SystemSettingsTest, ExtraListIsMadeWhenMissingAndOnlyWithTheFlag) {
    MakeSystem();
    HObject* config = Root("Config");
    EXPECT_FALSE(IsAllowedURLScheme("notes:x", false));
    // A check without the flag must not create the list as a side effect.
    EXPECT_EQ(nullptr, config->GetObject("ExtraWhiteList"));
    // This call makes the list. As the new list is empty, the scheme is still refused.
    EXPECT_FALSE(IsAllowedURLScheme("notes:x", true));
    HObject* list = config->GetObject("ExtraWhiteList");
    ASSERT_NE(nullptr, list);
    EXPECT_NE(nullptr, list->QueryType(HTYPE_COLLECTION));
}

TEST_F(SystemSettingsTest, TamvikInfoRefusedLeavesEverythingAsItWas) {
    MakeSystem();
    HObject* tamvik = Root("Tamvik");
    tamvik->SetString("Name", "Old");
    tamvik->SetString("Memo", "Old memo");
    tamvik->SetString("URL", "http://old/");
    HCGIArgs args;
    Arg(args, "Name", "New");
    Arg(args, "Memo", "New memo");
    Arg(args, "URL", "javascript:alert(1)");
    // The bad address comes after a new name and memo, so the address has to be checked before a
    // property is written. It is refused with and without the logo's removal.
    EXPECT_EQ(14005, CodeOf([&] { SetTamvikInfo(args, nullptr, true); }));
    try {
        SetTamvikInfo(args, nullptr, false);
    } catch (const HQorinException& e) {
        EXPECT_STREQ("QorinException", e.GetClassName());
    }
    EXPECT_EQ("Old", Text(tamvik, "Name"));
    EXPECT_EQ("Old memo", Text(tamvik, "Memo"));
    EXPECT_EQ("http://old/", Text(tamvik, "URL"));

    // Accepted: the address trimmed; an absent argument removes its property.
    HCGIArgs accepted;
    // The argument is "name" in lower case and the property "Name": argument names are matched
    // without regard to case.
    Arg(accepted, "name", "Suite");
    Arg(accepted, "URL", "  https://suite.example.jp/ \t");
    tamvik->SetString("ImageFile", "logo.png");
    EXPECT_EQ(1, SetTamvikInfo(accepted, nullptr, false));
    EXPECT_EQ("Suite", Text(tamvik, "Name"));
    EXPECT_TRUE(tamvik->GetValue("Memo").IsEmpty());
    EXPECT_EQ("https://suite.example.jp/", Text(tamvik, "URL"));
    EXPECT_EQ("logo.png", Text(tamvik, "ImageFile")) << "no upload, no removal";
}

TEST_F(SystemSettingsTest, LogoUploadAndRemovalAreQueuedForTheCommit) {
    MakeSystem();
    HObject* tamvik = Root("Tamvik");
    // The stored path ends in the object's ID and not in the uploaded name, so a later logo goes
    // to the same place and needs no clean-up of the old file.
    const std::string expectedPath =
        root_ + "vesk5/file/Tamvik/" + std::to_string(tamvik->GetOID());
    // Set beforehand to show that an uploaded logo takes the place of a linked one: the upload
    // clears this property.
    tamvik->SetString("ImageURL", "http://elsewhere/logo.png");
    HFileItem* upload = GetMultiPart().Add("Image");
    upload->value.SetCString("logo.png");
    HCGIArgs args;
    Arg(args, "Name", "Suite");
    EXPECT_EQ(1, SetTamvikInfo(args, upload, false));
    EXPECT_EQ("logo.png", Text(tamvik, "ImageFile"));
    EXPECT_EQ(kRunTime, tamvik->GetValue("ImageFileVersion").GetInt());
    EXPECT_TRUE(tamvik->GetValue("ImageURL").IsEmpty());
    HServerFileActions& actions = system_->GetFileActions();
    // The call changes the properties at once but only queues the work on the file.
    ASSERT_EQ(1, actions.GetCount());
    HServerFileAction* action = actions.GetAt(actions.GetHeadPosition());
    EXPECT_EQ(HServerFileAction::kCreate, action->kind);
    EXPECT_EQ(expectedPath, std::string(action->firstPath.GetText()));
    // The action points at the upload item itself, so the item must stay in place until the action
    // has been carried out.
    EXPECT_EQ(upload, action->upload);
    // Emptied so that the next count covers the removal alone.
    actions.RemoveAll();

    SetTamvikLogoImage(tamvik, nullptr, true);
    EXPECT_TRUE(tamvik->GetValue("ImageFile").IsEmpty());
    EXPECT_TRUE(tamvik->GetValue("ImageFileVersion").IsEmpty());
    ASSERT_EQ(1, actions.GetCount());
    EXPECT_EQ(HServerFileAction::kDelete, actions.GetAt(actions.GetHeadPosition())->kind);
    EXPECT_EQ(expectedPath,
              std::string(actions.GetAt(actions.GetHeadPosition())->firstPath.GetText()));
    actions.RemoveAll();
    // Neither an upload nor a removal: nothing is queued.
    SetTamvikLogoImage(tamvik, nullptr, false);
    EXPECT_EQ(0, actions.GetCount());

    // An upload whose name is not an image changes nothing.
    tamvik->SetString("ImageURL", "http://elsewhere/logo.png");
    HFileItem* program = GetMultiPart().Add("Image");
    program->value.SetCString("logo.exe");
    // The removal flag is set too, yet the bad name wins: the refusal comes before the removal is
    // queued and before the linked logo is cleared.
    EXPECT_EQ(14002, CodeOf([&] { SetTamvikLogoImage(tamvik, program, true); }));
    EXPECT_TRUE(tamvik->GetValue("ImageFile").IsEmpty());
    EXPECT_EQ("http://elsewhere/logo.png", Text(tamvik, "ImageURL"));
    EXPECT_EQ(0, actions.GetCount());
    // The upload items sit in a shared store outside this test, so they are taken out again at the
    // end.
    GetMultiPart().RemoveAll();
}

TEST_F(SystemSettingsTest, PageObjectsAndInfoChildrenReplaceProperties) {
    MakeSystem();
    HObject* tamvik = Root("Tamvik");
    // A text property under the name of the child: the getter has to replace it with an object,
    // not fail on it or keep both.
    tamvik->SetString("TopPageInfo", "old text");
    HObject* info = GetTopPageInfo();
    ASSERT_NE(nullptr, info);
    EXPECT_TRUE(tamvik->GetValue("TopPageInfo").IsEmpty());
    EXPECT_EQ(info, tamvik->GetObject("TopPageInfo"));
    // The second call returns the existing child; a new one would lose what was stored in the
    // first.
    EXPECT_EQ(info, GetTopPageInfo());
    // Each child is made on first use, with class "Object".
    for (const auto& [get, name] :
         std::vector<std::pair<HObject* (*)(), const char*>>{{&GetLoginPageInfo, "LoginPageInfo"},
                                                             {&GetTopPage, "TopPage"},
                                                             {&GetLoginPage, "LoginPage"}}) {
        EXPECT_EQ(nullptr, tamvik->GetObject(name)) << name;
        HObject* child = get();
        ASSERT_NE(nullptr, child) << name;
        EXPECT_EQ(child, tamvik->GetObject(name)) << name;
        EXPECT_NE(nullptr, child->QueryType(HTYPE_TARGET)) << name;
    }
    EXPECT_NE(GetTopPage(), GetLoginPage());
    HString text("x");
    // Overwrites the text whatever it held before, so the "x" is gone.
    EXPECT_EQ(1, SetPasswordConfirmationPlaceholder(text));
    EXPECT_STREQ("---------------", text.GetText());
}

TEST_F(SystemSettingsTest, AdministratorDrafts) {
    MakeSystem();
    const uint32_t ids[] = {30, 10, 20};
    // Returns the number of IDs stored and keeps the given order; 30, 10, 20 is not sorted.
    EXPECT_EQ(3, SetAdminDraftIDs(ids, 3));
    HObject* draft = Root("Tamvik")->GetObject("AdminDraft");
    ASSERT_NE(nullptr, draft);
    EXPECT_EQ((std::vector<std::string>{"i:30", "i:10", "i:20"}), Values(draft->GetObject("IDs")));
    // A count of 0 empties the stored list rather than leaving the old IDs.
    EXPECT_EQ(0, SetAdminDraftIDs(ids, 0));
    EXPECT_TRUE(Values(draft->GetObject("IDs")).empty());
    // Null is taken as no IDs even though the count says 3.
    EXPECT_EQ(0, SetAdminDraftIDs(nullptr, 3));

    HStringList items;
    for (const char* text : {"12", "ab", "", "007", "99999999999", "-5", "3 "})
        items.AddTailChars(text);
    SetAdminDraftCSVItems(items);
    // Plain digits that fit an integer are stored as numbers, so "007" becomes 7 and loses its
    // zeros. A sign, a trailing space, letters, an empty item or a number that is too large keep
    // the item as text.
    EXPECT_EQ(
        (std::vector<std::string>{"i:12", "s:ab", "s:", "i:7", "s:99999999999", "s:-5", "s:3 "}),
        Values(draft->GetObject("CSVItems")));
    HStringList one;
    one.AddTailChars("x");
    // The shorter list replaces the former seven items and is not added to them.
    SetAdminDraftCSVItems(one);
    EXPECT_EQ((std::vector<std::string>{"s:x"}), Values(draft->GetObject("CSVItems")));
}

TEST_F(SystemSettingsTest, ConfigurationSwitches) {
    MakeSystem();
    HObject* config = Root("Config");
    TouchToolMenu();
    // GetInt works on a timestamp as well, so the type is checked separately.
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, config->GetValue("ToolMenuMTime").GetType());
    EXPECT_EQ(kRunTime, config->GetValue("ToolMenuMTime").GetInt());

    // With nothing stored yet, the feature counts as enabled.
    EXPECT_TRUE(IsBinaryScriptEnabled());
    SetBinaryScriptEnabled(false);
    // The stored property is the reverse of the switch: disabling writes 1 to
    // "DisableBinaryScript".
    EXPECT_EQ(1, GetPerformanceConfig()->GetValue("DisableBinaryScript").GetInt());
    EXPECT_FALSE(IsBinaryScriptEnabled());
    SetBinaryScriptEnabled(true);
    // Enabling again leaves an integer in place instead of removing the property.
    EXPECT_EQ(HValue::TYPE_INT, GetPerformanceConfig()->GetValue("DisableBinaryScript").GetType());
    EXPECT_TRUE(IsBinaryScriptEnabled());
    // The value 2 does not disable the feature, so the property is compared with 1 and not tested
    // for being nonzero.
    GetPerformanceConfig()->SetInt("DisableBinaryScript", 2);
    EXPECT_TRUE(IsBinaryScriptEnabled());

    SetMailURLs("http://mail/", "http://remote/");
    HString url, remote;
    GetMailURL(url);
    GetRemoteURL(remote);
    EXPECT_STREQ("http://mail/", url.GetText());
    EXPECT_STREQ("http://remote/", remote.GetText());
    // Nonzero arguments are stored as 1, negative ones included: 5, 0, -1, 1 become 1, 0, 1, 1,
    // which gives "1011" below.
    SetMailFeatureFlags(5, 0, -1, 1);
    HObject* mail = GetMailConfig();
    EXPECT_EQ(mail, config->GetObject("MailConfig"));
    std::string flags;
    for (const char* name : {"AvailableTelmemoForward", "AvailableScheduleMail", "AvailableKURL",
                             "AvailableLibraryMail"}) {
        ASSERT_EQ(HValue::TYPE_INT, mail->GetValue(name).GetType());
        flags += mail->GetValue(name).GetText();
    }
    EXPECT_EQ("1011", flags);
}

TEST_F(SystemSettingsTest, MailSettingsGoThroughTheEmailModule) {
    MakeSystem();
    HCGIArgs args;
    Arg(args, "Mail", "admin@example.jp");
    // Without the e-mail module: no server found, nothing stored.
    SetSystemMailSettings(args);
    EXPECT_TRUE(Root("Config")->GetValue("Mail").IsEmpty());
    EXPECT_EQ(nullptr, FindMailServer(3));

    HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
    std::vector<std::string> calls;
    // Writes down what the hook receives. The expected line shows that the configuration object is
    // both owner and target, that the system flag is set, and that the arguments arrive unchanged.
    hooks.setMailSettingsFromArgs = [&](HObject* owner, HObject* target, HCGIArgs& given,
                                        bool system) {
        calls.push_back(std::string(owner == Root("Config") ? "config" : "?") + "," +
                        (target == owner ? "same" : "other") + "," + (system ? "system" : "user") +
                        "," + given.Find("mail", nullptr)->value.GetText());
    };
    HObject* server = Root("Config");
    hooks.findMailServer = [&](uint32_t id) { return id == 3 ? server : nullptr; };
    SetSystemMailSettings(args);
    EXPECT_EQ((std::vector<std::string>{"config,same,system,admin@example.jp"}), calls);
    EXPECT_EQ(server, FindMailServer(3));
    EXPECT_EQ(nullptr, FindMailServer(4));
}

TEST_F(SystemSettingsTest, ClosingSystemDatabases) {
    // Must be set before MakeSystem, which creates the user whose ID is read from userIDs further
    // down.
    userSpecs = {{{{"Account", "taro"}}, {}}};
    MakeSystem();
    std::vector<std::string> closed;
    HDataSystemContext::Instance().Hooks().closeMessageDatabases = [&](const HValue& key) {
        closed.push_back(std::string("pool:") + key.GetText());
    };
    // Empty, null and unknown names return 0 and reach no hook; the single entry in closed,
    // checked below, confirms it.
    EXPECT_EQ(0, CloseSystemDatabase(""));
    EXPECT_EQ(0, CloseSystemDatabase(nullptr));
    EXPECT_EQ(0, CloseSystemDatabase("Nothing"));
    // "message" closes the message databases through the hook, called once with a key whose text
    // is "0".
    EXPECT_EQ(1, CloseSystemDatabase("message"));
    EXPECT_EQ((std::vector<std::string>{"pool:0"}), closed);

    auto* users = static_cast<HCollection*>(Root("Users")->QueryType(HTYPE_COLLECTION));
    // Someone has to be logged in first, or the check after closing could not show that the login
    // is dropped.
    system_->SetLoginUser(dynamic_cast<HTarget*>(users->Lookup(userIDs.at(0))));
    ASSERT_TRUE(system_->IsLoggedIn());
    // Names are matched without regard to case. Closing the main database also ends the login, and
    // the root objects can no longer be reached, so the getter then raises 501.
    EXPECT_EQ(1, CloseSystemDatabase("TAMVIK"));
    EXPECT_FALSE(system_->IsLoggedIn());
    EXPECT_TRUE(system_->IsMainDatabaseClosed());
    EXPECT_FALSE(system_->GetMainDatabase().IsOpen());
    EXPECT_EQ(nullptr, Root("Users"));
    EXPECT_EQ(501, CodeOf([] { GetTamvikObject(); }));
}

TEST_F(SystemSettingsTest, MissingRootObjectsAre501) {
    MakeSystem(false, false);
    HCGIArgs args;
    // Each call is wrapped so that one loop can run them all; the index printed on failure tells
    // which one it was.
    const std::vector<std::function<void()>> calls = {
        [&] { SetTamvikInfo(args, nullptr, false); },
        [] { GetTopPage(); },
        [] { GetLoginPageInfo(); },
        [] { SetAdminDraftIDs(nullptr, 0); },
        [] { TouchToolMenu(); },
        [] { IsBinaryScriptEnabled(); },
        [] { SetMailURLs("a", "b"); },
        [&] { SetSystemMailSettings(args); },
        [] { IsAllowedURLScheme("x:y", true); },
    };
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(501, CodeOf(calls[i])) << i;
    // Without the extra list no database is needed.
    EXPECT_FALSE(IsAllowedURLScheme("x:y", false));
}

}  // namespace
