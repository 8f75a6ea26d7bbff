/*
 * Sets CGI variables in the real process environment and checks what the environment functions and
 * the HEnv object say about the browser, the server, the document root and the script directory.
 * The answers rest on state shared by the whole process: the variables, the browser versions
 * already read and the server context. The fixture therefore wipes all of it before and after each
 * test, and a new agent set halfway through a test is seen only after a cache reset. The browser
 * tests run as a table of agents against named tests, so a wrong yes is caught as well as a wrong
 * no.
 */
#include "server/HEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "VESKTools/HValue.h"
#include "server/HServerContext.h"

namespace {

// Clear unsets exactly these names, so a variable that a test sets has to be listed here too, or
// its value carries over into the tests that run after it.
const char* const kVariables[] = {"HTTP_USER_AGENT", "PATH_INFO",    "PATH_TRANSLATED",
                                  "DOCUMENT_ROOT",   "SCRIPT_NAME",  "SERVER_SOFTWARE",
                                  "QUERY_STRING",    "HTTP_REFERER", "QORIN_TEST_VAR"};

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    // Brings back the blank starting state. Unsetting the variables is not enough: a version
    // already read stays remembered until the cache reset, and a program directory set by a test
    // has to go as well, since Dir is expected to be empty after this call.
    static void Clear() {
        for (const char* name : kVariables) unsetenv(name);
        ResetEnvironmentCache();
        HServerContext::Instance().Reset();
    }

    // Switches the browser within a test. The reset makes the next version test read the variable
    // again. A null agent removes the variable, which is a different input from an agent set to
    // the empty text.
    static void Agent(const char* agent) {
        ResetEnvironmentCache();
        if (agent == nullptr) {
            unsetenv("HTTP_USER_AGENT");
        } else {
            setenv("HTTP_USER_AGENT", agent, 1);
        }
    }
};

// One named test with its or-later flag, and the answers expected with the
// flag set and clear.
struct Expect {
    // The name has to be known to Named and listed in kAll, because the table loop looks entries
    // up by it. Where a test takes no flag, both answers must be equal: for Safari 5.0, IsSafari3
    // expects true twice, while IsSafari4, which has a flag, expects true and then false.
    const char* test;
    bool orLater;
    bool exactLine;
};

using FlagTest = std::function<bool(bool)>;

// Gives all the tests one signature. Functions without an or-later flag are wrapped in lambdas
// that drop it, so both flag values end in the same call. The table is static and built on the
// first call only.
FlagTest Named(const std::string& name) {
    static const std::vector<std::pair<std::string, FlagTest>> kTests = {
        {"IsMSIE", [](bool) { return IsMSIE(); }},
        {"IsMSIE5", IsMSIE5},
        {"IsMSIE55", IsMSIE55},
        {"IsMSIE6", IsMSIE6},
        {"IsMSIE7", IsMSIE7},
        {"IsMSIE8", IsMSIE8},
        {"IsMSIE9", [](bool) { return IsMSIE9(); }},
        {"IsNS3", IsNS3},
        {"IsNS4", IsNS4},
        {"IsNS6", IsNS6},
        {"IsNS7", IsNS7},
        {"IsNS8", [](bool) { return IsNS8(); }},
        {"IsFF", [](bool) { return IsFF(); }},
        {"IsFF15", IsFF15},
        {"IsFF2", IsFF2},
        {"IsFF3", IsFF3},
        {"IsFF35", IsFF35},
        {"IsFF36", IsFF36},
        {"IsFF4", IsFF4},
        {"IsFF5", [](bool) { return IsFF5(); }},
        {"IsSafari", [](bool) { return IsSafari(); }},
        {"IsSafari1", IsSafari1},
        {"IsSafari2", IsSafari2},
        {"IsSafari3", [](bool) { return IsSafari3(); }},
        {"IsSafari4", IsSafari4},
        {"IsSafari5", [](bool) { return IsSafari5(); }},
        {"IsMac", [](bool) { return IsMac(); }},
    };
    for (const auto& [key, test] : kTests) {
        if (key == name) return test;
    }
    // ADD_FAILURE records the error but does not leave the function, so a callable still has to be
    // returned; an empty std::function would throw when the caller invokes it.
    ADD_FAILURE() << "no test " << name;
    return [](bool) { return false; };
}

