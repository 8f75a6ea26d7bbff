// A day of a calendar rendered by a page template on the hour grid, and the
// page read back by headless chromium: the rows show the wrappers' times,
// titles and spans, and a title holding markup shows as text.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "QorinObject/Schedule/HCalendarEvent.h"
#include "QorinObject/Schedule/HCalendarMap.h"
#include "TestComponents.h"
#include "VESKTools/HFile.h"
#include "odb/HMemoryDatabase.h"
#include "script/HScript.h"
#include "script/HScriptVariables.h"
#include "script/ScriptTestSupport.h"

namespace {

// Feeds one calendar event through the template interpreter and then through a real browser. SetUp
// makes a fresh in-memory database with a calendar under its root; the test files an event there,
// sets the hours on the calendar's collection and registers the calendar as the script variable
// the template loops over. Render passes the template through a file in m_dir and returns the page
// text, and that same text goes to chromium, so both checks judge one rendering.
class CalendarPageTest : public PageOutputFixture {
protected:
    void SetUp() override {
        PageOutputFixture::SetUp();
        m_path = "mem:calendar_page";
        // Stores() is static and keyed by path, so a store left under this name would otherwise
        // still be there when Create runs.
        HMemoryDatabase::Stores().erase(m_path);
        ASSERT_EQ(m_db.Create(m_path.c_str(), HDatabase::kReadWrite), 1);
        m_cal = static_cast<HCalendarMap*>(m_db.CreateObject("CalendarMap"));
        ASSERT_EQ(m_db.GetRoot()->SetObject("Calendar", m_cal), 1);
    }
    void TearDown() override {
        // Close comes before the erase, so the database is not left open over a store that is
        // gone.
        m_db.Close();
        HMemoryDatabase::Stores().erase(m_path);
        PageOutputFixture::TearDown();
    }

    // Runs the template text; the page output.
    std::string Render(const std::string& text) {
        const std::string path = m_dir.Write("day.html", text);
        HStdioFile file;
        EXPECT_TRUE(file.Open(path.c_str(), HFile::ModeRead | HFile::TypeText));
        HScript::Instance().Load(&file);
        file.Close();
        HScript::Instance().Run();
        return Output();
    }

    std::string m_path;
    HMemoryDatabase m_db;
    HCalendarMap* m_cal = nullptr;
};

// The day 10 March 2013 on the grid 9:00-12:00 in 30-minute steps, one
// event 10:10-10:50 whose title holds markup.
const char kTemplate[] =
    "<html><head><title>day</title><script>\n"
    "addEventListener('DOMContentLoaded', () => {\n"
    "  const rows = [];\n"
    "  for (const tr of document.querySelectorAll('#day tr'))\n"
    "    rows.push(Array.from(tr.cells, td => td.textContent).join('/'));\n"
    "  document.title = document.getElementsByTagName('b').length + '|' + rows.join(';');\n"
    "});\n"
    "</script></head><body><table id=\"day\">\n"
    "'$d = da.2013.3.10\n"
    "'for each $w in $cal.$d\n"
    "<tr><td>$w.Time</td><td>$w.Title</td><td>$w.Span</td></tr>\n"
    "'next\n"
    "</table></body></html>\n";

TEST_F(CalendarPageTest, DayGridRenderedAndShownByChromium) {
    auto* event = static_cast<HCalendarEvent*>(m_db.CreateObject("CalendarEvent"));
    event->Attach();
    event->SetString("Detail", "<b>plan</b>");
    const HDate day(2013, 3, 10);
    m_cal->AddSpotItem({day, HTime(10, 10, 0)}, {day, HTime(10, 50, 0)}, event);
    HCalendarCollection& list = m_cal->GetCollection();
    // The hours are set on the collection that the map's day look-up fills, so they must be in
    // place before Render.
    list.SetValue("SetHour", HValue(9));
    list.SetValue("EndHour", HValue(12));
    SetVariableObject("cal", m_cal);

    const std::string page = Render(kTemplate);
    // Six half-hour rows from 9:00. The event from 10:10 to 10:50 touches the 10:00 and 10:30
    // rows, so its span is 2 and the row after it has 0. The free hours before and after it are
    // spans of 2 as well.
    EXPECT_NE(page.find("<tr><td></td><td></td><td>2</td></tr>\n"
                        "<tr><td></td><td></td><td>0</td></tr>\n"
                        "<tr><td>10:10</td><td>&lt;b&gt;plan&lt;/b&gt;</td><td>2</td></tr>\n"
                        "<tr><td></td><td></td><td>0</td></tr>\n"
                        "<tr><td></td><td></td><td>2</td></tr>\n"
                        "<tr><td></td><td></td><td>0</td></tr>\n"),
              std::string::npos)
        << page;

    REQUIRE_COMPONENT(test_components::HaveChromium(), "chromium");
    const std::string file = m_dir.Write("page.html", page);
    std::string text;
    ASSERT_TRUE(test_components::ChromiumDom(file, m_dir.path(), &text)) << "chromium did not finish";
    // The leading 0 counts the b elements, so the title was not parsed as markup. Each row follows
    // as time/title/span, which makes a free row "//2".
    EXPECT_NE(text.find("<title>0|//2;//0;10:10/&lt;b&gt;plan&lt;/b&gt;/2;//0;//2;//0</title>"),
              std::string::npos)
        << text;
}

}  // namespace
