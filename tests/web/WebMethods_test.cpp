// Request methods through the loopback web server: only GET and POST (and
// HEAD, served as GET without a body) take the web road. Every other method
// is answered with 405 and the methods that are served, runs no page, reads
// no body and stores nothing, also with a logged-in user's session cookie.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "web/WebTestSupport.h"

namespace {

// Every file under the directory with its size, modification time and
// bytes: a change of any of them is a change of what is stored.
std::map<std::string, std::string> Snapshot(const std::string& directory) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            state += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        files[path] = state;
    }
    return files;
}

TEST(WebMethods, OnlyGetAndPostTakeTheWebRoad) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    // Each page marks the body when it runs; the default page as well.
    site.WritePage("QorinIndex", "index ran [$System.Login.Account]\n");
    site.WritePage("Show", "show ran [$System.Login.Account]\n");
    const std::string upload = site.Root() + "/upload.bin";
    std::ofstream(upload, std::ios::binary) << std::string(100000, 'u');

    std::vector<web_test::Answer> answers = site.Fetch(
        {"CURL\t?page=Show\t--data-raw\t_System=Login&_Login=1&_Account=user3&Password="});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    ASSERT_EQ(answers[0].body.substr(0, 15), "show ran [user3") << answers[0].body;
    const std::string cookie = web_test::SessionCookie(answers[0]);
    ASSERT_FALSE(cookie.empty());

    const std::string vesk5 = site.Root() + "/vesk5";
    const std::map<std::string, std::string> before = Snapshot(vesk5);
    const std::string head = "\t-H\tCookie: " + cookie;
    const std::vector<std::string> methods = {"PUT", "DELETE", "OPTIONS", "PATCH", "PROPFIND"};
    std::vector<std::string> targets;
    for (const std::string& method : methods) {
        targets.push_back("CURL\t?page=Show\t-X\t" + method + head);
        // A body, form or multipart, is never read either.
        targets.push_back("CURL\t?page=Show&_System=Logout\t-X\t" + method + head +
                          "\t--data-raw\t_System=Logout");
        targets.push_back("CURL\t?page=Show\t-X\t" + method + head + "\t-F\tdoc=@" + upload);
    }
    answers = site.Fetch(targets);
    ASSERT_EQ(answers.size(), targets.size()) << site.Error();
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(answers[i].status, 405);
        EXPECT_EQ(answers[i].Header("Allow"), "GET, HEAD, POST");
        EXPECT_EQ(answers[i].body.find("ran"), std::string::npos) << answers[i].body;
        EXPECT_EQ(answers[i].Header("Set-Cookie"), "");
    }
    EXPECT_EQ(Snapshot(vesk5), before);

    // GET, POST and HEAD are served, the session still holds the login.
    answers = site.Fetch({"CURL\t?page=Show" + head,
                          "CURL\t?page=Show&ShowPost=1" + head + "\t-F\tdoc=@" + upload,
                          "CURL\t?page=Show" + head + "\t-I"});
    ASSERT_EQ(answers.size(), 3u) << site.Error();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i].status, 200);
        EXPECT_EQ(answers[i].body.substr(0, 15), "show ran [user3") << answers[i].body;
    }
    // HEAD: the header only (curl writes it where the body would go).
    EXPECT_EQ(answers[2].status, 200);
    EXPECT_EQ(answers[2].body.find("ran"), std::string::npos) << answers[2].body;
}

}  // namespace