// Asks every name in kAll about each agent, so a case lists only the tests that say yes. For MSIE
// 8.0, IsMSIE7 is true with or-later and false without, since 8 is past the 7 line, while IsMSIE8
// is true both ways.
TEST_F(EnvTest, UserAgentsAnswerTheVersionTests) {
    struct Case {
        const char* agent;
        std::vector<Expect> expects;  // every test not listed answers false
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)",
         {{"IsMSIE", true, true},
          {"IsMSIE5", true, false},
          {"IsMSIE55", true, false},
          {"IsMSIE6", true, false},
          {"IsMSIE7", true, false},
          {"IsMSIE8", true, true}}},
        // "MSIE" without a ";" after it is not MSIE (and, holding "MSIE",
        // not Netscape either).
        {"Mozilla/4.0 (compatible) MSIE 8.0", {}},
        {"Mozilla/4.0 (compatible; MSIE 9.0; Windows)",
         {{"IsMSIE", true, true},
          {"IsMSIE5", true, false},
          {"IsMSIE55", true, false},
          {"IsMSIE6", true, false},
          {"IsMSIE7", true, false},
          {"IsMSIE8", true, false},
          {"IsMSIE9", true, true}}},
        {"Mozilla/5.0 (Windows; U; Windows NT 6.1; ja; rv:1.9.2.13) Gecko/20101203 "
         "Firefox/3.6.13",
         {{"IsFF", true, true},
          {"IsFF15", true, false},
          {"IsFF2", true, false},
          {"IsFF3", true, false},
          {"IsFF35", true, false},
          {"IsFF36", true, true}}},
        {"Mozilla/4.7 [ja] (Win98; I)", {{"IsNS3", true, false}, {"IsNS4", true, true}}},
        // A 5.0 agent without "Netscape/" (here: no known family at all).
        {"Mozilla/5.0 (X11; Linux) Gecko/20100101", {}},
        {"Mozilla/5.0 (Windows; U; Windows NT 5.1; ja-JP) Gecko/20070713 Netscape/7.1.2 (ax)",
         {{"IsNS3", true, false},
          {"IsNS4", true, false},
          {"IsNS6", true, false},
          {"IsNS7", true, true}}},
        {"Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_4; ja-jp) AppleWebKit/533.16 "
         "(KHTML, like Gecko) Version/5.0 Safari/533.16",
         {{"IsMac", true, true},
          {"IsSafari", true, true},
          {"IsSafari1", true, false},
          {"IsSafari2", true, false},
          {"IsSafari3", true, true},
          {"IsSafari4", true, false},
          {"IsSafari5", true, true}}},
        {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; ja-jp) AppleWebKit/419.3 (KHTML, like "
         "Gecko) Safari/419.3",
         {{"IsMac", true, true},
          {"IsSafari", true, true},
          {"IsSafari1", true, false},
          {"IsSafari2", true, true}}},
        {"", {}},
        {nullptr, {}},
    };
    // Only names in this list are checked. A new version test needs an entry here as well as in
    // Named, or a yes for a foreign browser would go unnoticed.
    const char* const kAll[] = {"IsMSIE",  "IsMSIE5",   "IsMSIE55",  "IsMSIE6",   "IsMSIE7",
                                "IsMSIE8", "IsMSIE9",   "IsNS3",     "IsNS4",     "IsNS6",
                                "IsNS7",   "IsNS8",     "IsFF",      "IsFF15",    "IsFF2",
                                "IsFF3",   "IsFF35",    "IsFF36",    "IsFF4",     "IsFF5",
                                "IsSafari", "IsSafari1", "IsSafari2", "IsSafari3", "IsSafari4",
                                "IsSafari5", "IsMac"};
    for (const Case& c : cases) {
        for (const char* name : kAll) {
            // Starts as false for both flags; a matching entry of the case replaces it whole.
            Expect expect{name, false, false};
            for (const Expect& listed : c.expects) {
                if (std::string(listed.test) == name) expect = listed;
            }
            for (bool orLater : {true, false}) {
                // Set again ahead of each single check, so no answer can rest on a version that an
                // earlier name caused to be read.
                Agent(c.agent);
                bool want = orLater ? expect.orLater : expect.exactLine;
                EXPECT_EQ(Named(name)(orLater), want)
                    << (c.agent ? c.agent : "(unset)") << " " << name
                    << (orLater ? " or later" : " exactly");
            }
        }
    }
}

