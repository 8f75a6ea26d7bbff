// Schedule values of the project tree against Python's datetime/calendar,
// the task status table, the clamp of child dates and the tree filter
// against a brute-force filter written in Python.

#include <gtest/gtest.h>

#include <sstream>

#include "ProjectTestSupport.h"

namespace {

using namespace project_test;

// An unset date becomes "-", so each date stays one token in the space-separated lines sent to the
// Python oracles.
std::string DateText(const HDate& d) {
    if (d.year == HDate::kUnsetYear) return "-";
    // "2010-05-17" takes ten characters and a terminator, so 16 bytes hold any date with a
    // four-digit year.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

HDate D(int y, int m, int d) { return HDate(y, m, d); }

// The values are read and joined in this order, and the oracle's lines are compared as whole
// strings, so it has to print its six columns in the same order.
const char* const kSpanNames[] = {"PreSpan", "Span", "PostSpan", "RPreSpan", "RSpan", "RPostSpan"};

// Each case becomes a task whose six spans are joined into one line. The same dates go to Python
// as one input line, and the two outputs are compared line by line.
TEST_F(ProjectTest, SpansMatchTheCalendarOracle) {
    REQUIRE_PYTHON();
    struct Case {
        HDate view;
        const char* months;  // "" leaves ViewMonth unset
        HDate set, end, start, finish, today;
    };
    const HDate none;
    // The window starts on the first of the ViewDate's month: May 17 with 3 months gives May 1 to
    // July 31, 92 days. The rows put the planned and real dates before, across, inside and after
    // it. The November row runs the window over the year's end, and the February rows cover 29 and
    // 28 days.
    const Case cases[] = {
        {D(2010, 5, 17), "3", D(2010, 4, 20), D(2010, 5, 10), none, none, D(2010, 5, 1)},
        {D(2010, 5, 17), "3", D(2010, 7, 31), D(2010, 8, 5), none, none, D(2010, 5, 1)},
        {D(2010, 5, 17), "3", D(2010, 7, 1), D(2010, 8, 5), D(2010, 7, 31), none, D(2010, 8, 2)},
        {D(2010, 5, 17), "3", D(2010, 5, 1), D(2010, 7, 31), D(2010, 5, 3), D(2010, 5, 20),
         D(2010, 6, 1)},
        {D(2010, 5, 17), "3", D(2010, 4, 1), D(2010, 4, 30), D(2010, 4, 2), none, D(2010, 6, 9)},
        {D(2010, 5, 17), "3", D(2010, 9, 1), D(2010, 9, 30), D(2010, 9, 2), none, D(2010, 9, 9)},
        {D(2010, 5, 17), "0", D(2010, 4, 1), D(2010, 6, 30), none, none, D(2010, 5, 1)},
        {D(2010, 5, 17), "1", D(2010, 4, 1), D(2010, 6, 30), none, none, D(2010, 5, 1)},
        {D(2010, 5, 17), "", D(2010, 5, 31), D(2010, 6, 30), none, none, D(2010, 5, 1)},
        {D(2012, 2, 10), "1", D(2012, 2, 1), D(2012, 2, 29), none, none, D(2012, 2, 1)},
        {D(2010, 2, 10), "1", D(2010, 1, 1), D(2010, 3, 1), none, none, D(2010, 2, 1)},
        {D(2010, 11, 20), "3", D(2010, 12, 30), D(2011, 1, 2), D(2010, 12, 31), none,
         D(2011, 2, 14)},
        {D(2010, 5, 17), "3", none, none, none, none, D(2010, 5, 1)},
        {D(2010, 5, 17), "3", D(2010, 5, 1), D(2010, 5, 1), D(2010, 5, 1), D(2010, 5, 1),
         D(2010, 5, 1)},
    };
    Login(0);
    HObject* project = GetProject(MakeProject("P", {0}, 0), false);
    std::string input;
    std::vector<std::string> ours;
    for (const Case& c : cases) {
        // Today belongs to the case, so the clock is set before the spans are read.
        SetTime("da." + std::to_string(c.today.year) + "." + std::to_string(c.today.month) + "." +
                std::to_string(c.today.day));
        // A new task for each case keeps dates set for one case out of the next.
        HObject* task = AddTask(project, project, "T", c.set, c.end);
        if (c.start.year != HDate::kUnsetYear) task->SetDate("Start", c.start);
        if (c.finish.year != HDate::kUnsetYear) task->SetDate("Finish", c.finish);
        task->SetValue("ViewDate", HValue(c.view));
        if (*c.months != '\0') {
            HValue months;
            months.SetText(c.months);
            task->SetValue("ViewMonth", months);
        }
        std::string line;
        for (const char* name : kSpanNames) {
            const HValue& v = task->GetValue(name);
            // An empty value prints as "-", so a span that is absent differs from a span of 0.
            line += (line.empty() ? "" : " ") +
                    (v.IsEmpty() ? std::string("-") : std::to_string(v.GetInt()));
        }
        ours.push_back(line);
        // An unset ViewMonth is sent as "0": the oracle gets the same input for both, while the
        // task here really lacks the value.
        input += DateText(c.view) + " " + (*c.months ? c.months : "0") + " " + DateText(c.set) +
                 " " + DateText(c.end) + " " + DateText(c.start) + " " + DateText(c.finish) + " " +
                 DateText(c.today) + "\n";
    }
    // One Python run answers all cases, so line i of its output belongs to case i. A missing line
    // leaves the expected text empty and fails that case.
    std::istringstream oracle(RunPython("span_oracle.py", "", input));
    for (size_t i = 0; i < ours.size(); ++i) {
        std::string expected;
        std::getline(oracle, expected);
        EXPECT_EQ(ours[i], expected) << "case " << i;
    }
    // The Part's own numbers, as a check on the oracle itself.
    EXPECT_EQ(ours[0], "- 10 82 92 - -");
    // July 31 is the window's last day: 91 days lie before the bar, 1 inside and none after.
    // Without a Start the real bar is absent and all 92 days fall into RPreSpan.
    EXPECT_EQ(ours[1], "91 1 - 92 - -");
    // May and June give 31 + 30 = 61 days before July 1, then the 31 days of July. The real bar
    // opens on July 31, after 91 days.
    EXPECT_EQ(ours[2], "61 31 - 91 1 -");
    // The first seven characters hold just the three planned spans: a full leap February leaves
    // nothing before or after it.
    EXPECT_EQ(ours[9].substr(0, 7), "- 29 - ");
    // Window of one month for ViewMonth 0, 1 and unset.
    EXPECT_EQ(ours[6].substr(0, 7), "- 31 - ");
    EXPECT_EQ(ours[7].substr(0, 7), "- 31 - ");
    // Without a valid ViewDate nothing is drawn.
    HObject* task = AddTask(project, project, "T", D(2010, 5, 1), D(2010, 5, 31));
    EXPECT_EQ(task->GetValue("Span").GetInt(), 0);
    // February 30 is no date, so the count is 0 rather than a count from a nearby day.
    EXPECT_EQ(CountDays(D(2010, 2, 30), D(2010, 3, 1), true), 0);
    // With true both end days count, 31 + 30 + 31 = 92; with false one of them is left out, 91.
    EXPECT_EQ(CountDays(D(2010, 5, 1), D(2010, 7, 31), true), 92);
    EXPECT_EQ(CountDays(D(2010, 5, 1), D(2010, 7, 31), false), 91);
}

TEST_F(ProjectTest, TaskStatusTakesTheFirstRuleThatApplies) {
    Login(0);
    SetToday(2010, 5, 10);
    HObject* project = GetProject(MakeProject("P", {0}, 0), false);
    const HDate yesterday = D(2010, 5, 9), today = D(2010, 5, 10), tomorrow = D(2010, 5, 11),
                later = D(2010, 6, 1), none;
    // The rows pin the precedence: Finish wins over the Late flag, and the flag makes even a task
    // set for tomorrow late. Without either, a Start gives "OK". A task not started is late once
    // its SetDate is past, but not on the day itself.
    const struct {
        HDate set, end, start, finish;
        bool late;
        const char* status;  // "" for the empty value
    } cases[] = {
        {yesterday, later, none, today, true, "Finish"},
        {tomorrow, later, none, none, true, "Late"},
        {yesterday, yesterday, none, none, false, "Late"},
        {yesterday, none, none, none, false, "Late"},
        {yesterday, later, today, none, false, "OK"},
        {tomorrow, later, none, none, false, ""},
        {today, later, none, none, false, ""},
        {yesterday, later, none, none, false, "Late"},
        {yesterday, today, yesterday, none, false, "OK"},
    };
    for (const auto& c : cases) {
        HObject* task = AddTask(project, project, "T", c.set, c.end);
        if (c.start.year != HDate::kUnsetYear) task->SetDate("Start", c.start);
        if (c.finish.year != HDate::kUnsetYear) task->SetDate("Finish", c.finish);
        if (c.late) task->SetInt("Late", 1);
        EXPECT_STREQ(task->GetValue("Status").GetText(), c.status)
            << DateText(c.set) << " " << DateText(c.end);
    }
    // A task whose dates equal the range's ends is within it.
    EXPECT_TRUE(IsWithinDates(AddTask(project, project, "W", D(2010, 5, 1), D(2010, 5, 31)),
                              D(2010, 5, 1), D(2010, 5, 31)));
}

// Parents have to be clamped before their children: T2 first shrinks to May 1 to 5, and K, which
// ran to June 3, then ends on May 5 and not on the project's May 31.
TEST_F(ProjectTest, ClampMovesEveryDescendantIntoItsParentsDays) {
    Login(0);
    HObject* project = GetProject(MakeProject("P", {0}, 0, D(2010, 5, 1), D(2010, 5, 31)), false);
    HObject* t1 = AddTheme(project, project, "T1", D(2010, 4, 20), D(2010, 6, 10));
    HObject* t2 = AddTheme(project, t1, "T2", D(2010, 4, 25), D(2010, 5, 5));
    HObject* k = AddTask(project, t2, "K", D(2010, 4, 25), D(2010, 6, 3));
    // This task lies wholly after the project, so both of its dates land on May 31.
    HObject* late = AddTask(project, project, "L", D(2010, 6, 10), D(2010, 6, 20));
    HObject* inside = AddTask(project, t1, "I", D(2010, 5, 2), D(2010, 5, 9));
    ClampChildDates(project);
    const struct {
        HObject* node;
        HDate set, end;
    } expect[] = {{t1, D(2010, 5, 1), D(2010, 5, 31)},
                  {t2, D(2010, 5, 1), D(2010, 5, 5)},
                  {k, D(2010, 5, 1), D(2010, 5, 5)},
                  {late, D(2010, 5, 31), D(2010, 5, 31)},
                  {inside, D(2010, 5, 2), D(2010, 5, 9)}};
    for (const auto& e : expect) {
        EXPECT_EQ(DateText(e.node->GetValue("SetDate").GetDate()), DateText(e.set))
            << e.node->GetValue("Name").GetText();
        EXPECT_EQ(DateText(e.node->GetValue("EndDate").GetDate()), DateText(e.end))
            << e.node->GetValue("Name").GetText();
    }
}

// The tree is built twice from the same draws, as objects and as text lines for Python. The flags
// the filter leaves on the objects are then compared with the oracle's for each query.
TEST_F(ProjectTest, FilterMatchesTheBruteForceFilter) {
    REQUIRE_PYTHON();
    Login(0);
    SetToday(2010, 6, 15);
    HObject* project = GetProject(MakeProject("P", {0, 1, 2, 3}, 0), false);
    // 3 themes of 4 tasks each (the second theme also holds a sub-theme
    // with one task), from a fixed pseudo-random sequence.
    uint32_t seed = 12345;
    // The seed wraps at 32 bits, which is defined for unsigned values. The result comes from the
    // upper half because the low bits of such a generator repeat quickly. Adding or moving a draw
    // changes everything generated after it.
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::string tree;
    auto addTasks = [&](HObject* parent, uint32_t parentKey, int count) {
        for (int i = 0; i < count; ++i) {
            std::vector<size_t> members;
            for (size_t u = 0; u < 4; ++u) {
                if (next(3) == 0) members.push_back(u);
            }
            const HDate set = D(2010, 6, 1 + static_cast<int>(next(28)));
            // Days stop at 28, so every date exists. The end is drawn independently and may come
            // before the set date.
            const HDate end = D(2010, 6 + static_cast<int>(next(2)), 1 + static_cast<int>(next(28)));
            HObject* task = AddTask(project, parent, "K", set, end, members);
            const bool finished = next(4) == 0;
            const bool started = next(2) == 0;
            const bool late = next(5) == 0;
            if (finished) task->SetDate("Finish", D(2010, 6, 10));
            if (started) task->SetDate("Start", set);
            if (late) task->SetInt("Late", 1);
            std::string ids;
            for (size_t m : members) ids += (ids.empty() ? "" : ",") + std::to_string(UserID(m));
            // Field order: type, OID, parent's OID, members, finish, late flag, set, end, start.
            // The oracle reads fields by position, so "-" fills the absent ones.
            tree += "task " + std::to_string(task->GetOID()) + " " + std::to_string(parentKey) +
                    " " + (ids.empty() ? "-" : ids) + " " + (finished ? "2010-06-10" : "-") +
                    " " + (late ? "1" : "0") + " " + DateText(set) + " " + DateText(end) + " " +
                    (started ? DateText(set) : "-") + "\n";
        }
    };
    std::vector<HObject*> nodes;
    for (int t = 0; t < 3; ++t) {
        // The themes end on June 5, 15 and 25: before, on and after today.
        const HDate end = D(2010, 6, 5 + 10 * t);
        HObject* theme = AddTheme(project, project, "T", D(2010, 6, 1), end);
        // Parent 0 stands for the project itself.
        tree += "theme " + std::to_string(theme->GetOID()) + " 0 " + DateText(end) + "\n";
        addTasks(theme, theme->GetOID(), 4);
        if (t == 1) {
            HObject* sub = AddTheme(project, theme, "S", D(2010, 6, 1), D(2010, 7, 1));
            tree += "theme " + std::to_string(sub->GetOID()) + " " +
                    std::to_string(theme->GetOID()) + " 2010-07-01\n";
            addTasks(sub, sub->GetOID(), 1);
        }
    }
    // Tasks come before themes in each parent's sequence: the oracle keeps
    // the two lists apart, so the input order within a parent is enough.
    HObject* taskSet = project->GetObject("TaskSet");
    HObject* themeSet = project->GetObject("ThemeSet");
    // The id has to be in one of the two sets, as the node is used unchecked after the second
    // lookup. The ids passed in come from the tree lines, written as the nodes were added.
    auto flagsOf = [&](uint32_t id) {
        HObject* node = Coll(taskSet)->Lookup(id);
        if (node == nullptr) node = Coll(themeSet)->Lookup(id);
        return std::to_string(id) + " " + std::to_string(node->GetValue("Enable").GetInt()) + " " +
               std::to_string(node->GetValue("Child").GetInt()) + " " +
               std::to_string(node->GetValue("Next").GetInt());
    };
    std::string queries;
    std::string ours;
    for (uint32_t user : {0u, UserID(2), UserID(3)}) {
        for (int kind = 0; kind <= 4; ++kind) {
            // The flags start as a fresh load leaves them.
            for (HObject* set : {taskSet, themeSet}) {
                // The filter writes its flags on these same nodes, so without the reset one
                // query's result would leak into the next.
                HIterator* it = Coll(set)->GetIterator();
                while (it->HasNext()) {
                    HObject* node = it->GetNext();
                    node->SetValue("Enable", HValue(1));
                    node->SetValue("Child", HValue::Empty);
                    node->SetValue("Next", HValue::Empty);
                }
            }
            const bool shown = FilterProjectNode(project, user, kind);
            queries += "query " + std::to_string(user) + " " + std::to_string(kind) + "\n";
            // Walking the tree text, not the sets, gives the flags in the order in which Python
            // reads the nodes.
            std::istringstream lines(tree);
            for (std::string line; std::getline(lines, line);) {
                std::istringstream fields(line);
                std::string type;
                uint32_t id = 0;
                fields >> type >> id;
                ours += flagsOf(id) + "\n";
            }
            // For user 0 the project is expected to be shown whatever its Child flag; for the
            // others the result has to agree with that flag.
            EXPECT_EQ(shown, project->GetValue("Child").GetInt() == 1 || user == 0)
                << "user " << user << " kind " << kind;
        }
    }
    // The first input line is today and has to match SetToday above. The 15 queries over 17 nodes
    // make 255 lines, compared as one text.
    EXPECT_EQ(ours, RunPython("filter_oracle.py", "", "2010-06-15\n" + tree + queries));
}

}  // namespace
