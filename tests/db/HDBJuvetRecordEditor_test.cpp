// The web-form record editor over the request's arguments: every field
// takes input without a form view, HTML input is stored sanitized (checked
// by Python's html.parser) with its plain rendering as the value, date and
// time parts, check boxes, and staged files only under the caller's own
// file-store name and a plain key.

#include "db/HDBJuvetRecordEditor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "VESKTools/HFileSystem.h"
#include "db/HDBFileStore.h"
#include "db/HDBRecord.h"
#include "db/HDBRecordFiles.h"
#include "db/HDBTasks.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HValues.h"
#include "server/HServerContext.h"

using namespace db_test;

namespace {

// Each test fills the request's arguments with Arg, lets Add build an editor over them and reads
// the stored field back with Item. The arguments are shared state that outlives a record, so a
// test calls RemoveAll before it sets up the next one.
class JuvetEditorTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        // The notifications would commit and close the file after each
        // record; the records of one test stay in one open file instead.
        saved_ = GetDBRecordEditorServices();
        // The services object is shared, so the no-op replaces the callback for any code that uses
        // it until TearDown puts the saved copy back.
        GetDBRecordEditorServices().notifyAdded = [](uint32_t, int32_t, bool, uint32_t) {};
        ASSERT_EQ(0, std::system(("mkdir -p '" + root_ + "vesk5/file'").c_str()));
        string_ = AddField("String", false);
        text_ = AddField("Text", false);
        number_ = AddField("Number", false);
        check_ = AddField("Boolean", false);
        date_ = AddField("Date", false);
        stamp_ = AddField("DateTime", false);
        file_ = AddField("File", false);
        span_ = AddField("TimeSpan", false);
        // UnitHour lets the span take its input from an argument named with the suffix "_Hour".
        Field(span_)->SetInt("UnitHour", 1);
        Field(number_)->SetInt("Decimal", 2);
    }
    void TearDown() override {
        // Without this, later tests in the same process would run with the silent callback.
        GetDBRecordEditorServices() = saved_;
        RecordsFixture::TearDown();
    }
    static void Arg(const std::string& name, const char* text) {
        GetCGIArgs().Add(name.c_str())->value.SetText(text);
    }
    // Joins prefix, field ID and suffix into the argument name: for field 7, a suffix "_Hour"
    // gives "7_Hour" and a prefix "UseDF" gives "UseDF7".
    static void Arg(const char* prefix, uint32_t fid, const char* suffix, const char* text) {
        Arg(prefix + std::to_string(fid) + suffix, text);
    }
    // A fresh editor for each record keeps nothing from an earlier one. The returned number is
    // what Item expects.
    int32_t Add() {
        HDBJuvetRecordEditor editor(did_);
        return editor.AddRecord("");
    }
    const HValue& Item(int32_t number, uint32_t fid) {
        return RequireRecord(RecordNumber(static_cast<uint32_t>(number)))->GetItem(fid);
    }
    // Returns -1 when the call throws nothing, so callers must compare success with -1 and not 0.
    // An exception of a type other than E passes through and fails the test.
    template <class E>
    static int32_t CodeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const E& e) {
            return e.GetCode();
        }
        return -1;
    }

    HDBRecordEditorServices saved_;
    uint32_t string_ = 0, text_ = 0, number_ = 0, check_ = 0, date_ = 0, stamp_ = 0, file_ = 0,
             span_ = 0;
};

TEST_F(JuvetEditorTest, WithoutAFormViewEveryFieldTakesInput) {
    Arg("", string_, "", "hello");
    Arg("", number_, "", "12.5");
    Arg("", check_, "", "1");
    // The span is stored in seconds: 3 hours * 3600 = 10800, checked below.
    Arg("", span_, "_Hour", "3");
    Arg("SSID", "abc");
    const int32_t n = Add();
    EXPECT_STREQ("hello", Item(n, string_).GetText());
    EXPECT_DOUBLE_EQ(12.5, Item(n, number_).GetReal());
    EXPECT_EQ(1, Item(n, check_).GetInt());
    EXPECT_EQ(10800, Item(n, span_).GetInt());

    // A check box that sends a word counts as not set.
    GetCGIArgs().RemoveAll();
    Arg("", check_, "", "on");
    EXPECT_TRUE(Item(Add(), check_).IsEmpty());

    // A form view decides; an unknown one is refused.
    GetCGIArgs().RemoveAll();
    // The view lists only the number field, so the string argument sent along with it must be
    // dropped without an error.
    HObject* views = GetOrCreateChild(Inner(), "FormViews", HTYPE_COLLECTION, "DBFormViews");
    HObject* view = NewObjectOfClass("DBFormView", Inner());
    ASSERT_EQ(1, Collection(views)->Add(view));
    HObject* ids = GetOrCreateChild(view, "FIDs", HTYPE_VECTOR, "Items");
    AsVector(ids)->Add(HValue(static_cast<int32_t>(number_)));
    // The request names its view by object ID.
    Arg("FVID2", std::to_string(view->GetOID()).c_str());
    Arg("", string_, "", "ignored");
    Arg("", number_, "", "7");
    const int32_t viewed = Add();
    EXPECT_TRUE(Item(viewed, string_).IsEmpty());
    EXPECT_DOUBLE_EQ(7, Item(viewed, number_).GetReal());
    GetCGIArgs().RemoveAll();
    // No view has been added under this ID. The arguments were cleared first, so the valid FVID2
    // from above cannot be picked up instead.
    Arg("FVID2", "4242");
    EXPECT_EQ(501, CodeOf<HServerException>([&] { Add(); }));

    // The task code builds this editor.
    ASSERT_TRUE(static_cast<bool>(GetDBTaskServices().makeFormEditor));
    // The temporary editor lives until the end of the full expression, so the cast pointer is only
    // compared with null and not kept.
    EXPECT_NE(nullptr, dynamic_cast<HDBJuvetRecordEditor*>(
                           GetDBTaskServices().makeFormEditor(did_).get()));
}

