// The date and time selects of the form writers, answered with the options a
// browser would send, compose back into the same date-time.

#include <gtest/gtest.h>

#include <string>

#include "ScriptTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "script/HScriptNames.h"
#include "server/FormParse.h"
#include "server/HFormWriters.h"
#include "server/HOutputBuffer.h"
#include "server/HServerContext.h"

namespace {

class FormSelectsRoundTrip : public ScriptFixture {};

TEST_F(FormSelectsRoundTrip, ChosenOptionsComposeTheWrittenDateTime) {
    REQUIRE_COMPONENT(test_components::PythonHas("html.parser"), "python3");
    const HDateTime written(2012, 2, 29, 23, 40, 5);
    SetOutputBuffering(1, 65536);
    ClearOutputBuffer();
    WriteDateSelects("d", written.date, 0, 2000, 2020, "");
    WriteTimeSelects("d", 23, 40, 5, 0, 1, 5, "", 1);
    HString html;
    GetOutputContents(html);
    ClearOutputBuffer();
    SetOutputBuffering(0, 65536);

    bool ok = false;
    const std::string lines =
        formparse::ParseSelects(std::string(html.GetText(), html.GetLength()), &ok);
    ASSERT_TRUE(ok);
    // Every selected option becomes a request argument, as a browser sends
    // the form.
    int sent = 0;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        if (end == std::string::npos) end = lines.size();
        const std::string line = lines.substr(start, end - start);
        start = end + 1;
        const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        if (c == std::string::npos || line.substr(b + 1, c - b - 1) != "1") continue;
        HProperty* argument = GetCGIArgs().Add(line.substr(0, a).c_str());
        argument->value.SetText(line.substr(a + 1, b - a - 1).c_str());
        ++sent;
    }
    ASSERT_EQ(sent, 6) << lines;
    const HValue* composed = ComposeFormValue("d");
    ASSERT_NE(composed, nullptr);
    ASSERT_EQ(composed->GetType(), HValue::TYPE_DATETIME);
    EXPECT_EQ(composed->GetDateTime(), written);
}

}  // namespace