// Follows a version number through its states: 0 before a test has read it, -1 once a test has
// looked and found nothing, otherwise the version packed into one double. Here 3.6.13 becomes
// 3.6013, which still counts as the exact 3.6 line.
TEST_F(EnvTest, VersionsAreReadOncePerProcess) {
    Agent("Mozilla/5.0 (X11; rv:2.0) Gecko/20100101 Firefox/3.6.13");
    EXPECT_EQ(GetFirefoxVersion(), 0);
    EXPECT_TRUE(IsFF36(false));
    EXPECT_DOUBLE_EQ(GetFirefoxVersion(), 3.6013);
    // The Firefox test above does not fill in the MSIE version, which stays 0 until IsMSIE looks
    // for it.
    EXPECT_EQ(GetMSIEVersion(), 0);
    EXPECT_FALSE(IsMSIE());
    EXPECT_EQ(GetMSIEVersion(), -1);
    // A later change of the environment is not seen.
    setenv("HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Windows)", 1);
    EXPECT_FALSE(IsMSIE());
    EXPECT_TRUE(IsFF());
    // The letter after 85.7 is left out of the number. The agent is Safari, yet this version is
    // too low for IsSafari1 even with or-later.
    Agent("Mozilla/5.0 (X11) AppleWebKit/85.7u (KHTML) Safari/85.7");
    EXPECT_TRUE(IsSafari());
    EXPECT_DOUBLE_EQ(GetWebKitVersion(), 85.7);
    EXPECT_FALSE(IsSafari1(true));
    Agent("Mozilla/5.0 (X11; rv:2.0) Gecko Firefox/2.0.0.20+gtk");
    EXPECT_TRUE(IsFF2(false));
    EXPECT_DOUBLE_EQ(GetFirefoxVersion(), 2.00002);  // "2.0.0.20" reads "2.000020"
}

