// The notification mail writer's subjects and bodies. The expected Shift_JIS
// texts come from tests/db/mail_writer_oracle.py, a table typed from the
// writer's description and encoded by Python's cp932 codec.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBNotificationCondition.h"
#include "db/HDBNotificationMailWriter.h"
#include "db/HDBRecordComment.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBRecordOperations.h"
#include "odb/HObjectCasts.h"
#include "system/HSystemSettings.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// Writes two lowercase digits per byte, high nibble first, so that Shift_JIS bytes can be compared
// and printed as ASCII: byte 0x82 gives "82". The loop variable must be unsigned, because a
// negative char would index before the digit table.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One database "Sales DB" with record 12 and one condition is shared by the tests. A test first
// changes condition_, then builds a writer with Writer() and compares its text with the bytes from
// Oracle(), both sides in hex.
class MailWriterTest : public RecordsFixture {
protected:
    // The base SetUp has to run first, since did_ and Inner() come from it. The field is made
    // before the record's value, as SetItem needs its ID.
    void SetUp() override {
        RecordsFixture::SetUp();
        HDBApplication::GetDatabaseOrThrow(did_)->SetString("Name", "Sales DB");
        title_ = AddField("String", false);
        Field(title_)->SetString("Name", "Title");
        record_ = CreateDBRecordInDatabase(Inner(), 12);
        AsRecord(record_)->SetItem(title_, HValue("Widget"));
        condition_ = NewNotificationCondition(GetOrCreateNotificationConditions(Inner()));
        condition_->SetSubject("%L");
        SignIn(0);
    }
    // The environment belongs to the whole process, so the variables set by the body test would
    // otherwise still be there for later tests.
    void TearDown() override {
        for (const char* name : {"SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT"}) unsetenv(name);
        RecordsFixture::TearDown();
    }
    // The writer is given the fixture's condition, so changes to condition_ have to be made before
    // the call. Operations on many records pass 0 as the number.
    std::unique_ptr<HDBNotificationMailWriter> Writer(int32_t kind, int32_t number = 12) {
        auto writer = std::make_unique<HDBNotificationMailWriter>(kind, condition_);
        writer->SetDatabaseID(did_);
        writer->SetRecordNumber(number);
        return writer;
    }
    std::string Block(HDBNotificationMailWriter& writer) {
        HString out;
        writer.GetOperationBlockText(out);
        return out.GetText();
    }
    // A case of the oracle: an operation block for the signed-in Taro (or a
    // guest) at the request time.
    std::string BlockCase(const std::string& key, const std::string& args, bool guest = false) {
        // The time comes from the request, not from the wall clock, so a minute that passes during
        // the test can't change the expected text. args is pasted in as finished JSON: callers put
        // the quotes around strings themselves and nothing is escaped here.
        const HDateTime& now = system_->GetRequestDateTime();
        return "{\"block\":\"" + key + "\",\"args\":[" + args + "],\"when\":[" +
               std::to_string(now.date.year) + "," + std::to_string(now.date.month) + "," +
               std::to_string(now.date.day) + "," + std::to_string(now.time.hour) + "," +
               std::to_string(now.time.minute) + "],\"user\":" + (guest ? "null" : "\"Taro\"") +
               "}";
    }
    // The oracle's hex lines for the cases.
    std::vector<std::string> Oracle(const std::vector<std::string>& cases) {
        // All cases go to Python as one JSON array, so a test starts the interpreter once and gets
        // one line back per case, in the same order.
        std::string json = "[";
        for (size_t i = 0; i < cases.size(); ++i) json += (i ? "," : "") + cases[i];
        json += "]";
        const std::string input = root_ + "oracle.json";
        FILE* f = std::fopen(input.c_str(), "w");
        std::fputs(json.c_str(), f);
        std::fclose(f);
        // Standard error is merged into the output so that a Python traceback appears in the
        // message of the count check below.
        const std::string out = CommandOutput("python3 '" + SourceDir() +
                                              "/tests/db/mail_writer_oracle.py' < '" + input +
                                              "' 2>&1");
        std::vector<std::string> lines;
        size_t start = 0;
        // Only text that ends in a line feed counts as a line; a last piece without one is
        // dropped.
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(out.substr(start, end - start));
        }
        // ASSERT can't be used in a function that returns a value, so the test goes on after a
        // wrong count. Callers have to check the size before they index the result.
        EXPECT_EQ(cases.size(), lines.size()) << out;
        return lines;
    }

    uint32_t title_ = 0;
    HDBRecord* record_ = nullptr;
    HDBNotificationCondition* condition_ = nullptr;
};

