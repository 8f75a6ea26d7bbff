// Multipart uploads sent by curl -F through the loopback web server: typed
// fields, a password kept as text, two fields of one name, and the upload's
// file name after its last path separator with blanks as "_"; and no upload
// outliving its request, whatever the page did with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::MakeStore;

// The regular files under a directory, however deep.
std::vector<std::string> FilesUnder(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) files.push_back(it->path().string());
    }
    return files;
}

TEST(WebUpload, CurlFormThroughTheWebServer) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site;
    ASSERT_TRUE(site.Ready()) << site.Error();
    site.WritePage("Up",
                   "[$count.number][$Password][$when.Year/$when.Month00]\n"
                   "'for each $t in $tag\n<$t>\n'next\n"
                   "[$doc][$blank]\n");
    const std::string upload = site.Root() + "/upload source.txt";
    std::ofstream(upload, std::ios::binary) << "file\r\nbody\r\n";
    const std::string target = std::string("CURL\t?page=Up&ShowPost=1") + "\t-F\tcount=1234" +
                               "\t-F\tPassword=007" + "\t-F\twhen=da.2011.4.1" + "\t-F\ttag=one" +
                               "\t-F\ttag=two" + "\t-F\tblank=" +
                               "\t-F\tdoc=@" + upload + ";filename=C:\\Docs\\my file.txt";
    std::vector<web_test::Answer> answers = site.Fetch({target});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].status, 200) << answers[0].Header("Location");
    EXPECT_EQ(answers[0].body.substr(0, answers[0].body.find("<p>")),
              "[1,234][007][2011/04]\n<one>\n<two>\n[my_file.txt][]\n");
}

// Every upload that no module took is gone with its request: without a
// login, with a login in the same request and by the session cookie, when
// the page fails or is missing; the uploads that a module takes (a
// message's attachments) are kept, moved into the cabinet.
TEST(WebUpload, NoUploadOutlivesItsRequest) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string data = site.Root() + "/vesk5/data";
    MakeStore(data + "/message.odbx", "Message");
    MakeStore(data + "/cabinet.odbx", "Cabinet");
    site.WritePage("Up", "up [$System.Login.Account]\n");
    site.WritePage("Fail", "'$x = $System.ThrowError 2001\n");
    site.WritePage("Sent", "sent\n");
    const std::string upload = site.Root() + "/upload.bin";
    std::ofstream(upload, std::ios::binary) << std::string(300000, 'u') << "\r\nend\r\n";
    const std::string tmp = site.Root() + "/vesk5/tmp";
    const std::string file = "\t-F\tdoc=@" + upload + "\t-F\tmore=@" + upload;

    std::vector<web_test::Answer> answers = site.Fetch(
        {"CURL\t?page=Up&ShowPost=1" + file,
         "CURL\t?page=Fail" + file,
         "CURL\t?page=NoSuchPage" + file,
         "CURL\t?page=Up&ShowPost=1\t-F\t_System=Login\t-F\t_Login=1\t-F\t_Account=user3"
         "\t-F\tPassword=" + file});
    ASSERT_EQ(answers.size(), 4u) << site.Error();
    EXPECT_EQ(answers[0].body.substr(0, 6), "up []\n") << answers[0].body;
    EXPECT_EQ(answers[1].Header("X-Brenla-Error"), "2001");
    EXPECT_EQ(answers[2].Header("X-Brenla-Error"), "302");
    EXPECT_EQ(answers[3].body.substr(0, 11), "up [user3]\n") << answers[3].body;
    EXPECT_EQ(FilesUnder(tmp), std::vector<std::string>());

    // The login's session carries the next upload.
    const std::string cookie = web_test::SessionCookie(answers[3]);
    ASSERT_FALSE(cookie.empty());
    answers = site.Fetch({"CURL\t?page=Up&ShowPost=1\t-H\tCookie: " + cookie + file});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].body.substr(0, 11), "up [user3]\n") << answers[0].body;
    EXPECT_EQ(FilesUnder(tmp), std::vector<std::string>());

    // A module keeps the uploads it takes (a message attaches every one):
    // moved into the cabinet whole before the request ends.
    answers = site.Fetch({"CURL\t?page=Sent&ShowPost=1&TestSendMessage=1&TestLogin=3&To=5"
                          "\t-F\tSubject=Kept" + file});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].body.substr(0, 5), "sent\n") << answers[0].body;
    EXPECT_EQ(FilesUnder(tmp), std::vector<std::string>());
    const std::vector<std::string> kept = FilesUnder(site.Root() + "/vesk5/file/Cabinet");
    ASSERT_EQ(kept.size(), 2u);
    for (const std::string& path : kept) {
        EXPECT_EQ(std::filesystem::file_size(path), std::filesystem::file_size(upload)) << path;
    }
}

}  // namespace
