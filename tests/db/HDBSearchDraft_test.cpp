// Search drafts: the names answered, the condition list, and the draft file
// checked byte for byte against an independent writer of the format.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "DBTestSupport.h"
#include "VESKTools/HException.h"
#include "db/HDBFileStore.h"
#include "db/HDBSearchDraft.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF bytes as they are, which the byte-for-byte comparisons need. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends, and a ReadFile
// that follows finds the bytes on disk. Earlier content is replaced.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class DBSearchDraftTest : public db_test::DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        fs::create_directories(GetFileDirectory());
    }
    // The path comes from the store's own name and path functions, so the tests look where
    // WriteFile puts its drafts. EXPECT is used because ASSERT returns without a value and cannot
    // stand in a function that returns a string.
    std::string Path(const char* name) {
        DBTempFile file;
        InitDBTempFileName(file, name);
        HString path;
        EXPECT_TRUE(BuildDBFilePath(file, path));
        return path.GetText();
    }
};

TEST_F(DBSearchDraftTest, NamesAndConditionList) {
    HDBSearchDraft draft;
    // An OR flag that was not set answers an empty value, while a fuzzy flag answers a real 0.
    EXPECT_TRUE(draft.GetValue("OR").IsEmpty());
    EXPECT_EQ(0, draft.GetValue("fuzzy1").GetInt());
    EXPECT_FALSE(draft.GetValue("Fuzzy2").IsEmpty());
    // The 5 reads back as 1 below: the flag keeps only whether it is set.
    draft.SetOR(2, 5);
    draft.SetFuzzy(1, 1);
    EXPECT_EQ(1, draft.GetValue("or2").GetInt());
    EXPECT_EQ(1, draft.GetValue("Fuzzy1").GetInt());
    EXPECT_TRUE(draft.GetValue("Other").IsEmpty());
    // Groups are numbered 1 and 2; another number gives null for a new condition and for the list.
    EXPECT_EQ(nullptr, draft.NewCondition(3));
    EXPECT_EQ(nullptr, draft.GetObject("Conditions3"));
    HDBSearchDraftCondition* c = draft.NewCondition(1);
    c->SetFID("12");
    c->SetText("CTime");
    // A day span of 0 counts as not given, so its value is empty and not "0".
    c->SetDaySpanValue(0);
    EXPECT_EQ(12, c->GetValue("fid").GetInt());
    EXPECT_STREQ("CTime", c->GetValue("Text").GetText());
    EXPECT_TRUE(c->GetValue("DaySpanValue").IsEmpty());
    c->SetFID("");
    EXPECT_TRUE(c->GetValue("FID").IsEmpty());

    // "Conditions" without a number means group 1, which holds the one condition made above.
    HObject* list = draft.GetObject("Conditions");
    auto* collection = static_cast<HCollection*>(list->QueryType(5));
    ASSERT_NE(nullptr, collection);
    EXPECT_EQ(1, collection->GetCount());
    HIterator* it = collection->GetIterator();
    EXPECT_EQ(c, it->GetNext());
    EXPECT_EQ(0, it->HasNext());
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
    EXPECT_EQ(0, static_cast<HCollection*>(draft.GetObject("Conditions2")->QueryType(5))->GetCount());
}

TEST_F(DBSearchDraftTest, FileMatchesIndependentWriterAndReadsBack) {
    // 日本 and テスト in Shift_JIS.
    const std::string nihon = "\x93\xfa\x96\x7b";
    // Second bytes such as 0x65 and 0x58 are also ASCII letters, so text handled byte by byte must
    // still come through unchanged.
    const std::string test = "\x83\x65\x83\x58\x83\x67";
    HDBSearchDraft draft;
    draft.SetOR(1, 1);
    HDBSearchDraftCondition* a = draft.NewCondition(1);
    a->SetFID("12");
    a->SetText(nihon.c_str());
    a->SetExpr("CO");
    HDBSearchDraftCondition* b = draft.NewCondition(1);
    b->SetFID("CTime");
    b->SetText("12");
    b->SetDaySpanValue(-3);
    b->SetDaySpanExpr("GE");
    draft.SetFuzzy(2, 1);
    HDBSearchDraftCondition* d = draft.NewCondition(2);
    d->SetFID("7");
    d->SetText(test.c_str());
    d->SetExpr("EQ");
    draft.WriteFile("1-5-6-u7");
    const std::string ours = ReadAll(Path("1-5-6-u7"));

    const std::string oracle = root_ + "oracle.txt";
    // Each group is its OR flag, its fuzzy flag and its conditions; a condition is FID, text,
    // expression, day span and day span expression. The text is given as Unicode escapes, so the
    // script has to produce the Shift_JIS bytes itself.
    const std::string json =
        "[[1,0,[[12,\"\\u65e5\\u672c\",\"CO\",0,\"\"],[\"CTime\",\"12\",\"\",-3,\"GE\"]]],"
        "[0,1,[[7,\"\\u30c6\\u30b9\\u30c8\",\"EQ\",0,\"\"]]]]";
    const std::string command = "python3 '" + SourceDir() +
                                "/tests/db/draft_writer.py' '" + oracle + "' '" + json + "'";
    // The single quotes keep the shell from touching the double quotes and backslashes of the
    // JSON.
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    EXPECT_EQ(ReadAll(oracle), ours);

    HDBSearchDraft back;
    // Reading the script's file, not our own, keeps an error shared by WriteFile and ReadFile from
    // cancelling out.
    back.ReadFile(oracle.c_str());
    EXPECT_EQ(1, back.GetValue("OR").GetInt());
    EXPECT_EQ(1, back.GetValue("Fuzzy2").GetInt());
    auto& g1 = back.Conditions(1);
    ASSERT_EQ(2, g1.GetCount());
    HIterator* it = g1.GetIterator();
    auto* ra = static_cast<HDBSearchDraftCondition*>(it->GetNext());
    auto* rb = static_cast<HDBSearchDraftCondition*>(it->GetNext());
    EXPECT_EQ(12, ra->GetValue("FID").GetInt());
    EXPECT_EQ(nihon, ra->GetTextText());
    EXPECT_STREQ("CTime", rb->GetValue("FID").GetText());
    EXPECT_EQ(-3, rb->GetDaySpanValue());
    EXPECT_STREQ("GE", rb->GetDaySpanExprText());
    ASSERT_EQ(1, back.Conditions(2).GetCount());
    EXPECT_EQ(test, static_cast<HDBSearchDraftCondition*>(back.Conditions(2).GetHead())->GetTextText());
}