// PATH_TRANSLATED wins over DOCUMENT_ROOT: /var/www/html/info without its PATH_INFO ending /info
// leaves /var/www/html. A closing slash is dropped from either variable. Empty variables give no
// root, and neither does a PATH_INFO longer than PATH_TRANSLATED, as with /a/b/c/d against /x.
TEST_F(EnvTest, DocumentRootAndScriptDirectory) {
    struct Case {
        const char* pathInfo;
        const char* translated;
        const char* documentRoot;
        const char* expected;  // null: none
    } cases[] = {
        {"/info", "/var/www/html/info", "/srv/other", "/var/www/html"},
        {"", "/var/www/html/", nullptr, "/var/www/html"},
        {nullptr, nullptr, "/srv/www/", "/srv/www"},
        {nullptr, nullptr, "C:\\www\\", "C:\\www"},
        {"/info", "", "", nullptr},
        {"/a/b/c/d", "/x", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        Clear();
        // A null in the table leaves the variable unset, while an empty text sets it to nothing.
        if (c.pathInfo) setenv("PATH_INFO", c.pathInfo, 1);
        if (c.translated) setenv("PATH_TRANSLATED", c.translated, 1);
        if (c.documentRoot) setenv("DOCUMENT_ROOT", c.documentRoot, 1);
        HString root;
        EXPECT_EQ(GetDocumentRoot(root), c.expected != nullptr) << c.expected;
        if (c.expected) {
            EXPECT_STREQ(root.GetText(), c.expected);
        }
        // The name document_root gives the computed root and not the raw variable: the first case
        // sets DOCUMENT_ROOT to /srv/other and still expects /var/www/html. With no root the text
        // is empty, not null.
        HString text;
        EXPECT_EQ(GetEnvironmentText("document_root", text), c.expected != nullptr);
        EXPECT_STREQ(text.GetText(), c.expected ? c.expected : "");
    }

    // The directory runs up to and including the last slash. Since index.cgi has none, its result
    // is empty and the function returns false, while /index.cgi gives a single slash and true.
    const char* const scripts[][2] = {{"/cgi-bin/app/index.cgi", "/cgi-bin/app/"},
                                      {"index.cgi", ""},
                                      {"/index.cgi", "/"}};
    for (const auto& [script, directory] : scripts) {
        Clear();
        setenv("SCRIPT_NAME", script, 1);
        HString out;
        EXPECT_EQ(GetScriptDirectory(out), *directory != '\0');
        EXPECT_STREQ(out.GetText(), directory);
    }
}

TEST_F(EnvTest, EnvironmentTextsAndApache) {
    setenv("QORIN_TEST_VAR", "a=b", 1);
    setenv("SERVER_SOFTWARE", "Apache/2.4.57 (Debian)", 1);
    HString text;
    EXPECT_TRUE(GetEnvironmentText("QORIN_TEST_VAR", text));
    EXPECT_STREQ(text.GetText(), "a=b");
    EXPECT_FALSE(GetEnvironmentText("QORIN_NO_SUCH_VAR", text));
    // The name all yields the environment as NAME=value entries with a newline after each, the
    // last included. An equals sign inside a value, as in a=b, is kept.
    EXPECT_TRUE(GetEnvironmentText("all", text));
    EXPECT_NE(std::string(text.GetText()).find("QORIN_TEST_VAR=a=b\n"), std::string::npos);
    EXPECT_EQ(text.GetText()[text.GetLength() - 1], '\n');
    EXPECT_TRUE(IsApache());
    // Reset first so that the second answer cannot be a remembered one. The new text has apache
    // only at its end and in lower case, which does not count.
    ResetEnvironmentCache();
    setenv("SERVER_SOFTWARE", "nginx/1.22 apache", 1);
    EXPECT_FALSE(IsApache());
}

// Compares addresses for the yes and no answers, because HEnv hands out references to shared
// values for them. Names match regardless of case, as ismsie7 and http_referer show.
TEST_F(EnvTest, EnvObjectAnswersTestsAndTexts) {
    Agent("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
    setenv("QUERY_STRING", "a=<b>&c=\"d\"", 1);
    setenv("HTTP_REFERER", "http://x/?q=<script>", 1);
    setenv("QORIN_TEST_VAR", "<raw>", 1);
    ProgramDirectory() = "/opt/qorin/";
    RootDirectory() = "/srv/qorin/";
    HEnv env;
    // A true test is the shared integer 1; a false one the empty value.
    EXPECT_EQ(&env.GetValue("IsMSIE"), &HValue::True);
    EXPECT_EQ(&env.GetValue("ismsie7"), &HValue::True);
    EXPECT_EQ(&env.GetValue("IsMSIE8"), &HValue::Empty);
    EXPECT_EQ(&env.GetValue("IsFF"), &HValue::Empty);
    EXPECT_EQ(env.GetValue("IsFF").GetType(), HValue::TYPE_EMPTY);
    // The agent names Windows, so this yes does not come from the agent text.
    EXPECT_EQ(&env.GetValue("IsUnix"), &HValue::True);
    EXPECT_EQ(&env.GetValue("IsMac"), &HValue::Empty);
    // Request texts come back escaped for HTML: angle brackets and double quotes are replaced, the
    // ampersand stays as it is. QORIN_TEST_VAR and its entry in the All listing come back raw.
    EXPECT_STREQ(env.GetValue("QUERY_STRING").GetText(), "a=&lt;b&gt;&c=&quot;d&quot;");
    EXPECT_STREQ(env.GetValue("http_referer").GetText(), "http://x/?q=&lt;script&gt;");
    EXPECT_STREQ(env.GetValue("QORIN_TEST_VAR").GetText(), "<raw>");
    EXPECT_EQ(env.GetValue("QORIN_NO_SUCH_VAR").GetType(), HValue::TYPE_EMPTY);
    EXPECT_STREQ(env.GetValue("Dir").GetText(), "/opt/qorin/");
    EXPECT_STREQ(env.GetValue("UserDir").GetText(), "/srv/qorin/");
    EXPECT_NE(std::string(env.GetValue("All").GetText()).find("QORIN_TEST_VAR=<raw>\n"),
              std::string::npos);
    EXPECT_EQ(env.GetValue("DocumentRoot").GetType(), HValue::TYPE_EMPTY);
    // The same HEnv object is used after the wipe, which shows that it answers from the state at
    // the time of the call and not from its construction.
    Clear();
    setenv("DOCUMENT_ROOT", "/var/www/", 1);
    EXPECT_STREQ(env.GetValue("documentroot").GetText(), "/var/www");
    EXPECT_EQ(env.GetValue("Dir").GetType(), HValue::TYPE_EMPTY);
}

}  // namespace