TEST_F(MailWriterTest, OperationBlocksMatchTheTypedTexts) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    const uint32_t source = NewDatabase("Old DB");
    HDBRecordComments* comments = GetOrCreateRecordComments(record_);
    const uint32_t commentID = comments->AddComment(4, "looks good");
    std::vector<std::string> cases;
    std::vector<std::string> got;
    // The text is produced at once, while the condition and the writer still have the state that
    // this case needs. The two vectors grow together, so index i means the same case in both.
    auto add = [&](const std::string& oracle, const std::string& text) {
        cases.push_back(oracle);
        got.push_back(Hex(text));
    };
    add(BlockCase("add", "\"Sales DB\",12"), Block(*Writer(0)));
    add(BlockCase("edit", "\"Sales DB\",12"), Block(*Writer(1)));
    add(BlockCase("delete", "\"Sales DB\",12"), Block(*Writer(2)));
    add(BlockCase("deleteAll", "\"Sales DB\""), Block(*Writer(3, 0)));
    // One writer gives three sentences in turn: without a field it speaks of all fields, with a
    // field it names it, and in set-value mode the old text drops out of the arguments.
    auto replace = Writer(4, 0);
    replace->SetFromText("old");
    replace->SetToText("new");
    replace->SetCount(7);
    add(BlockCase("replaceAll", "\"Sales DB\",\"old\",\"new\",7"), Block(*replace));
    replace->SetFieldID(title_);
    add(BlockCase("replaceField", "\"Sales DB\",\"Title\",\"old\",\"new\",7"), Block(*replace));
    replace->SetSetValueMode(1);
    add(BlockCase("setField", "\"Sales DB\",\"Title\",\"new\",7"), Block(*replace));
    auto csv = Writer(6, 0);
    csv->SetCount(5);
    add(BlockCase("csv", "\"Sales DB\",5"), Block(*csv));
    auto copy = Writer(7, 0);
    copy->SetSourceDatabaseID(source);
    copy->SetCount(2);
    add(BlockCase("copy", "\"Old DB\",\"Sales DB\",2"), Block(*copy));
    auto mail = Writer(8, 0);
    mail->SetCount(3);
    add(BlockCase("mail", "\"Sales DB\",3"), Block(*mail));
    auto comment = Writer(9);
    comment->SetCommentNumber(static_cast<int32_t>(commentID));
    // The typed 4 holds because AddComment was called with 4 above and its result is passed to the
    // writer.
    add(BlockCase("comment", "\"Sales DB\",12,4"), Block(*comment));
    auto worker = Writer(10);
    worker->SetWorker(UserID(1));
    add(BlockCase("worker", "\"Sales DB\",12,\"Hanako\""), Block(*worker));
    // From here on the condition's type decides the sentence: the same edit kind that gave the
    // plain edit text above now names the watched field.
    condition_->SetType(9);
    condition_->SetFID(static_cast<int32_t>(title_));
    add(BlockCase("fieldUpdate", "\"Sales DB\",12,\"Title\""), Block(*Writer(1)));
    condition_->SetType(8);
    condition_->SetConditionValue(HValue("Widget"));
    // These ten operators compare with a value, so their sentences carry "Widget"; the two in the
    // next loop take the field name only.
    for (const char* op : {"CO", "NC", "EQ", "NE", "AE", "BE", "GR", "GE", "LT", "LE"}) {
        condition_->SetOperator(op);
        add(BlockCase(op, "\"Sales DB\",12,\"Title\",\"Widget\""), Block(*Writer(1)));
    }
    for (const char* op : {"ON", "NO"}) {
        condition_->SetOperator(op);
        add(BlockCase(op, "\"Sales DB\",12,\"Title\""), Block(*Writer(0)));
    }
    SignOut();
    // The condition is still a value condition with operator NO, yet a deletion gets its plain
    // sentence. The signed-out user becomes null in the case, which asks for the guest's text.
    add(BlockCase("delete", "\"Sales DB\",12", true), Block(*Writer(2)));
    add("{\"text\":\"commentContent\",\"args\":[\"looks good\"]}", [&] {
        HString out;
        comment->GetCommentContentText(out);
        return std::string(out.GetText());
    }());

    const std::vector<std::string> expected = Oracle(cases);
    // Both sizes bound the loop because the line count in Oracle() is checked without stopping the
    // test.
    for (size_t i = 0; i < expected.size() && i < got.size(); ++i) {
        EXPECT_EQ(expected[i], got[i]) << cases[i];
    }

    // Empty blocks: operators without a sentence, missing pieces.
    condition_->SetOperator("ST");
    EXPECT_EQ("", Block(*Writer(1)));
    // No field has ID 999, so even EQ, which has a sentence, gives nothing.
    condition_->SetFID(999);
    condition_->SetOperator("EQ");
    EXPECT_EQ("", Block(*Writer(1)));
    condition_->SetType(1);
    EXPECT_EQ("", Block(*Writer(5, 0))) << "no field relation";
    auto lost = Writer(9);
    lost->SetCommentNumber(999);
    EXPECT_EQ("", Block(*lost));
    replace->SetFieldID(999);
    EXPECT_EQ("", Block(*replace));
    copy->SetSourceDatabaseID(987654);
    // A source database that can't be found is an error, not an empty block. The lambda returns 0
    // if nothing is thrown, which fails the comparison with 501.
    EXPECT_EQ(501, [&] {
        try {
            Block(*copy);
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }());
}

