// Personal mail settings, signatures and the address list shown as HTML.
#include <gtest/gtest.h>

#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "VESKTools/HString.h"
#include "odb/HCollection.h"

namespace {

using mail_logic_test::Raised;

// Every test starts with user 0 logged in. Two tests log out at their end to show that the same
// calls are then refused with 10102.
class MailSettingsTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    std::string Text(HObject* object, const char* name) { return object->GetValue(name).GetText(); }
    // The result is copied into a std::string because the HString that FormatAddressList fills is
    // local to this helper.
    std::string Format(const char* text) {
        HString out;
        FormatAddressList(text, out);
        return out.GetText();
    }
};

TEST_F(MailSettingsTest, SettingsAreCopiedAndAbsentOnesRemoved) {
    SetArgs({{"Title", "Taro Yamada"}, {"AutoNewLine", "1"}, {"MaxRows", "72"},
             {"SaveFiles", "1"}, {"UsePreview", "1"}, {"SendCard", "0"}});
    StorePersonalMailSettings(GetCGIArgs());
    // This pointer is kept across the second store, so the checks below also show that the same
    // settings object is changed in place.
    HObject* settings = GetPersonalMailSettings();
    EXPECT_EQ("Taro Yamada", Text(settings, "Title"));
    EXPECT_EQ(72, settings->GetValue("MaxRows").GetInt());
    EXPECT_TRUE(GetUsePreview());
    // Only the title is sent this time. The other five names must lose their stored values instead
    // of keeping those of the first store.
    SetArgs({{"Title", "Taro"}});
    StorePersonalMailSettings(GetCGIArgs());
    EXPECT_EQ("Taro", Text(settings, "Title"));
    for (const char* name : {"AutoNewLine", "MaxRows", "SaveFiles", "UsePreview", "SendCard"}) {
        EXPECT_TRUE(settings->GetValue(name).IsEmpty()) << name;
    }
    EXPECT_FALSE(GetUsePreview());
    SetUsePreview(true);
    EXPECT_EQ(HValue::TYPE_INT, settings->GetValue("UsePreview").GetType());
    EXPECT_TRUE(GetUsePreview());
    SetUsePreview(false);
    // Switching the preview off stores a 0, so the value is present. That differs from an absent
    // argument, which leaves no value at all.
    EXPECT_EQ(0, settings->GetValue("UsePreview").GetInt());
    EXPECT_FALSE(settings->GetValue("UsePreview").IsEmpty());
    // Kept across the run's commit.
    NextRun(true);
    EXPECT_EQ("Taro", Text(GetPersonalMailSettings(), "Title"));
    Logout();
    EXPECT_EQ("ServerException 10102", Raised([&] { StorePersonalMailSettings(GetCGIArgs()); }));
}

TEST_F(MailSettingsTest, Signatures) {
    const uint32_t first = AddSignature("Work", "--\r\nTaro");
    const uint32_t second = AddSignature("Home", "");
    EXPECT_NE(0u, first);
    // The same collection pointer serves the whole test, so each later count and lookup sees the
    // changes as they are made.
    auto* list = static_cast<HCollection*>(GetSignatures()->QueryType(HTYPE_COLLECTION));
    EXPECT_EQ(2, list->GetCount());
    EXPECT_EQ("--\r\nTaro", Text(list->Lookup(first), "Data"));
    // A name is blank when it is empty, when it holds only a space and a tab, or when it holds
    // only the byte pair 81 40.
    for (const char* blank : {"", " \t", "\x81\x40\x81\x40"}) {
        EXPECT_EQ("ServerException 10204", Raised([&] { AddSignature(blank, "x"); })) << blank;
        EXPECT_EQ("ServerException 10204", Raised([&] { ModifySignature(first, blank, "x"); }));
    }
    // The refused changes above must have left the entry as it was.
    EXPECT_EQ("Work", Text(list->Lookup(first), "Name"));
    EXPECT_EQ(1, ModifySignature(first, "Office", "new"));
    EXPECT_EQ("Office", Text(list->Lookup(first), "Name"));
    EXPECT_EQ("new", Text(list->Lookup(first), "Data"));
    // The sum of both IDs plus 99 matches neither signature. The name is valid, so the error comes
    // from the unknown ID.
    EXPECT_EQ("ServerException 501", Raised([&] { ModifySignature(first + second + 99, "x", ""); }));
    RemoveSignature(second);
    EXPECT_EQ(1, list->GetCount());
    EXPECT_EQ(nullptr, list->Lookup(second));
}

TEST_F(MailSettingsTest, AddressListAsHtml) {
    // Blanks around an entry are dropped and each comma becomes a comma with a line break. Empty
    // entries keep their commas: "a,,b" has two commas and so gets two breaks.
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"", ""},
        {"  a@example.jp  ", "a@example.jp"},
        {"a@example.jp, b@example.jp", "a@example.jp,<br>b@example.jp"},
        {"a@example.jp,", "a@example.jp,<br>"},
        {"Taro <t@example.jp> , \"Hanako\" <h@example.jp>",
         "Taro &lt;t@example.jp&gt;,<br>&quot;Hanako&quot; &lt;h@example.jp&gt;"},
        {"O'Brien <o@example.jp>&co", "O&#39;Brien &lt;o@example.jp&gt;&co"},
        {"a,,b", "a,<br>,<br>b"},
        {"\x83\x65\x83\x58\x83\x67 <t@example.jp>", "\x83\x65\x83\x58\x83\x67 &lt;t@example.jp&gt;"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.html, Format(c.text)) << c.text;
    Logout();
    EXPECT_EQ("ServerException 10102", Raised([&] { Format("a"); }));
}

}  // namespace
