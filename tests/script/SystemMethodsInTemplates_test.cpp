// The System methods that reach template values, run from real templates:
// "SetParameter" changes a sub's local in place and the globals otherwise,
// "GetParameter" and "GetParameterType" resolve names as templates do,
// hidden names stay out of reach, "HideCopyright" marks the footer, and the
// objects of "CreateRegex" and "Sanitize" answer their methods.

#include <gtest/gtest.h>

#include <string>

#include "VESKTools/HFile.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HServerException.h"
#include "script/HScript.h"
#include "script/ScriptTestSupport.h"  // IWYU pragma: keep
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

class TemplateSystem : public HSystem {
public:
    HDatabase* GetTransactionDatabase(HDatabase*) override { return nullptr; }
    const char* GetSessionCookieName() override { return "TESTSESSION"; }
};

class SystemMethodsInTemplates : public PageOutputFixture {
protected:
    // Runs one template and returns what it wrote, followed by "!" and the code if loading or
    // running raised an HToolsException. Output() starts a new capture file each time, so a second
    // Run in the same test sees only its own text.
    std::string Run(const std::string& text) {
        std::string path = m_dir.Write("run" + std::to_string(++m_runs) + ".html", text);
        HStdioFile file;
        EXPECT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
        std::string suffix;
        try {
            HScript::Instance().Load(&file);
            file.Close();
            HScript::Instance().Run();
        } catch (const HToolsException& e) {
            suffix = "!" + std::to_string(e.GetCode());
        }
        // Text written before the error is kept in front of the suffix, which lets a test check
        // how far the template got.
        return Output() + suffix;
    }

    // Gives a global argument as type number, colon, text, for example "3:hidden", so a change of
    // type shows up as well as a change of value.
    std::string ArgText(const char* name) {
        HProperty* item = GetCGIArgs().Find(name, nullptr);
        return item == nullptr ? "<none>"
                               : std::to_string(item->value.GetType()) + ":" + item->value.GetText();
    }

    TemplateSystem m_system;
    int m_runs = 0;
};

TEST_F(SystemMethodsInTemplates, ParametersGoThroughTheTemplateEngine) {
    GetCGIArgs().Add("empty")->value.SetCString("");
    GetCGIArgs().Add("_Secret")->value.SetCString("hidden");
    // The sub's SetParameter turns its local from 1 into 5 and must leave no global "loc" behind.
    // "when" is no local, so it becomes a global. Reading _Secret gives an empty text and writing
    // it has no effect, without an error in either case.
    EXPECT_EQ(Run("'sub s\n"
                  "'var $loc = 1\n"
                  "'$System.SetParameter loc 5\n"
                  "[$loc]\n"
                  "'endsub\n"
                  "'call s\n"
                  "'$System.SetParameter when da.2024.1.2 timestamp\n"
                  "'$t = $System.GetParameterType when\n"
                  "'$d = $System.GetParameter when date\n"
                  "'$e = $System.GetParameterType empty\n"
                  "'$h = $System.GetParameter _Secret\n"
                  "'$System.SetParameter _Secret changed\n"
                  "[$t][$d][$e][$h]\n"),
              "[5]\n[timestamp][da.2024.1.2][][]\n");
    EXPECT_EQ(ArgText("loc"), "<none>");
    // The date was stored as a timestamp: 1704121200 is 15:00 UTC on 1 January 2024, which is
    // midnight of 2 January at UTC+9. The expected text therefore depends on that time zone.
    EXPECT_EQ(ArgText("when"), "4:ts.1704121200");
    EXPECT_EQ(ArgText("_Secret"), "3:hidden");
}

TEST_F(SystemMethodsInTemplates, HideCopyrightMarksTheFooter) {
    EXPECT_FALSE(HScript::Instance().IsFooterWritten());
    // The statement line itself adds nothing to the output, not even its line break.
    EXPECT_EQ(Run("'$System.HideCopyright\nbody\n"), "body\n");
    EXPECT_TRUE(HScript::Instance().IsFooterWritten());
}

TEST_F(SystemMethodsInTemplates, ThrowErrorRaisesTheCode) {
    // "after" is missing because the error ends the run; 2001 comes back through the suffix Run
    // adds.
    EXPECT_EQ(Run("before\n'$System.ThrowError 2001\nafter\n"), "before\n!2001");
}

TEST_F(SystemMethodsInTemplates, RegexAndSanitizeObjectsFromATemplate) {
    GetCGIArgs().Add("q")->value.SetCString("<b>");
    // Match returns the first run of b in abbcbbb, which is bb and not the longer bbb. Replace
    // puts one x in place of the whole run, so abbc becomes axc.
    EXPECT_EQ(Run("'sub s\n"
                  "'var set $re = $System.CreateRegex\n"
                  "'var $ok = $re.Compile b+\n"
                  "'var $m = $re.Match abbcbbb\n"
                  "'var $r = $re.Replace abbc x\n"
                  "[$ok][$m][$r]\n"
                  "'endsub\n"
                  "'call s\n"
                  "'$System.Sanitize.EscapeParameters q\n"),
              "[1][bb][axc]\n");
    // EscapeParameters rewrites the argument in place and leaves its type number at 3.
    EXPECT_EQ(ArgText("q"), "3:&lt;b&gt;");
}

}  // namespace
