// Pages run by the server: the request pipeline opens the template, the page
// script loads and runs it, and the server's footer goes before the first
// top-level text that closes the body, else after the last item.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "script/HScript.h"
#include "script/HScriptContext.h"
#include "server/ServerTestSupport.h"

namespace {

class CompiledServer : public TestServer {
public:
    explicit CompiledServer(bool compiled) { m_compiledPages = compiled ? 1 : 0; }
};

class PageRunTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        HScriptContext::Instance().Reset();  // registers the page run again
        HScript::Instance().Reset();
    }
    void TearDown() override {
        HScript::Instance().Reset();
        HScriptContext::Instance().Reset();
        ServerFixture::TearDown();
    }

    // The body of the answer to a GET of the page with that template, as
    // the first page of a new process (resetFooter) or a later one; with
    // compiled, the server's compiled-pages switch is on.
    std::string Get(const std::string& page, const std::string& query = "",
                    bool resetFooter = true, bool compiled = false, bool write = true) {
        if (resetFooter) HScript::Instance().Reset();
        const size_t before = Output().size();
        std::string dir = root_ + "page";
        std::string command = "mkdir -p '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        if (write) {
            FILE* f = std::fopen((dir + "/P.html").c_str(), "wb");
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
        setenv("REQUEST_METHOD", "GET", 1);
        std::string q = "page=P" + (query.empty() ? "" : "&" + query);
        setenv("QUERY_STRING", q.c_str(), 1);
        CompiledServer server(compiled);
        Run(server);
        std::string out = Output().substr(before);
        size_t body = out.find("\n\n");
        return body == std::string::npos ? out : out.substr(body + 2);
    }
};

const char kFooter[] =
    "<p><font size=\"-2\">Brenla Tamvik request framework. "
    "Copyright (C) Brenla. All rights reserved.</font></p>\n";

TEST_F(PageRunTest, FooterPlacement) {
    const std::string footer = kFooter;
    EXPECT_EQ(Get("a\nb\n"), "a\nb\n" + footer);
    EXPECT_EQ(Get("<html>\n</body></html>\nafter\n"), "<html>\n" + footer + "</body></html>\nafter\n");
    // A closing tag inside a flow does not count: the footer comes last.
    EXPECT_EQ(Get("'if 1\n</body>\n'endif\nend\n"), "</body>\nend\n" + footer);
    // "exit" at page level ends the page; the footer still follows.
    EXPECT_EQ(Get("x\n'exit\ny\n"), "x\n" + footer);
}

TEST_F(PageRunTest, FooterFlagIsNeverCleared) {
    HScript::Instance().SetFooterWritten();
    EXPECT_EQ(Get("a\n</body>\n", "", false), "a\n</body>\n");
    HScript::Instance().Reset();
    EXPECT_EQ(Get("a\n", "", false), "a\n" + std::string(kFooter));
    // A second page of the same process (an error page) gets no second one.
    EXPECT_EQ(Get("b\n", "", false), "b\n");
}

TEST_F(PageRunTest, RequestFieldsAreGlobals) {
    EXPECT_EQ(Get("[$a][$a.x]\n'for each $v in $m\n($v)\n'next\n", "a=1&m=x&m=y&m=z"),
              "[1][]\n(x)\n(y)\n(z)\n" + std::string(kFooter));
}

// With the switch on, the first request runs the text and compiles the page
// after the commit; the next runs the compiled file with the same bytes,
// footer placement included, and leaves the file alone.
TEST_F(PageRunTest, CompiledPagesRunLikeTheirText) {
    const std::string footer = kFooter;
    const char* pages[] = {"a\nb\n", "<html>\n</BODY></html>\nafter\n", "x\n</bOdY>\ny\n",
                           "'if 1\n</body>\n'endif\nend\n", "x\n'exit\ny\n"};
    const std::string binary = root_ + "binary/P.vesks";
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        std::remove(binary.c_str());
        const std::string text = Get(page, "", true, true);
        struct stat st {};
        ASSERT_EQ(::stat(binary.c_str(), &st), 0);
        struct timeval old[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(::utimes(binary.c_str(), old), 0);
        EXPECT_EQ(Get(page, "", true, true, false), text);
        ASSERT_EQ(::stat(binary.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1);  // ran compiled: not written again
    }
    std::remove(binary.c_str());
    EXPECT_EQ(Get("<html>\n</BODY></html>\n", "", true, true), "<html>\n" + footer + "</BODY></html>\n");
    // Without the switch nothing is written.
    std::remove(binary.c_str());
    Get("a\n");
    EXPECT_NE(::access(binary.c_str(), F_OK), 0);
}

}  // namespace
