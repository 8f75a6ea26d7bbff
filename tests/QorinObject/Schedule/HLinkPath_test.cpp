#include "QorinObject/Schedule/HLinkPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QorinObject/Schedule/ScheduleTestSupport.h"
#include "TestComponents.h"

namespace {

// A page root "<tmp>/site" with pages/a.html, top.css, pages/dir/ (a
// directory) and, beside the root, secret.txt that no answer may reach.
class LinkPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qorin_link_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_tmp = name;
        m_root = m_tmp + "/site";
        std::filesystem::create_directories(m_root + "/pages/dir");
        std::ofstream(m_root + "/pages/a.html") << "a";
        std::ofstream(m_root + "/top.css") << "t";
        std::ofstream(m_tmp + "/secret.txt") << "s";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_tmp, ec);
    }
    std::string Resolve(const char* root, const char* base, const char* link,
                        const char* fallback) {
        return ResolveLinkPath(root, base, link, fallback).GetText();
    }

    std::string m_tmp;
    std::string m_root;
};

TEST_F(LinkPathTest, LinksResolveToExistingFilesOrTheFallback) {
    const std::string slashRoot = m_root + "/";
    const char* root = m_root.c_str();
    struct Case {
        const char* root;
        const char* base;
        const char* link;
        const char* fallback;
        const char* answer;
    } cases[] = {
        // URLs, whatever the case of the scheme, before any other test.
        {root, "pages", "HTTP://x/a", "f", "HTTP://x/a"},
        {root, "pages", "https://x/a", "f", "https://x/a"},
        {nullptr, "", "Https://x", nullptr, "Https://x"},
        // No root or no base.
        {nullptr, "pages", "a.html", "f.html", ""},
        {root, nullptr, "a.html", "f.html", ""},
        {root, "", "a.html", "f.html", ""},
        // A relative link: the base, one slash, the link; else the fallback.
        {root, "pages", "a.html", "f.html", "pages/a.html"},
        {root, "pages/", "a.html", "f.html", "pages/a.html"},
        {slashRoot.c_str(), "/pages", "a.html", nullptr, "/pages/a.html"},
        {root, "/pages", "a.html", nullptr, "/pages/a.html"},
        {root, "pages", "b.html", "f.html", "pages/f.html"},
        {root, "pages", "b.html", nullptr, ""},
        {root, "pages", "b.html", "", ""},
        {root, "pages", nullptr, "f.html", "pages/f.html"},
        {root, "pages", "", nullptr, ""},
        // A link from the root; the root's own slash is not doubled.
        {root, "pages", "/top.css", "f.css", "/top.css"},
        {slashRoot.c_str(), "pages", "/top.css", "f.css", "/top.css"},
        {slashRoot.c_str(), "pages", "/pages/a.html", nullptr, "/pages/a.html"},
        {root, "pages", "/missing.css", "f.css", "pages/f.css"},
        // A directory counts as missing.
        {root, "pages", "dir", "f.html", "pages/f.html"},
        {root, "pages", "/pages/dir", nullptr, ""},
        // Refused: paths out of the tree, backslashes, file: links, and an
        // empty root (a link from it would be any path of the machine).
        {root, "pages", "../../secret.txt", "f.html", ""},
        {root, "pages", "/../secret.txt", "f.html", ""},
        {root, "pages", "sub/..", "f.html", ""},
        {root, "..", "secret.txt", "f.html", ""},
        {root, "pages/../..", "secret.txt", nullptr, ""},
        {root, "pages", "b.html", "../../secret.txt", ""},
        {root, "pages", "..\\..\\secret.txt", "f.html", ""},
        {root, "pages", "FILE:///etc/passwd", "f.html", ""},
        {root, "pages", "file:a.html", nullptr, ""},
        {"", "pages", "/etc/passwd", nullptr, ""},
        // Dots that are not a segment of their own are ordinary names.
        {root, "pages", "a..html", "f.html", "pages/f.html"},
        {root, "pages", "...", "f.html", "pages/f.html"},
    };
    std::vector<std::string> answers;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base ? c.base : "(null)") + " " + (c.link ? c.link : "(null)"));
        answers.push_back(Resolve(c.root, c.base, c.link, c.fallback));
        EXPECT_EQ(answers.back(), c.answer);
    }

    // Python's posixpath.normpath confirms that every path answered stays
    // below the root.
    if (!test_components::HavePython("posixpath")) return;
    const std::string list = m_tmp + "/answers.txt";
    {
        std::ofstream out(list);
        for (const std::string& a : answers) {
            if (!a.empty() && a.rfind("http", 0) != 0 && a.rfind("HTTP", 0) != 0 &&
                a.rfind("Http", 0) != 0) {
                out << a << "\n";
            }
        }
    }
    const std::string script =
        "import posixpath,sys\n"
        "root=posixpath.normpath(sys.argv[1])\n"
        "bad=[l for l in open(sys.argv[2]).read().splitlines()\n"
        "     if not posixpath.normpath(root+'/'+l).startswith(root+'/')]\n"
        "print('escapes:'+','.join(bad) if bad else 'ok')\n";
    std::ofstream(m_tmp + "/check.py") << script;
    EXPECT_EQ(RunCommand("python3 " + m_tmp + "/check.py " + m_root + " " + list), "ok");
}

}  // namespace
