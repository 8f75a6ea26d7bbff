// Scripts in a temporary database: names and sort fields as stored, the
// denial that depends on views and queries (named ones and, without one,
// every one of the database) and liveness after a view or query is gone.

#include <gtest/gtest.h>

#include <string>

#include "DBSettingsSupport.h"
#include "db/HDBScript.h"

using namespace db_test;

namespace {

// Script() finds a script anew by its ID, so a check after an edit, a delete or a change of rights
// reads what the database holds then and not an older pointer.
class ScriptTest : public DBSettingsFixture {
protected:
    HDBScript* Script(uint32_t id) { return FindDBScript(GetDBScripts(did_), id); }
    // Folds two values into one text, so a single comparison covers both. Only emptiness counts:
    // an empty "deny" gives "-", an empty "CheckAlive" gives "dead".
    static std::string Flags(HDBScript* script) {
        return std::string(script->GetValue("deny").IsEmpty() ? "-" : "deny") + " " +
               (script->GetValue("CheckAlive").IsEmpty() ? "dead" : "alive");
    }
    // Turns a refusal into a number: the code of the HServerException, or 0 when the call returns
    // normally. Other exception types pass through.
    static int32_t Code(const std::function<void()>& call) {
        try {
            call();
        } catch (const HServerException& e) {
            return e.GetCode();
        }
        return 0;
    }
};

TEST_F(ScriptTest, SortFieldsNamesAndTheList) {
    // Digits that fit 32 bits are stored as a number, while 99999999999 exceeds 2147483647 and
    // stays text. The empty sort follows "CTime", so it must remove a field that is there.
    struct Case {
        const char* sort;
        int32_t type;  // of the stored "SortField"; 0: removed
        const char* text;
    } cases[] = {{"12", HValue::TYPE_INT, "12"},
                 {"CTime", HValue::TYPE_STRING, "CTime"},
                 {"", 0, ""},
                 {nullptr, 0, ""},
                 {"99999999999", HValue::TYPE_STRING, "99999999999"}};
    HDBScript* script = CreateDBScript(did_, "Mine", 3, 4, "12", true);
    const uint32_t id = script->GetOID();
    EXPECT_EQ(script, Script(id));
    EXPECT_EQ(3u, script->GetQuery());
    EXPECT_EQ(4u, script->GetView());
    EXPECT_EQ(1, script->GetOrder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort != nullptr ? c.sort : "null");
        EditDBScript(did_, id, "Mine", 0, 0, c.sort, false);
        EXPECT_EQ(c.type, Script(id)->GetSortField().GetType());
        EXPECT_EQ(std::string(c.text), Script(id)->GetSortField().GetText());
        // Creation set the order to 1; an edit with false must leave no "Order" value at all.
        EXPECT_TRUE(Script(id)->GetValue("Order").IsEmpty());
    }

    const uint32_t other = CreateDBScript(did_, "Other", 0, 0, "", false)->GetOID();
    // An edit may keep the script's own name; the check for duplicates must not count the script
    // itself.
    EXPECT_EQ(0, Code([&] { EditDBScript(did_, id, "Mine", 0, 0, "", false); }));
    EXPECT_EQ(13880, Code([&] { EditDBScript(did_, id, "Other", 0, 0, "", false); }));
    EXPECT_EQ(13880, Code([&] { CreateDBScript(did_, "Other", 0, 0, "", false); }));
    EXPECT_EQ(10204, Code([&] { CreateDBScript(did_, " \x81\x40", 0, 0, "", false); }));
    EXPECT_EQ(501, Code([&] { EditDBScript(did_, 999, "Third", 0, 0, "", false); }));
    EXPECT_EQ(2, Collection(GetDBScripts(did_))->GetCount()) << "refused names add nothing";

    DeleteDBScript(did_, other);
    EXPECT_EQ(nullptr, Script(other));
    EXPECT_EQ(HValue::TYPE_TIMESTAMP, Inner()->GetValue("MTime").GetType());
}

TEST_F(ScriptTest, WithoutViewOrQueryDeniedExactlyWhenSomeViewOrQueryIsClosed) {
    HanakoAdministers();
    HDBScript* script = CreateDBScript(did_, "Plain", 0, 0, "", false);
    const uint32_t id = script->GetOID();
    SignIn(0);
    struct Case {
        int32_t views, queries;
        const char* flags;
    } cases[] = {{15, 15, "- alive"}, {1, 15, "deny alive"}, {15, 3, "deny alive"},
                 {0, 0, "deny alive"}};
    for (const Case& c : cases) {
        // The script is not touched between the rows, so its flags must follow the bits at the
        // next read. One closed side is enough to deny.
        SetAllViewsBits(c.views);
        SetAllQueriesBits(c.queries);
        EXPECT_EQ(c.flags, Flags(Script(id))) << c.views << " " << c.queries;
    }
    SignIn(1);  // the administrator sees every view and query
    EXPECT_EQ("- alive", Flags(Script(id)));
}

TEST_F(ScriptTest, NamedViewAndQueryDecideAndGoneOnesAreDead) {
    HanakoAdministers();
    // With all the rest closed, "-" can come only from the named view and query. A side left at 0
    // falls back to all views or all queries, so openView with 0 is denied.
    SetAllViewsBits(0);
    SetAllQueriesBits(0);
    const uint32_t openView = MakeView(15);
    const uint32_t closedView = MakeView(1);
    const uint32_t openQuery = MakeQuery(15);
    const uint32_t closedQuery = MakeQuery(1);
    struct Case {
        uint32_t view, query;
        const char* flags;
    } cases[] = {{openView, openQuery, "- alive"},  {closedView, openQuery, "deny alive"},
                 {openView, closedQuery, "deny alive"}, {openView, 0, "deny alive"},
                 {0, openQuery, "deny alive"},      {999, openQuery, "deny dead"},
                 {openView, 999, "deny dead"}};
    const uint32_t id = CreateDBScript(did_, "Named", 0, 0, "", false)->GetOID();
    SignIn(0);
    for (const Case& c : cases) {
        // The table lists the view first, EditDBScript takes the query first.
        EditDBScript(did_, id, "Named", c.query, c.view, "", false);
        EXPECT_EQ(c.flags, Flags(Script(id))) << c.view << " " << c.query;
    }
    EditDBScript(did_, id, "Named", openQuery, openView, "", false);
    // The script still names the removed view, so its liveness has to be worked out when it is
    // read.
    RemoveMember("Views", openView);
    EXPECT_EQ("deny dead", Flags(Script(id)));
}

}  // namespace
