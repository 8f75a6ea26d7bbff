// A private message reaching its recipients' personal folders through real
// requests on the loopback web server: the writer's request sends, each
// recipient's own later request files it; the committed personal databases
// are read by the independent reader (Python's sqlite3 and struct). A search
// results page of the template engine is then looked at in headless
// chromium.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::MakeStore;
using web_test::Quote;

// The reader's lines of one personal database, "" when it has none.
std::string ReadPersonal(const std::string& root, int user) {
    const std::string path = root + "/vesk5/data/personal/" + std::to_string(user) + ".odbx";
    if (access(path.c_str(), F_OK) != 0) return "";
    std::string out;
    web_test::Run(
        "python3 " +
            Quote(web_test::SourceDir() + "/tests/QorinObject/MyFolder/personal_reader.py") + " " +
            Quote(path) + " 2>&1",
        &out);
    return out;
}

// Per object ID of class MyFolderElement: its "value" lines as name -> text.
std::vector<std::vector<std::pair<std::string, std::string>>> Elements(const std::string& dump) {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    std::istringstream lines(dump);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string oid;
        std::string cls;
        std::string kind;
        std::string name;
        words >> oid >> cls >> kind >> name;
        if (cls != "MyFolderElement" || kind != "value") continue;
        std::string value;
        std::getline(words, value);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (oid != current) {
            out.emplace_back();
            current = oid;
        }
        out.back().emplace_back(name, value);
    }
    return out;
}

std::string ValueOf(const std::vector<std::pair<std::string, std::string>>& element,
                    const std::string& name) {
    for (const auto& [key, value] : element) {
        if (key == name) return value;
    }
    return "";
}

class WebMessageDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_COMPONENT(
            web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
            "nginx, fcgiwrap, python3 and curl");
        site_ = std::make_unique<web_test::WebInstallation>("mixed");  // users 3 to 9
        ASSERT_TRUE(site_->Ready()) << site_->Error();
        MakeStore(site_->Root() + "/vesk5/data/message.odbx", "Message");
        MakeStore(site_->Root() + "/vesk5/data/cabinet.odbx", "Cabinet");
        site_->WritePage("Sent", "sent\n");
        site_->WritePage("Synced", "synced\n");
    }
    // user 5 sends the subject to users 7 and 9.
    void Send(const std::string& subject) {
        std::vector<web_test::Answer> answers =
            site_->Fetch({"CURL\t?page=Sent&ShowPost=1&TestSendMessage=1&TestLogin=5&To=7&To=9"
                          "\t--form-string\tSubject=" +
                          subject + "\t--form-string\tData=the body"});
        ASSERT_EQ(answers.size(), 1u) << site_->Error();
        ASSERT_EQ(answers[0].body.substr(0, 5), "sent\n") << answers[0].body;
    }
    void Sync(int user) {
        std::vector<web_test::Answer> answers =
            site_->Fetch({"GET ?page=Synced&TestSync=1&TestLogin=" + std::to_string(user)});
        ASSERT_EQ(answers.size(), 1u) << site_->Error();
        ASSERT_EQ(answers[0].body.substr(0, 7), "synced\n") << answers[0].body;
    }

    std::unique_ptr<web_test::WebInstallation> site_;
};

TEST_F(WebMessageDelivery, EachRecipientsOwnRequestFilesTheMessage) {
    Send("Lunch");
    EXPECT_TRUE(Elements(ReadPersonal(site_->Root(), 7)).empty());
    Sync(7);
    const std::string seven = ReadPersonal(site_->Root(), 7);
    auto elements = Elements(seven);
    ASSERT_EQ(elements.size(), 1u) << seven;
    EXPECT_EQ(ValueOf(elements[0], "ElementType"), "string 'Message'");
    EXPECT_EQ(ValueOf(elements[0], "Subject"), "string 'Lunch'");
    EXPECT_EQ(ValueOf(elements[0], "UID"), "int 5");
    EXPECT_EQ(ValueOf(elements[0], "EID").substr(0, 4), "int ");
    EXPECT_EQ(ValueOf(elements[0], "CTime").substr(0, 3), "ts ") << seven;
    const std::string read = ValueOf(elements[0], "Read");
    EXPECT_TRUE(read.empty() || read == "int 0") << "unread: " << read;
    // Filed in the Inbox: the cabinet's relation "Inbox" names the folder
    // whose "Elements" hold the element.
    EXPECT_NE(seven.find("relation Inbox"), std::string::npos) << seven;
    EXPECT_NE(seven.find("back Folder"), std::string::npos) << seven;

    EXPECT_TRUE(Elements(ReadPersonal(site_->Root(), 9)).empty())
        << "user 9 is untouched until his own request";
    Sync(9);
    auto nine = Elements(ReadPersonal(site_->Root(), 9));
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(ValueOf(nine[0], "EID"), ValueOf(elements[0], "EID"));
    EXPECT_EQ(ValueOf(nine[0], "CTime"), ValueOf(elements[0], "CTime"));

    // A second request of user 7 files nothing again.
    Sync(7);
    EXPECT_EQ(Elements(ReadPersonal(site_->Root(), 7)).size(), 1u);
}

// The recipient searches his folders on a page of the template engine; the
// subject's markup and entity are text in the browser.
TEST_F(WebMessageDelivery, SearchResultsShowSubjectsAsText) {
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    Send("<b>bold</b> &amp; plain");
    Send("nothing to find");
    site_->WritePage("Found",
                     "<ul>\n'for each $h in $MyFolderSearch\n"
                     "<li class=\"hit\">[$h.HitElement.Subject]</li>\n'next\n</ul>\n"
                     "<p id=\"size\">$MyFolderSearch.Size</p>\n");
    std::string dom;
    ASSERT_TRUE(
        web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                          " --cgi " + Quote(site_->Root() + "/qorin.cgi") +
                          " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                          Quote("?page=Found&TestSync=1&TestSearch=1&TestLogin=7&S_MS=1&Item=SB"
                                "&S_SearchText=bold") +
                          " 2>&1",
                      &dom))
        << dom;
    // Markup is text; an entity in stored text reaches the browser as it is
    // (the engine escapes "<", ">" and the double quote, never "&"), so the
    // browser shows "&".
    EXPECT_NE(dom.find("<li class=\"hit\">[&lt;b&gt;bold&lt;/b&gt; &amp; plain]</li>"),
              std::string::npos)
        << dom;
    EXPECT_EQ(dom.find("<b>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<p id=\"size\">1</p>"), std::string::npos) << dom;
}

}  // namespace