TEST_F(MailWriterTest, SubjectsExpandAndCut) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    // Only the operation names are not ASCII, so only they come from the oracle; the rest of each
    // subject is put in hex here.
    const std::vector<std::string> names =
        Oracle({"{\"text\":\"opAdd\"}", "{\"text\":\"opDeleteAll\"}"});
    ASSERT_EQ(2u, names.size());
    // The format is stored in the condition before the writer is built, so each call expands its
    // own format.
    auto subject = [&](const char* format, int32_t kind, int32_t number) {
        condition_->SetSubject(format);
        HString out;
        Writer(kind, number)->MakeSubject(out);
        return std::string(out.GetText());
    };
    EXPECT_EQ(Hex("Sales DB ") + names[0] + Hex(" 12"), Hex(subject("%L %E %R", 0, 12)));
    // Record number 0 makes %R empty, so nothing stands between the operation name and the
    // bracket.
    EXPECT_EQ(Hex("[") + names[1] + Hex("]"), Hex(subject("[%E%R]", 3, 0)));
    EXPECT_EQ("100%", subject("100%", 0, 12));
    EXPECT_EQ("%X %", subject("%X %", 0, 12));
    // A percent sign that starts no known code stays as it is, and "%%" is no escape: the first
    // sign is kept and the %L after it still expands.
    EXPECT_EQ("%Sales DB", subject("%%L", 0, 12));

    // A field value in the subject: cut to 20 bytes and "...", never
    // inside a double-byte character, and never a line break.
    const std::string key = "%" + std::to_string(title_) + "F";
    const std::string kana = "\x82\xa0";  // a double-byte character
    // The third value has 1 + 15 * 2 = 31 bytes. Byte 20 is the first half of a character, so the
    // cut falls back to 1 + 9 * 2 = 19 bytes before the dots. Exactly 20 bytes are left alone. In
    // the last row CR and LF become one space each, since a line break in a subject could begin a
    // new mail header.
    const struct {
        std::string value;
        std::string expected;
    } table[] = {
        {std::string(30, 'x'), std::string(20, 'x') + "..."},
        {std::string(20, 'y'), std::string(20, 'y')},
        {"a" + [&] { std::string s; for (int i = 0; i < 15; ++i) s += kana; return s; }(),
         "a" + [&] { std::string s; for (int i = 0; i < 9; ++i) s += kana; return s; }() + "..."},
        {"line\r\nBcc: x@y.jp", "line  Bcc: x@y.jp"},
    };
    for (const auto& row : table) {
        AsRecord(record_)->SetItem(title_, HValue(row.value.c_str()));
        const std::string got = subject(("<" + key + ">").c_str(), 1, 12);
        EXPECT_EQ("<" + row.expected + ">", got);
        // Python's strict decoder raises an error on half a character, so "ok" shows that the cut
        // left whole ones. The angle brackets keep the decoded text from being empty, which would
        // print something else.
        const std::string decoded = CommandOutput(
            "python3 -c \"import sys; print(bytes.fromhex(sys.argv[1]).decode('cp932') and 'ok')\" " +
            Hex(got) + " 2>&1");
        EXPECT_EQ("ok\n", decoded) << row.value;
    }
    EXPECT_EQ("<>", subject(("<" + key + ">").c_str(), 1, 77)) << "no such record";
}

