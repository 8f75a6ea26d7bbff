// Feeds arbitrary name/value settings to the project search collection and
// the two report views, then reads their pages. The first byte picks the
// view; the rest is lines "name=value" (an all-digit value, with an optional
// minus, is set as an integer, anything else as text; "@name" sets the
// object "name" to a query whose conditions come from the following lines
// "iid|expr|text"). Nothing may crash, and no page may list the private
// project or report that the login user may not read (the received list
// without a search excepted: it lists every entry).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzSystem.h"
#include "QorinObject/Project/HProjectLookup.h"
#include "QorinObject/Project/HProjectSearch.h"
#include "QorinObject/Report/HReportModel.h"
#include "QorinObject/Report/HReportStore.h"
#include "QorinObject/Report/HReportViews.h"
#include "VESKTools/HException.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HDetailedSearch.h"
#include "odb/HObjectPath.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"

namespace {

// Answers object lookups from the root of one database, so code that asks the system for a name
// sees the tree that Store builds. Until db is set, or for a null name, a lookup gives null.
class FuzzSystem : public fuzz::FuzzSystem {
public:
    HObject* GetObject(const char* name) override {
        if (db == nullptr || name == nullptr) return nullptr;
        return db->GetRoot()->GetObject(name);
    }
    HDatabase* db = nullptr;
};

// The object's collection interface, or null for a null object. The setup code uses the result at
// once, so it must only pass objects that have one.
HCollection* Coll(HObject* object) {
    return object == nullptr ? nullptr : static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Puts a new node in two places: in the project's own collection for its kind, and in the relation
// that hangs it below its parent. The parent may be the project itself, as for the theme; the task
// then goes below the theme and the document below the task.
HObject* AddNode(HObject* project, const char* set, const char* setClass, const char* className,
                 HObject* parent, const char* relation, const char* name) {
    HObject* owner = GetOrCreateChild(project, set, HTYPE_COLLECTION, setClass);
    HObject* node = NewObjectOfClass(className, owner);
    Coll(owner)->Add(node);
    Coll(GetOrCreateRelation(parent, relation, 2, "Parent", "Relation"))->Add(node);
    node->SetString("Name", name);
    return node;
}

// The data that every run reads, built once. User "a" is logged in; one project and one report
// belong to "b" and are private, and their IDs go into secret. The other project and two more
// reports belong to "a", so a view has both kinds to choose from.
struct Store {
    std::string path = fuzz::TempPath("list_views_fuzz") + ".db";
    std::unique_ptr<HSQLiteDatabase> db;
    FuzzSystem system;
    std::vector<uint32_t> secret;  // the private project's nodes and the private report

    Store() {
        // A file left by an earlier process of the same path must go before Create.
        std::remove(path.c_str());
        db = std::make_unique<HSQLiteDatabase>();
        db->Create(path.c_str(), HDatabase::kReadWrite);
        // Lookups through the system give null before this assignment, so it comes before the
        // helpers below that take no database argument.
        system.db = db.get();
        HObject* root = db->GetRoot();
        HObject* users = GetOrCreateChild(root, "Users", 5, "List");
        std::vector<HObject*> people;
        for (const char* name : {"a", "b"}) {
            HObject* user = NewObjectOfClass("Object", users);
            Coll(users)->Add(user);
            user->SetString("Name", name);
            people.push_back(user);
        }
        const uint32_t a = people[0]->GetOID();
        const uint32_t b = people[1]->GetOID();
        system.SetLoginUser(static_cast<HTarget*>(people[0]));
        root->SetObject("Projects", db->CreateObject("ProjectList"));
        HObject* projectRoot = db->CreateObject("Object");
        root->SetObject("Project", projectRoot);
        projectRoot->SetString("Access", "1");
        for (int n = 0; n < 2; ++n) {
            // The first round makes the hidden project: its only member is "b" and it has the
            // private mark. The second makes the open one with "a" as its member.
            const bool hidden = n == 0;
            HObject* list = GetProjectList();
            HObject* entry = NewObjectOfClass("Object", list);
            Coll(list)->Add(entry);
            entry->SetString("Name", hidden ? "secret project" : "open project");
            HObject* project = GetProject(entry->GetOID(), true);
            if (hidden) project->SetString("Private", "1");
            HObject* memberUsers = GetOrCreateRelation(entry, "Users", 3, "Projects", "Relation");
            Coll(memberUsers)->Add(hidden ? people[1] : people[0]);
            HObject* theme = AddNode(project, "ThemeSet", "ProjectThemeSet", "ProjectTheme",
                                     project, "Themes", "theme");
            HObject* task = AddNode(project, "TaskSet", "ProjectTaskSet", "ProjectTask", theme,
                                    "Tasks", "task");
            HObject* doc = AddNode(project, "DocSet", "ProjectDocSet", "ProjectDoc", task,
                                   "Documents", "doc");
            // The task is given to the same user who is the project's member, so the hidden task
            // belongs to "b" alone.
            HObject* entryUser = GetProjectUser(project, hidden ? b : a);
            Coll(GetOrCreateRelation(entryUser, "Tasks", 3, "Members", "ProjectTaskRelation"))
                ->Add(task);
            if (hidden) {
                // Four IDs from the hidden project; with the private report's ID below, secret
                // ends with five.
                for (HObject* node : {project, theme, task, doc}) secret.push_back(node->GetOID());
            }
        }
        root->SetObject("Report", db->CreateObject("Object"));
        HObject* calendar = GetReportCalendar();
        for (int n = 0; n < 3; ++n) {
            HObject* report = NewObjectOfClass("Report", GetReports());
            Coll(GetReports())->Add(report);
            // Only report 0 is by "b". It still goes into the received list of "a" and into the
            // calendar below, so the views really hold an entry they have to leave out.
            report->SetInt("UID", static_cast<int32_t>(n == 0 ? b : a));
            report->SetString("Subject", "report subject");
            if (n == 0) {
                report->SetString("Private", "1");
                secret.push_back(report->GetOID());
            }
            MoveReportToReceivedHead(a, report);
            // The three reports fall on 1, 2 and 3 December 2026, so each has its own key in the
            // calendar.
            static_cast<HMap*>(calendar->QueryType(HTYPE_MAP))
                ->Add(HValue(HDate(2026, 12, 1 + n)), report);
        }
    }
    ~Store() {
        // The database is closed before its file is removed.
        db.reset();
        std::remove(path.c_str());
    }
};

// Built by the first input that is not empty and kept until exit, so whatever a run changes in it
// is still there for the next one.
Store& Shared() {
    static Store store;
    return store;
}

// At most nine characters count as a number, which always fits 32 bits: "-12" becomes the integer
// -12, while "-", an empty text and "1234567890" stay text.
HValue ValueOf(const std::string& text) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    bool digits = text.size() > i && text.size() < 10;
    for (size_t k = i; digits && k < text.size(); ++k) digits = text[k] >= '0' && text[k] <= '9';
    if (digits) return HValue(static_cast<int32_t>(std::atol(text.c_str())));
    return HValue(text.c_str());
}

// Compares object IDs, not pointers, and takes a null object as not secret.
bool IsSecret(Store& store, HObject* object) {
    if (object == nullptr) return false;
    for (uint32_t id : store.secret) {
        if (object->GetOID() == id) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Store& store = Shared();
    // A first byte of 0 picks the project search, 1 the received list and 2 the calendar; 4 gives
    // 1 again.
    const int which = data[0] % 3;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Lives for this run only, unlike the two report views.
    HProjectCollection project;
    HObject* view = nullptr;
    if (which == 0) {
        view = &project;
    } else if (which == 1) {
        HTarget* user = static_cast<HTarget*>(FindReportUser(store.system.GetLoginUser()->GetOID()));
        view = user->GetRelation("Received")->GetObject("RowSet");
    } else {
        view = GetReportCalendar()->GetObject("RowSet");
    }
    HCollection* collection = Coll(view);
    // The report views belong to their lists and live on: every run starts
    // them from the same settings.
    collection->RemoveAll();
    view->RemoveObject("SearchExpr");
    view->SetValue("SearchText", HValue(""));
    view->SetValue("Head", HValue());
    view->SetValue("Rows", HValue(0));
    view->SetValue("SearchAND", HValue(0));
    if (HObject* items = view->GetObject("SearchItems")) static_cast<HSearchItems*>(items)->Clear();
    // The received list searches while its last search text is not empty
    // or an example object is set.
    bool textSearch = false;
    bool exprSearch = false;

    // Keeps every query alive to the end of the run, also after a later "@" line has started
    // another. The pointer in query stays good while the vector grows, since only the owners move.
    std::vector<std::unique_ptr<HDetailedSearchQuery>> queries;
    HDetailedSearchQuery* query = nullptr;
    size_t start = 0;
    int lines = 0;
    // The "<=" gives an empty input one empty line, and so does a line feed at the end. At most 64
    // lines are read.
    while (start <= input.size() && lines++ < 64) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line[0] == '@') {
            queries.push_back(std::make_unique<HDetailedSearchQuery>());
            query = queries.back().get();
            // The lines that follow fill this query even when the view did not answer 1; the
            // answer only decides whether the received list counts as searching.
            if (view->SetObject(line.c_str() + 1, query) == 1) exprSearch = true;
            continue;
        }
        const size_t bar = line.find('|');
        // In "Member|1|a" the bars are at 6 and 8: the ID is "Member", the expression 1, the text
        // "a". Without a second bar the text is empty and the expression is the rest of the line,
        // because substr cuts the huge count. Before the first "@" line a bar has no special
        // meaning.
        if (query != nullptr && bar != std::string::npos) {
            const size_t bar2 = line.find('|', bar + 1);
            HDetailedSearchCondition condition;
            condition.Assign(ValueOf(line.substr(0, bar)),
                             HValue(line.substr(bar2 == std::string::npos ? line.size() : bar2 + 1).c_str()),
                             ValueOf(line.substr(bar + 1, bar2 - bar - 1)).GetInt());
            query->GetConditions().AddCopy(condition);
            continue;
        }
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        // A line without "=" is a search item as a whole, such as "Name" in the seeds; a view
        // without "SearchItems" skips it.
        if (equals == std::string::npos) {
            if (HObject* items = view->GetObject("SearchItems")) {
                static_cast<HSearchItems*>(items)->Add(ValueOf(name));
            }
            continue;
        }
        // A huge page would only make the run slow.
        HValue value = ValueOf(line.substr(equals + 1));
        // Both ends become 50, so "Rows=-100" also sets 50; values from -50 to 50 pass unchanged.
        if (HStrCmpNoCase(name.c_str(), "Rows") == 0 && (value.GetInt() > 50 || value.GetInt() < -50)) {
            value = HValue(50);
        }
        // The last such line decides: "SearchText=" after "SearchText=o" turns the flag off again.
        if (HStrCmpNoCase(name.c_str(), "SearchText") == 0) {
            textSearch = !value.IsEmpty() && value.GetText()[0] != 0;
        }
        view->SetValue(name.c_str(), value);
    }

