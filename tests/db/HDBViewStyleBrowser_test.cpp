// The inline styles of a list view's cells in headless chromium: 20 records
// of a view with two columns, their "Cell"/"Font"/"Style" formats and two
// conditional formats written as inline styles, loaded from a file; a
// script in the page writes each cell's computed colour and weight into
// the DOM. Matching rows carry the rule's colour and weight, the others
// the column's format; a field name with markup and a damaged stored
// colour add no element and no style.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "DBViewSupport.h"
#include "db/HDBConditionFormat.h"
#include "db/HDBViewFormat.h"
#include "server/HStringOps.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// The test builds a list view with column formats and two rules, then joins the library's style
// strings into an HTML page and lets the browser judge them. A script in the page turns each
// cell's computed style into an attribute, so the assertions see what the browser applied and not
// what the library meant to emit. The page has to be complete on disk before the helper script
// runs, and the returned DOM text is then searched for the attributes in document order. Expected
// colours follow from the record number alone.
class ViewStyleBrowserTest : public ViewsFixture {};

// Serves both for heading text and for the double-quoted style attribute, so one escaping has to
// hold in both places.
std::string Escaped(const char* text) {
    HString out;
    EscapeHtml(text, out);
    return out.GetText();
}

TEST_F(ViewStyleBrowserTest, CellsCarryTheColumnFormatOrTheMatchingRule) {
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    const uint32_t text = NewField("String");
    const uint32_t number = NewField("Number");
    Field(text)->SetString("Name", "<img src=x onerror=alert(1)>");
    Field(number)->SetString("Name", "Amount");
    // Records 1 to 10 alternate between "odd" and "even", and 11 to 20 are "big". Record 12 is
    // therefore "big" although its number is even, which keeps the two rules below from matching
    // the same record.
    MakeRecords(1, 20, [&](uint32_t n, HDBRecord* record) {
        record->SetItem(text, HValue(n > 10 ? "big" : n % 2 ? "odd" : "even"));
        record->SetItem(number, HValue(static_cast<int32_t>(n)));
    });
    const uint32_t vid = CreateDBView(did_, "Styled");
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(text)));
    AddDBViewItem(did_, vid, HValue(static_cast<int32_t>(number)));
    HDBView* view = View(vid);
    HObject* textFormat = GetOrCreateViewFieldFormatByID(view, text);
    SetViewFontFormat(textFormat, 0, "blue");
    SetViewCellFormat(textFormat, 0, "#eeeeee", "left", "", 0, 0);
    HObject* numberFormat = GetOrCreateViewFieldFormatByID(view, number);
    SetViewStyleFormat(numberFormat, 1, 0, 0);
    // A damaged value in the file: never emitted.
    GetOrCreateChild(numberFormat, "Font", HTYPE_TARGET, "Object")
        ->SetString("Color", "red;background:url(javascript:alert(1))");
    // The rules belong to the text column, yet the first one tests the number field: a rule may
    // colour a column other than the one it compares.
    auto* rules = dynamic_cast<HDBConditionFormats*>(
        GetOrCreateDBViewFieldConditions(did_, vid, text));
    HDBConditionFormat* big = rules->NewFormat();
    big->SetFID(number);
    // The comparison is strict: record 10 is not matched here and gets the "even" rule, while
    // record 11 is the first red one.
    big->SetExpr("GR");
    big->SetCompareValue(HValue(10));
    big->SetColor("#ff0000");
    big->SetBold(true);
    HDBConditionFormat* even = rules->NewFormat();
    even->SetFID(text);
    even->SetExpr("EQ");
    even->SetCompareValue(HValue("even"));
    even->SetColor("green");

    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n"
                       "<table id=\"list\"><tr>";
    for (uint32_t fid : {text, number}) {
        page += "<th>" + Escaped(Field(fid)->GetValue("Name").GetText()) + "</th>";
    }
    page += "</tr>\n";
    for (uint32_t n = 1; n <= 20; ++n) {
        HDBRecord* record = RecordNumber(n);
        page += "<tr>";
        for (uint32_t fid : {text, number}) {
            HString style;
            // The column's format goes in first and matching rules are appended. In CSS the later
            // declaration of a property wins, so swapping the steps would leave blue over red or
            // green.
            AppendDBViewCellStyle(GetViewFieldFormat(view, Field(fid)), style);
            if (HDBConditionFormats* list =
                    dynamic_cast<HDBConditionFormats*>(GetViewFieldConditions(view, Field(fid)))) {
                for (HIterator* it = list->GetIterator(); it->HasNext();) {
                    auto* rule = dynamic_cast<HDBConditionFormat*>(it->GetNext());
                    if (rule->Match(record)) AppendDBConditionFormatStyle(rule, style);
                }
            }
            // Both cells of a row show the record number instead of the field's value; only their
            // styles matter here.
            page += "<td style=\"" + Escaped(style.GetText()) + "\">" +
                    std::to_string(n) + "</td>";
        }
        page += "</tr>\n";
    }
    // The script stands after the table so that the cells exist when it runs. Computed styles come
    // back normalised, for example "green" as "rgb(0, 128, 0)" and bold as "700", which is the
    // form compared below.
    page += "</table>\n<script>\n"
            "for (const td of document.querySelectorAll('td')) {\n"
            "  const s = getComputedStyle(td);\n"
            "  td.setAttribute('data-seen', s.color + '|' + s.fontWeight);\n"
            "}\n"
            "document.body.setAttribute('data-elements',\n"
            "  document.body.getElementsByTagName('*').length);\n"
            "</script></body></html>\n";
    const std::string file = root_ + "styles.html";
    // The temporary stream closes at the end of this statement, so the page is fully written
    // before the command reads it.
    std::ofstream(file, std::ios::binary) << page;
    const std::string dom = CommandOutput("python3 '" + SourceDir() +
                                          "/tests/db/view_style_browser.py' '" + file + "'");

    std::vector<std::string> seen;
    // The page's own script writes the name in single quotes, so this search with a double quote
    // finds only real attributes. The 11 added below is the length of the searched text.
    for (size_t at = dom.find("data-seen=\""); at != std::string::npos;
         at = dom.find("data-seen=\"", at + 1)) {
        const size_t start = at + 11;
        seen.push_back(dom.substr(start, dom.find('"', start) - start));
    }
    ASSERT_EQ(40u, seen.size()) << dom;
    for (uint32_t n = 1; n <= 20; ++n) {
        // Cells come row by row, two to a record: record 3 has indexes 4 and 5.
        const std::string& first = seen[2 * (n - 1)];
        const std::string& second = seen[2 * (n - 1) + 1];
        const char* expected = n > 10 ? "rgb(255, 0, 0)|700"
                               : n % 2 == 0 ? "rgb(0, 128, 0)|400" : "rgb(0, 0, 255)|400";
        EXPECT_EQ(expected, first) << "record " << n;
        EXPECT_EQ("rgb(0, 0, 0)|700", second) << "record " << n << ": the damaged colour is left out";
    }
    // table, tbody, 21 rows, 2 headings, 40 cells and the script.
    EXPECT_NE(std::string::npos, dom.find("data-elements=\"66\"")) << dom;
    EXPECT_EQ(std::string::npos, dom.find("<img")) << dom;
    EXPECT_EQ(std::string::npos, dom.find("javascript:alert(1))")) << dom;
    EXPECT_EQ(std::string::npos, dom.find("url(")) << dom;
}

}  // namespace
