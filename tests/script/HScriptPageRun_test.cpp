// Pages run by the server: the request pipeline opens the template, the page
// script loads and runs it, and the server's footer goes before the first
// top-level text that closes the body, else after the last item.

#include <gtest/gtest.h>

#include <string>

#include "script/HScript.h"
#include "script/HScriptContext.h"
#include "server/ServerTestSupport.h"

namespace {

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
    // the first page of a new process (resetFooter) or a later one.
    std::string Get(const std::string& page, const std::string& query = "",
                    bool resetFooter = true) {
        if (resetFooter) HScript::Instance().Reset();
        const size_t before = Output().size();
        std::string dir = root_ + "page";
        std::string command = "mkdir -p '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        FILE* f = std::fopen((dir + "/P.html").c_str(), "wb");
        std::fwrite(page.data(), 1, page.size(), f);
        std::fclose(f);
        setenv("REQUEST_METHOD", "GET", 1);
        std::string q = "page=P" + (query.empty() ? "" : "&" + query);
        setenv("QUERY_STRING", q.c_str(), 1);
        TestServer server;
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

}  // namespace
