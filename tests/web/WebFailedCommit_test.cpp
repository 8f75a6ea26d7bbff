// A request whose commit the system refuses (the test program lowers its
// file-size limit before the commit, as a full disk would refuse the
// writes): the page road answers with the error page and the code 403, the
// command-line road prints "Error : 403", and the stores keep what they held
// before the run (read back by Python's sqlite3).

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "odb/HPersist.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::MakeStore;
using web_test::Quote;

// PRAGMA integrity_check's answer and the row count of every store.
std::string Stores(const std::string& data) {
    std::string out;
    web_test::Run("python3 -c \"import sqlite3,sys\n"
                  "for p in sys.argv[1:]:\n"
                  "    d = sqlite3.connect(p)\n"
                  "    print(d.execute('PRAGMA integrity_check').fetchone()[0],"
                  " d.execute('SELECT count(*) FROM vesk_main').fetchone()[0])\" " +
                      Quote(data + "/message.odbx") + " " + Quote(data + "/cabinet.odbx") + " " +
                      Quote(data + "/personal/3.odbx") + " 2>&1",
                  &out);
    return out;
}

class WebFailedCommit : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                          "nginx, fcgiwrap, python3 and curl");
        m_site = std::make_unique<web_test::WebInstallation>("mixed");  // users 3 to 9
        ASSERT_TRUE(m_site->Ready()) << m_site->Error();
        m_data = m_site->Root() + "/vesk5/data";
        MakeStore(m_data + "/message.odbx", "Message");
        MakeStore(m_data + "/cabinet.odbx", "Cabinet");
        m_site->WritePage("Sent", "sent\n");
        m_site->WritePage("Error", "the request failed\n");
        // A message sent before, so that the sender's personal file exists.
        std::vector<web_test::Answer> answers = m_site->Fetch(
            {"CURL\t?page=Sent&ShowPost=1&TestSendMessage=1&TestLogin=3&To=5\t-F\tSubject=first"});
        ASSERT_EQ(answers.size(), 1u) << m_site->Error();
        ASSERT_EQ(answers[0].body.substr(0, 5), "sent\n") << answers[0].body;
        m_before = Stores(m_data);
        ASSERT_EQ(m_before.rfind("ok ", 0), 0u) << m_before;
        m_note = m_site->Root() + "/note.txt";
        std::ofstream(m_note, std::ios::binary) << std::string(40000, 'n');
    }

    std::unique_ptr<web_test::WebInstallation> m_site;
    std::string m_data;
    std::string m_before;
    std::string m_note;
};

TEST_F(WebFailedCommit, ThePageShowsTheErrorPage) {
    std::vector<web_test::Answer> answers = m_site->Fetch(
        {"CURL\t?page=Sent&TestSendMessage=1&TestLogin=3&To=5&TestFileSizeLimit=1"
         "\t-F\tSubject=Large\t-F\tData=<" + m_note});
    ASSERT_EQ(answers.size(), 1u) << m_site->Error();
    EXPECT_EQ(answers[0].Header("X-Brenla-Error"), "403") << answers[0].body;
    EXPECT_NE(answers[0].body.find("the request failed"), std::string::npos) << answers[0].body;
    EXPECT_EQ(answers[0].body.find("sent"), std::string::npos) << answers[0].body;
    EXPECT_EQ(Stores(m_data), m_before);
}

TEST_F(WebFailedCommit, TheCommandLinePrintsTheError) {
    std::string out;
    web_test::Run("cd " + Quote(m_site->Root()) +
                      " && env -u REQUEST_METHOD ASAN_OPTIONS=detect_leaks=0 ./qorin.cgi "
                      "TestSendMessage=1 TestLogin=3 To=5 TestFileSizeLimit=1 Subject=Large "
                      "Data=$(cat " + Quote(m_note) + ") 2>&1",
                  &out);
    EXPECT_NE(out.find("Error : 403\n"), std::string::npos) << out;
    EXPECT_EQ(Stores(m_data), m_before);
}

}  // namespace
