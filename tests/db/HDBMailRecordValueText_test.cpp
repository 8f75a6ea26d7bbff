// Record values as mail texts, one table per field type; the Japanese
// words are compared with Python's cp932 encoding of the words.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBMailRecordValueText.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBRecordOperations.h"
#include "db/HDBValueGetter.h"
#include "odb/HObjectCasts.h"

using namespace db_test;

namespace {

// The loop variable is unsigned so that a byte such as E3 prints as "e3" and is not sign-extended
// to eight digits. The buffer holds two digits and the terminator.
std::string HexOf(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char b[4];
        std::snprintf(b, sizeof(b), "%02x", c);
        hex += b;
    }
    return hex;
}

// The cp932 bytes of the UTF-8 words the tests use, by one Python run.
std::string Sjis(const std::string& utf8) {
    // A word used in a test must be listed here, otherwise Sjis fails the test and returns an
    // empty string. The words travel as hex, so the shell's character set plays no part.
    static const char* const kWords[] = {"円", "昨日", "来年", "今日", "設定を確認してください",
                                         "月前", "日後", "日前", "年後"};
    static std::map<std::string, std::string> known;
    // The table is filled at the first call and kept for the process. If Python gave no output it
    // stays empty, and the next call tries again.
    if (known.empty()) {
        std::string args;
        for (const char* word : kWords) args += " " + HexOf(word);
        const std::string out = test_components::CommandOutput(
            "python3 -c \"import sys\nfor w in sys.argv[1:]: "
            "print(bytes.fromhex(w).decode('utf-8').encode('cp932').hex())\"" + args);
        size_t start = 0;
        for (const char* word : kWords) {
            // The output has one line per word in the order of kWords. A missing line ends the
            // reading instead of shifting later words onto wrong bytes.
            const size_t end = out.find('\n', start);
            if (end == std::string::npos) break;
            std::string bytes;
            for (size_t i = start; i + 1 < end; i += 2) {
                bytes += static_cast<char>(std::stoi(out.substr(i, 2), nullptr, 16));
            }
            known[word] = bytes;
            start = end + 1;
        }
    }
    auto it = known.find(utf8);
    EXPECT_NE(known.end(), it) << utf8;
    return it != known.end() ? it->second : std::string();
}

class MailValueTextTest : public RecordsFixture {
protected:
    HObject* NewField(const char* type) { return Field(AddField(type, false)); }
    // Builds a fresh generator for each text, so changes made to a field between two calls are
    // seen.
    std::string Of(const HValue& value, HObject* field) {
        HDBMailRecordValueGenerator texts(Inner());
        return texts.ValueTextOf(value, field);
    }
};

TEST_F(MailValueTextTest, TextsByType) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    HObject* number = NewField("Number");
    number->SetValue("Unit", HValue(Sjis("円").c_str()));
    // The unit follows the number unless UnitPos is 1, and 1500.0 is written without decimals.
    EXPECT_EQ("1500" + Sjis("円"), Of(HValue(1500.0), number));
    number->SetInt("UnitPos", 1);
    EXPECT_EQ(Sjis("円") + "1500", Of(HValue(1500.0), number));

    HObject* flag = NewField("Boolean");
    // A Boolean goes by whether there is a value, not by the number in it: 0 is "on". BooleanText
    // asked directly gives "off" for an empty value, where the general call gives no text.
    EXPECT_EQ("on", Of(HValue(0), flag));
    EXPECT_EQ("", Of(HValue(), flag));  // no value, no text
    EXPECT_STREQ("off", HDBMailRecordValueGenerator(Inner()).BooleanText(HValue()));

    HObject* date = NewField("Date");
    EXPECT_EQ(Sjis("昨日"), Of(HValue("Yesterday"), date));
    EXPECT_EQ(Sjis("来年"), Of(HValue("NextYear"), date));
    // "DaySpan" needs the number and unit of a notification condition, which this generator does
    // not have.
    EXPECT_EQ("", Of(HValue("DaySpan"), date));
    EXPECT_EQ("", Of(HValue(HDate(2026, 13, 1)), date));
    EXPECT_EQ("2026/2/3", Of(HValue(HDate(2026, 2, 3)), date));

    HObject* time = NewField("Time");
    // 24:00 is the last time accepted; one second more gives no text.
    EXPECT_EQ("24:00", Of(HValue(HTime(24, 0, 0)), time));
    EXPECT_EQ("", Of(HValue(HTime(24, 0, 1)), time));

    HObject* calc = NewField("Calc");
    // A calculated field with nothing set on it yields a message to check the settings, not an
    // empty text.
    EXPECT_EQ(Sjis("設定を確認してください"), Of(HValue(), calc));
    EXPECT_EQ(Sjis("設定を確認してください"), Of(HValue(), NewField("TimeCalc")));

    HObject* span = NewField("TimeSpan");
    span->SetInt("UnitHour", 1);
    span->SetInt("UnitMinute", 1);
    // 9000 seconds are 2 times 3600 plus 30 times 60, shown as hours and minutes because both
    // units are switched on.
    EXPECT_EQ("02:30", Of(HValue(9000), span));

    HObject* url = NewField("URL");
    HDBRecord* record = CreateDBRecordInDatabase(Inner(), 0);
    AsRecord(record)->SetItem(url->GetOID(), HValue("http://example.jp/"));
    // The hidden value is the caption of the link and is written on the line above the address.
    // Only a call that gets the record can find it; Of() sees just the value and returns the
    // address alone.
    HDBRecord::SetHiddenValue(record, url->GetOID(), HValue("Top"));
    HDBMailRecordValueGenerator texts(Inner());
    EXPECT_STREQ("Top\nhttp://example.jp/", texts.ValueText(record, url));
    EXPECT_EQ("http://example.jp/", Of(HValue("http://example.jp/"), url));
    EXPECT_EQ("", Of(HValue("x"), NewField("Relation")));
    EXPECT_STREQ("", texts.ValueText(record, NewField("Relation")));
}

