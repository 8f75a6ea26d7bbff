/*
 * Runs the INI reader and writer against real files and compares either the loaded sections or the
 * exact text on disk. A fixture gives a test its own temporary path; the test writes raw text
 * there and loads it, or builds sections in memory, saves them and reads the result back. Parsing
 * rules come first, then section handling, the quoting that Save adds, and the refusals that must
 * leave an existing file as it was. The last test covers the static line reader, which reports
 * entries without building sections and so keeps repeats that Load would collapse.
 */
#include "VESKTools/HConfigFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VESKTools/HFile.h"

namespace {

class HConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test name together keep test processes that run side by side from
        // sharing a file.
        m_path = ::testing::TempDir() + "ini_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
    }
    // Runs even when an ASSERT ends the test early; for a test that left no file the call merely
    // fails, and its result is ignored.
    void TearDown() override { std::remove(m_path.c_str()); }

    // Binary mode keeps line ends as given. The stream is a temporary, so the file is flushed and
    // closed by the end of the statement, before a Load can open it.
    void Write(const std::string& text) { std::ofstream(m_path, std::ios::binary) << text; }
    std::string Read() {
        std::ifstream f(m_path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The value of key in section after loading text.
    HValue Load(const std::string& text, const char* section, const char* key) {
        Write(text);
        HConfigFile ini;
        EXPECT_TRUE(ini.Load(m_path.c_str()));
        HValue v;
        EXPECT_TRUE(ini.GetExistingSection(section)->Lookup(key, v)) << key;
        return v;
    }

    std::string m_path;
};

TEST_F(HConfigFileTest, KeysAndValues) {
    // Blanks before a key go, but blanks between an unquoted key and '=' belong to it: "key =
    // value" is stored under "key " with the text "value". After a quoted key, blanks up to '='
    // are dropped, while other text there ('bad key' x) discards the line, as does a line without
    // '='.
    Write(
        "top=ignored\n"
        "; comment\n"
        "  [ S 1 ]  \n"
        "key = value\n"
        "key2=value\n"
        "n=123\n"
        "name=abc ; comment\n"
        "q='abc ; x'\n"
        "dq=\"it's\"\n"
        "sq='say \"hi\"'\n"
        "'quoted key'  = v\n"
        "'bad key' x = v\n"
        "nopair\n"
        "d=da.2024.2.29\n"
        "\t  spaced  =  \tpadded value\t \n"
        "key2=replaced\n");
    HConfigFile ini;
    ASSERT_TRUE(ini.Load(m_path.c_str()));
    EXPECT_STREQ(ini.GetPath().GetText(), m_path.c_str());
    // The entry ahead of the first header opens no section of its own, so one section remains.
    EXPECT_EQ(ini.GetSectionCount(), 1);
    EXPECT_FALSE(ini.HasSection("S 1"));
    HConfigSection* s = ini.GetExistingSection(" S 1 ");  // blanks inside the brackets stay

    struct Expect {
        const char* key;
        const char* text;
    } expects[] = {
        {"key ", "value"}, {"key2", "replaced"}, {"name", "abc"}, {"q", "abc ; x"},
        {"dq", "it's"},    {"sq", "say \"hi\""}, {"quoted key", "v"}, {"spaced  ", "padded value"},
    };
    for (const Expect& e : expects) {
        HValue v;
        ASSERT_TRUE(s->Lookup(e.key, v)) << e.key;
        EXPECT_STREQ(v.GetText(), e.text) << e.key;
    }
    HValue v;
    // Without its trailing blank, "key" is a different key and is not found.
    EXPECT_FALSE(s->Lookup("key", v));
    EXPECT_FALSE(s->Lookup("top", v));
    EXPECT_FALSE(s->Lookup("bad key", v));
    ASSERT_TRUE(s->Lookup("n", v));
    EXPECT_EQ(v.GetType(), HValue::TYPE_INT);
    EXPECT_EQ(v.GetInt(), 123);
    ASSERT_TRUE(s->Lookup("d", v));
    EXPECT_EQ(v.GetType(), HValue::TYPE_DATE);

    // Keys keep their order; a replaced key keeps its place.
    std::vector<std::string> keys;
    // GetNextAssocNode moves p on itself, which is why the loop has no step; p turns null after
    // the last node.
    for (HPosition p = s->GetStartPosition(); p;) keys.push_back(s->GetNextAssocNode(p)->key.GetText());
    EXPECT_EQ(keys, (std::vector<std::string>{"key ", "key2", "n", "name", "q", "dq", "sq", "quoted key", "d",
                                              "spaced  "}));
}

TEST_F(HConfigFileTest, DuplicateSectionReplacesInPlace) {
    Write("[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n");
    HConfigFile ini;
    ASSERT_TRUE(ini.Load(m_path.c_str()));
    ASSERT_EQ(ini.GetSectionCount(), 2);
    HPosition p = ini.GetSections().GetStartPosition();
    EXPECT_STREQ(static_cast<HConfigSection*>(ini.GetSections().GetNextValue(p))->GetName().GetText(), "a");
    HConfigSection* a = ini.GetExistingSection("a");
    HValue v;
    // The second [a] replaces the contents of the first instead of merging with them: x is gone
    // and z is there, yet the section still comes before [b].
    EXPECT_FALSE(a->Lookup("x", v));
    EXPECT_TRUE(a->Lookup("z", v));
}

TEST_F(HConfigFileTest, SectionLookupErrors) {
    HConfigFile ini;
    EXPECT_THROW(ini.GetSection("missing", false), HNotFoundException);
    EXPECT_THROW(ini.GetExistingSection("missing"), HNotFoundException);
    // An empty or null name is refused even though the second argument allows creation.
    EXPECT_THROW(ini.GetSection("", true), HInvalidArgumentException);
    EXPECT_THROW(ini.GetSection(nullptr, true), HInvalidArgumentException);
    HConfigSection* s = ini.GetSection("new", true);
    // Asking again gives the same object, so a pointer from the creating call still matches the
    // stored section.
    EXPECT_EQ(ini.GetSection("new", false), s);
    EXPECT_TRUE(ini.HasSection("new"));
    ini.GetSection("other", true)->SetAt("k", HValue("v"));
    ASSERT_TRUE(ini.Save(m_path.c_str()));
    // A section without keys still gets its header, and a blank line closes both sections.
    EXPECT_EQ(Read(), "[new]\n\n[other]\nk=v\n\n");
    ini.RemoveSection("new");
    ini.RemoveSection("absent");
    EXPECT_EQ(ini.GetSectionCount(), 1);
    ini.RemoveAll();
    EXPECT_EQ(ini.GetSectionCount(), 0);
}

TEST_F(HConfigFileTest, SaveQuotesWhatTheReaderWouldChange) {
    HConfigFile ini;
    HConfigSection* s = ini.GetSection("s", true);
    s->SetAt("plain", HValue("abc"));
    // The '=' inside the key would end it too early on reading, so both sides are written in
    // single quotes.
    s->SetAt("eq=key", HValue("a=b"));
    s->SetAt("quote", HValue("it's"));
    s->SetAt("num", HValue("123"));
    s->SetAt("int", HValue(int32_t{7}));
    ASSERT_TRUE(ini.Save(m_path.c_str()));
    // On disk the apostrophe is escaped with one backslash, 'it\'s'; the second backslash here
    // belongs to the C++ literal.
    EXPECT_EQ(Read(), "[s]\nplain=abc\n'eq=key'='a=b'\nquote='it\\'s'\nnum=123\nint=7\n\n");
    struct stat st;
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    // Write permission for group and others is masked out of both sides, so 0664 passes as well as
    // 0644.
    EXPECT_EQ(st.st_mode & 0777 & ~0022, 0644u & ~0022u);

    // A string 123 reads back as an integer.
    EXPECT_EQ(Load(Read(), "s", "num").GetType(), HValue::TYPE_INT);
}

// Every text written by Save reads back unchanged (numbers and typed texts aside, which
// become typed values by design).
TEST_F(HConfigFileTest, StringsRoundTrip) {
    const char* texts[] = {
        "it's",         "back\\slash",   "both \\' and '", "\"dq\"",       "semi;colon", " lead",
        "trail ",       "\ttab",          "[bracket",      "'",           "\\",         "",
        "\x95\x5C\x95\x5C'",               // double-byte characters whose trail byte is '\'
        "a'b\"c=d;e\\f",
    };
    HConfigFile ini;
    HConfigSection* s = ini.GetSection("round", true);
    for (const char* t : texts) {
        s->SetAt(t[0] ? t : "empty", HValue(t));
        // The leading "k" moves the special character away from the front, which catches a quoting
        // check that looks at the first character alone.
        if (t[0]) s->SetAt((std::string("k") + t).c_str(), HValue("x"));
    }
    ASSERT_TRUE(ini.Save(m_path.c_str()));
    HConfigFile back;
    ASSERT_TRUE(back.Load(m_path.c_str()));
    HConfigSection* r = back.GetExistingSection("round");
    // Thirteen non-empty texts give two entries and the empty one gives one, 27 in all; a key
    // dropped or merged on the way would change the count.
    EXPECT_EQ(r->GetCount(), s->GetCount());
    for (const char* t : texts) {
        HValue v;
        ASSERT_TRUE(r->Lookup(t[0] ? t : "empty", v)) << t;
        EXPECT_STREQ(v.GetText(), t);
        if (t[0]) {
            EXPECT_TRUE(r->Lookup((std::string("k") + t).c_str(), v)) << t;
        }
    }
}

TEST_F(HConfigFileTest, LineBreaksAreRefusedAndTheFileKept) {
    Write("[keep]\na=1\n");
    HConfigFile ini;
    ASSERT_TRUE(ini.Load(m_path.c_str()));
    ini.GetSection("keep", false)->SetAt("bad", HValue("line1\nline2"));
    // Save without an argument goes to the path remembered from Load, the file whose contents are
    // checked at the end.
    EXPECT_THROW(ini.Save(), HInvalidArgumentException);
    // With the bad value gone, the next refusal can come only from the carriage return in the key.
    ini.GetSection("keep", false)->RemoveKey("bad");
    ini.GetSection("keep", false)->SetAt("bad\r", HValue("v"));
    EXPECT_THROW(ini.Save(), HInvalidArgumentException);
    EXPECT_EQ(Read(), "[keep]\na=1\n");
}

TEST_F(HConfigFileTest, OpenFailures) {
    HConfigFile ini;
    HFileException err;
    std::string missing = m_path + ".missing";
    EXPECT_FALSE(ini.Load(missing.c_str(), &err));
    EXPECT_EQ(err.GetCause(), HFileException::fileNotFound);
    // The path is remembered even though the load failed.
    EXPECT_STREQ(ini.GetPath().GetText(), missing.c_str());
    try {
        // The constructor is given no error object here, so the failure arrives as an exception.
        HConfigFile thrown(missing.c_str());
        FAIL();
    } catch (const HFileException& e) {
        EXPECT_EQ(e.GetCause(), HFileException::fileNotFound);
    }
    HConfigFile none;
    EXPECT_FALSE(none.Save(nullptr, &err));  // no remembered path
    EXPECT_EQ(err.GetCause(), HFileException::badPath);

    // A file locked by another holder is not truncated.
    Write("[x]\na=1\n");
    HFile holder;
    ASSERT_TRUE(holder.Open(m_path.c_str(), HFile::ModeRead | HFile::ModeWrite | HFile::ShareExclusive));
    // The new section makes the contents in memory differ from the file, so a save that got
    // through would show.
    ini.GetSection("y", true);
    EXPECT_FALSE(ini.Save(m_path.c_str(), &err));
    EXPECT_EQ(err.GetCause(), HFileException::sharingViolation);
    holder.Close();
    // Had Save emptied the file before meeting the lock, this would read back as an empty text.
    EXPECT_EQ(Read(), "[x]\na=1\n");
}

}  // namespace