TEST_F(MailWriterTest, BodiesCarryTheChosenBlocks) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    condition_->SetFooter("-- footer");
    HString body;
    // With no block chosen the body is just the line feed and the footer.
    Writer(0)->MakeBody(body);
    EXPECT_STREQ("\n-- footer", body.GetText());

    condition_->SetRecord(1);
    condition_->AddFID(title_);
    condition_->AddFID(999);  // gone: skipped
    const std::vector<std::string> content = Oracle({"{\"text\":\"recordContent\"}"});
    // content[0] is used below, so a wrong count has to stop the test here.
    ASSERT_EQ(1u, content.size());
    Writer(0)->MakeBody(body);
    EXPECT_EQ(content[0] + Hex("[Title]\nWidget\n\n\n-- footer"), Hex(body.GetText()));
    Writer(3, 0)->MakeBody(body);
    EXPECT_STREQ("\n-- footer", body.GetText()) << "no record block for a bulk operation";

    // A value condition with an operator that has no sentence: the
    // operation block is empty, the others stay.
    condition_->SetType(8);
    condition_->SetFID(static_cast<int32_t>(title_));
    condition_->SetOperator("ST");
    // This asks for the operation block. The expected bytes equal those of the earlier body, so
    // the empty block adds no blank line.
    condition_->SetEvent(1);
    Writer(0)->MakeBody(body);
    EXPECT_EQ(content[0] + Hex("[Title]\nWidget\n\n\n-- footer"), Hex(body.GetText()));

    // The address block: both addresses for several receivers when the
    // remote address is set, one address otherwise.
    setenv("SCRIPT_NAME", "/cgi-bin/q/q.cgi", 1);
    setenv("SERVER_NAME", "intra.example.jp", 1);
    setenv("SERVER_PORT", "80", 1);
    SetMailURLs("http://intra.example.jp/cgi-bin/q/q.cgi", "https://outside.example.jp/q/q.cgi");
    HString internal;
    HString external;
    MakeRecordURL(did_, 12, internal, 0, false);
    MakeRecordURL(did_, 12, external, 0, true);
    // Two empty addresses could match without showing anything, so the internal one is checked
    // first.
    ASSERT_FALSE(internal.IsEmpty());
    const std::vector<std::string> block = Oracle({"{\"text\":\"urlBlock\",\"args\":[\"" +
                                                   std::string(internal.GetText()) + "\",\"" +
                                                   external.GetText() + "\"]}"});
    ASSERT_EQ(1u, block.size());
    HString out;
    Writer(0)->GetURLBlockText(out);
    EXPECT_EQ(block[0], Hex(out.GetText()));
    auto smart = Writer(0);
    // A target user makes the block a single address, even though the remote address is set.
    smart->SetTargetUser(UserID(0));
    smart->GetURLBlockText(out);
    EXPECT_EQ(std::string::npos, std::string(out.GetText()).find('\n'));
    SetMailURLs("http://intra.example.jp/cgi-bin/q/q.cgi", "");
    Writer(0)->GetURLBlockText(out);
    EXPECT_STREQ(internal.GetText(), out.GetText());
    SetMailURLs("", "");
}

}  // namespace