TEST_F(DBSearchDraftTest, ReadingEdgeCases) {
    const std::string path = root_ + "draft.txt";
    HDBSearchDraft draft;
    // Two flag lines alone are a valid draft without conditions.
    WriteAll(path, "1\n0\n");
    draft.ReadFile(path.c_str());
    EXPECT_EQ(1, draft.GetValue("OR").GetInt());
    EXPECT_EQ(0, draft.Conditions(1).GetCount());

    // The last condition lacks its DaySpanExpr line.
    WriteAll(path, "0\n0\n\n12\nx\nCO\n0\n\n\n13\ny\nCO\n0\n");
    // Condition 12 is complete, its last line being empty. Condition 13 ends after its day span of
    // 0 and is dropped, so the count is 1, not 2.
    draft.ReadFile(path.c_str());
    EXPECT_EQ(1, draft.Conditions(1).GetCount());

    // CR LF reads as LF.
    const std::string lf = "1\n1\n\n12\nabc\nST\n2\nLE\n\t\n0\n1\n\nMTime\n\nEQ\n0\n\n";
    std::string crlf;
    // The tab line in this text ends group 1; the flags 0 and 1 after it belong to group 2. A CR
    // left on a line would show as "abc\r" in the checks below.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteAll(path, crlf);
    draft.ReadFile(path.c_str());
    ASSERT_EQ(1, draft.Conditions(1).GetCount());
    ASSERT_EQ(1, draft.Conditions(2).GetCount());
    auto* c = static_cast<HDBSearchDraftCondition*>(draft.Conditions(1).GetHead());
    EXPECT_STREQ("abc", c->GetTextText());
    EXPECT_STREQ("LE", c->GetDaySpanExprText());
    EXPECT_EQ(2, c->GetDaySpanValue());

    // A missing file raises nothing but still clears the draft: the condition and the OR flag from
    // the previous read are gone.
    draft.ReadFile((root_ + "missing").c_str());
    EXPECT_EQ(0, draft.Conditions(1).GetCount());
    EXPECT_EQ(0, draft.GetValue("OR").GetInt());
}

TEST_F(DBSearchDraftTest, WritingEmptyGroupTwoAndLineBreaks) {
    HDBSearchDraft draft;
    HDBSearchDraftCondition* c = draft.NewCondition(1);
    c->SetFID("3");
    c->SetText("a\r\nb");
    draft.WriteFile("2-1-1-g1");
    // The lines are OR, fuzzy, a blank, FID 3, the text, an empty expression, day span 0 and an
    // empty day span expression. CR and LF each become one space, hence two between a and b. The
    // empty group 2 adds nothing, not even the tab line.
    EXPECT_EQ("0\n0\n\n3\na  b\n\n0\n\n", ReadAll(Path("2-1-1-g1")));
    HDBSearchDraft back;
    back.ReadFile(Path("2-1-1-g1").c_str());
    EXPECT_EQ(1, back.Conditions(1).GetCount());
    EXPECT_EQ(0, back.Conditions(2).GetCount());

    // Names not of the store's form write nothing.
    draft.WriteFile("../x");
    EXPECT_FALSE(fs::exists(std::string(GetFileDirectory()) + "/DB/x"));
    HString made;
    // Without a name WriteFile makes one itself and hands it back through the second argument.
    draft.WriteFile(nullptr, &made);
    EXPECT_TRUE(fs::exists(Path(made.GetText())));
}

}  // namespace