namespace {

TEST_F(HConfigFileTest, ReadEntriesSeesEveryLineAsWritten) {
    Write(
        "top=before any section\n"
        "; comment\n"
        "[White]\n"
        "Pattern=^a$\n"
        "Pattern=^b$ ; comment\n"
        "pattern='c;d'\n"
        "n=007\n"
        "[Black]\n"
        "Pattern=.*\n"
        "[White]\n"
        "Pattern=e\n");
    std::vector<std::string> seen;
    ASSERT_TRUE(HConfigFile::ReadEntries(
        m_path.c_str(), [&](const HString& section, const HString& key, const HString& value) {
            seen.push_back(std::string(section.GetText()) + "|" + key.GetText() + "|" +
                           value.GetText());
        }));
    // Repeated keys, letter case and the second [White] block come through in file order, and 007
    // stays text. Comments and quotes are still removed, and the line before the first header is
    // not reported.
    EXPECT_EQ((std::vector<std::string>{"White|Pattern|^a$", "White|Pattern|^b$",
                                        "White|pattern|c;d", "White|n|007", "Black|Pattern|.*",
                                        "White|Pattern|e"}),
              seen);
    HFileException err;
    EXPECT_FALSE(HConfigFile::ReadEntries((m_path + ".missing").c_str(),
                                          [](const HString&, const HString&, const HString&) {},
                                          &err));
    EXPECT_EQ(HFileException::fileNotFound, err.GetCause());
}

}  // namespace