TEST_F(MailValueTextTest, LinksHonourReadRights) {
    // Found and readable are separate answers: card 2 exists but may not be read, card 9 does not
    // exist, and both give an empty text.
    GetDBApplicationServices().findCard = [](uint32_t id, HString* name, bool* readable) {
        *name = "Card";
        *readable = id == 1;
        return id == 1 || id == 2;
    };
    // File 3 has no subject, so its file name is used; file 5 is found but not readable.
    GetDBApplicationServices().findFile = [](uint32_t id, HString* subject, HString* fileName,
                                             bool*, bool* readable) {
        *subject = id == 3 ? "" : "Subject";
        *fileName = "file.txt";
        *readable = id != 5;
        return id >= 3 && id <= 5;
    };
    HObject* card = NewField("AppAddress");
    HObject* file = NewField("AppFile");
    EXPECT_EQ("Card", Of(HValue(1), card));
    EXPECT_EQ("", Of(HValue(2), card)) << "the book denies reading";
    EXPECT_EQ("", Of(HValue(9), card));
    // A text in the field is no link and is passed through without asking the lookup.
    EXPECT_EQ("typed", Of(HValue("typed"), card));
    EXPECT_EQ("file.txt", Of(HValue(3), file));
    EXPECT_EQ("Subject", Of(HValue(4), file));
    EXPECT_EQ("", Of(HValue(5), file)) << "the folder denies reading";
    // The services are shared by the whole process, so the stubs are replaced with defaults before
    // the next test.
    GetDBApplicationServices() = HDBApplicationServices();
}

TEST_F(MailValueTextTest, ConditionDaySpans) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    HDBNotificationCondition* condition =
        NewNotificationCondition(GetOrCreateNotificationConditions(Inner()));
    condition->SetDaySpanValue(3);
    // The first letter picks month, day or year and the second before or after, in either letter
    // case. An unknown code is read as days after.
    const struct {
        const char* expr;
        const char* unit;
    } table[] = {{"MB", "月前"}, {"DA", "日後"}, {"db", "日前"}, {"YA", "年後"}, {"x", "日後"}};
    HObject* date = NewField("Date");
    for (const auto& row : table) {
        condition->SetDaySpanExpr(row.expr);
        HDBNotificationMailRecordValueGenerator texts(Inner(), condition);
        EXPECT_EQ("3" + Sjis(row.unit), texts.ValueTextOf(HValue("DaySpan"), date)) << row.expr;
        // Keywords other than "DaySpan" keep their ordinary words when a condition is present.
        EXPECT_EQ(Sjis("今日"), texts.ValueTextOf(HValue("Today"), date));
    }
}

}  // namespace