TEST_F(JuvetEditorTest, HtmlInputIsStoredSanitized) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    const char* raw = "<p>a<script>x()</script>b</p>";
    Arg("", text_, "", raw);
    // EditMode with the field ID marks the text as HTML. The same input is sent without it further
    // down and must then be stored character for character, with no hidden value.
    Arg("EditMode", text_, "", "1");
    const int32_t n = Add();
    // The sanitized HTML goes to the hidden value, while the item itself holds the plain text.
    const std::string html = HDBRecord::GetHiddenValue(RecordNumber(n), text_).GetText();
    const std::string plain = Item(n, text_).GetText();
    EXPECT_NE(std::string::npos, html.find('a'));
    EXPECT_EQ(std::string::npos, plain.find("x()")) << plain;
    EXPECT_NE(std::string::npos, plain.find('a'));
    const std::string file = root_ + "hidden.html";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before python3 reads it.
    std::ofstream(file, std::ios::binary) << html;
    int status = 0;
    const std::string events = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/db/relation_link_oracle.py' < '" + file + "'", &status);
    EXPECT_EQ(0, status);
    // Empty output would satisfy this check too; the next one, which wants the paragraph to
    // survive, rules that out.
    EXPECT_EQ(std::string::npos, events.find("S script")) << events;
    EXPECT_NE(std::string::npos, events.find("S p")) << events;

    GetCGIArgs().RemoveAll();
    Arg("", text_, "", raw);
    const int32_t rawRecord = Add();
    EXPECT_STREQ(raw, Item(rawRecord, text_).GetText());
    EXPECT_TRUE(HDBRecord::GetHiddenValue(RecordNumber(rawRecord), text_).IsEmpty());
}

TEST_F(JuvetEditorTest, DateAndTimeParts) {
    // The empty flag counts only for accepted input; rejected cases leave the loop before it is
    // read.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const char*>> args;
        int32_t error;  // 0: accepted
        bool empty;
    };
    const std::string d = std::to_string(date_);
    const std::string t = std::to_string(stamp_);
    // A date needs all of its parts or none: a year alone gives 10401, three empty parts store an
    // empty value. A typed text wins even when it is empty, so the full date 2024/3/5 beside it is
    // ignored. A date-time may leave out the seconds but not the minutes.
    const Case cases[] = {
        {"only the year", {{d + ".Year", "2024"}, {d + ".Month", ""}, {d + ".Day", ""}}, 10401,
         false},
        {"all parts", {{d + ".Year", "2024"}, {d + ".Month", "3"}, {d + ".Day", "5"}}, 0, false},
        {"all parts empty", {{d + ".Year", ""}, {d + ".Month", ""}, {d + ".Day", ""}}, 0, true},
        {"typed text", {{"Text" + d, "2024/3/5"}}, 0, false},
        {"typed text beats parts",
         {{"Text" + d, ""}, {d + ".Year", "2024"}, {d + ".Month", "3"}, {d + ".Day", "5"}},
         0,
         true},
        {"malformed text", {{"Text" + d, "2024/13/45"}}, 10401, false},
        {"date-time without seconds",
         {{t + ".Year", "2024"}, {t + ".Month", "3"}, {t + ".Day", "5"}, {t + ".Hour", "9"},
          {t + ".Minute", "30"}},
         0,
         false},
        {"date-time without minutes",
         {{t + ".Year", "2024"}, {t + ".Month", "3"}, {t + ".Day", "5"}, {t + ".Hour", "9"}},
         10415,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetCGIArgs().RemoveAll();
        for (const auto& [name, text] : c.args) Arg(name, text);
        int32_t n = 0;
        const int32_t error = CodeOf<HServerException>([&] { n = Add(); });
        // The table writes 0 for accepted, CodeOf reports that as -1, hence the mapping.
        EXPECT_EQ(c.error == 0 ? -1 : c.error, error);
        // After a refusal n is still 0 and there is no record to look at.
        if (c.error != 0) continue;
        // The first argument's name tells which field the case is about. In the table, names that
        // begin with "Text" belong to the date field alone.
        const uint32_t fid = c.args[0].first.find(t) != std::string::npos &&
                                     c.args[0].first.rfind("Text", 0) != 0
                                 ? stamp_
                                 : date_;
        EXPECT_EQ(c.empty, Item(n, fid).IsEmpty());
        if (!c.empty && fid == date_) {
            // The accepted, non-empty date cases all stand for 2024/3/5, whether typed or given in
            // parts.
            EXPECT_EQ(5, Item(n, fid).GetDate().day);
        }
        if (!c.empty && fid == stamp_) {
            EXPECT_EQ(30, Item(n, fid).GetDateTime().time.minute);
        }
    }
    // A required date given in no part at all.
    Field(date_)->SetInt("Necessary", 1);
    // The same three empty parts were accepted above as an empty value; with Necessary set they
    // must be refused with 10204.
    GetCGIArgs().RemoveAll();
    Arg(d + ".Year", "");
    Arg(d + ".Month", "");
    Arg(d + ".Day", "");
    EXPECT_EQ(10204, CodeOf<HServerException>([&] { Add(); }));
}