    const bool searching = which != 1 || textSearch || exprSearch;
    try {
        HIterator* it = collection->GetIterator();
        int guard = 0;
        // The guard stops a list that never ends after 1000 entries.
        while (it->HasNext() && guard++ < 1000) {
            HObject* listed = it->GetNext();
            // The received list lists every entry when it does not search.
            if (!searching) continue;
            if (IsSecret(store, listed)) {
                // The settings are written with their length, since they may hold NUL bytes.
                std::fprintf(stderr, "view %d, object %u, settings:\n", which, listed->GetOID());
                std::fwrite(input.data(), 1, input.size(), stderr);
                std::fprintf(stderr, "\n");
                fuzz::Fail("a private node was listed");
            }
        }
        // Read after the walk, for crashes only; the values are not checked.
        view->GetValue("Prev");
        view->GetValue("Next");
        view->GetValue("LID");
        view->GetValue("NPID");
    } catch (const HException&) {
    }
    // The queries are freed on return while a report view lives on, so the view lets go of its
    // search object first.
    view->RemoveObject("SearchExpr");
    return 0;
}

namespace fuzz {

// Takes the length from the array, so a seed may begin with a NUL byte; a plain conversion would
// stop there and give an empty string.
template <size_t N>
std::string Seed(const char (&text)[N]) {
    return std::string(text, N - 1);
}

void MakeSeeds(std::vector<std::string>& seeds) {
    // The leading bytes 0, 1, 2 and 0 reach all three views, and the third seed also sets a query
    // with two conditions.
    seeds.push_back(Seed("\0Name\nRows=3\nSearchText=o\nHPID=0"));
    seeds.push_back("\x01Subject\nRows=2\nSearchText=report\nHead=-1");
    seeds.push_back("\x02Rows=5\n@SearchExpr\nMember|1|a\nSubject|11|x\nSearchAND=0");
    seeds.push_back(Seed("\0UID=2\nRows=10\nTaskStatus=1\nName\nSearchText=task"));
}

}  // namespace fuzz