// A file staged for the record being made is taken only from the caller's
// own file-store area, under a plain key, with a name on the form.
TEST_F(JuvetEditorTest, StagedFilesOnlyFromTheCallersOwnArea) {
    // Signing in comes before the session name is made, because the tail of that name stands for
    // the user.
    SignIn(0);
    DBTempFile session;
    InitDBTempFileName(session, nullptr);
    ASSERT_TRUE(EnsureDBFileDir(session));
    HString dir;
    ASSERT_TRUE(BuildDBFileDirPath(session, dir));
    const std::string ssid = session.name.GetText();
    const std::string area = std::string(dir.GetText()) + "/" + ssid + ".files";
    ASSERT_EQ(0, std::system(("mkdir -p '" + area + "'").c_str()));
    // A staged file lies at <dir>/<session name>.files/<key>-<field ID>, so the key "key1" from
    // the form leads to this one.
    std::ofstream(area + "/key1-" + std::to_string(file_), std::ios::binary) << "staged body";
    // Another user's area, with the same key.
    const std::string other = ssid.substr(0, ssid.rfind('-')) + "-u" + std::to_string(UserID(1));
    // The name differs from the caller's only in its part after the last '-'. Key and field ID are
    // the same and the file really exists, so a refusal must come from whose area it is.
    ASSERT_EQ(0, std::system(("mkdir -p '" + std::string(dir.GetText()) + "/" + other +
                              ".files'")
                                 .c_str()));
    std::ofstream(std::string(dir.GetText()) + "/" + other + ".files/key1-" +
                      std::to_string(file_),
                  std::ios::binary)
        << "not yours";

    // The first case is the accepted one; each later case changes a single input of it, so a
    // refusal points to that input.
    struct Case {
        const char* name;
        std::string ssid;
        const char* key;
        const char* fileName;
        bool taken;
    } const cases[] = {
        {"own area with a name", ssid, "key1", "report.txt", true},
        {"no name on the form", ssid, "key1", nullptr, false},
        {"a key that climbs", ssid, "../../x", "report.txt", false},
        {"another user's area", other, "key1", "report.txt", false},
        {"not a store name", "../..", "key1", "report.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetCGIArgs().RemoveAll();
        Arg("SSID", c.ssid.c_str());
        Arg("DRKey", c.key);
        Arg("UseDF", file_, "", "1");
        if (c.fileName != nullptr) Arg("", file_, "_Name", c.fileName);
        // The editor is built after the arguments are set, and the same one serves both the direct
        // question about the staged file and the adding of the record.
        HDBJuvetRecordEditor editor(did_);
        auto* files = dynamic_cast<HDBJuvetRecordFileValueEditor*>(
            editor.CreateValueEditor(Field(file_)));
        ASSERT_NE(nullptr, files);
        EXPECT_EQ(c.taken, files->StagedFileExists());
        // A refused file does not stop the record: it is added in each case, with the file field
        // left empty.
        const int32_t n = editor.AddRecord("");
        // The commit must come before Restart, so that the checks below read what was really
        // stored. The new sign-in also serves the next round.
        system_->Commit();
        Restart();
        SignIn(0);
        EXPECT_EQ(c.taken, !Item(n, file_).IsEmpty());
        if (!c.taken) continue;
        // The field's text is the file name from the form, not the key it was staged under.
        EXPECT_STREQ("report.txt", Item(n, file_).GetText());
        HString stored;
        ASSERT_TRUE(GetRecordFilePath(stored, did_, n, file_, false));
        std::ifstream in(stored.GetText(), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ("staged body", body);
    }
}

}  // namespace
