// Saved queries in a temporary database: denial and liveness after fields
// are deleted, loading groups from a source (checked in the stored rows
// decoded by tests/odb/record_reader.py), copying, the look-ups, and the
// search draft's own loading from the same kind of source.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBAccess.h"
#include "db/HDBQuery.h"
#include "db/HDBSearchDraft.h"
#include "db/HDBSearchGroupSource.h"

using namespace db_test;

namespace {

// Runs queries and search drafts through loading, copying, deletion and look-up, comparing their
// in-memory answers with what is expected and, for one test, with the rows written to disk.
// TableSource supplies groups held in vectors to both HDBQuery and HDBSearchDraft, so the two
// loaders face the same kind of input. QueryTest gives each test three new fields and short
// helpers that add entries by field number or by text. Stored commits before it reads the file, so
// a test keeps object IDs across that call and looks its query up again afterwards.
struct Condition {
    std::string fid, text, expr;
    bool login = false;
    int32_t span = 0;
    std::string spanExpr{};
};
struct Group {
    int32_t orFlag = 0, fuzzy = 0;
    std::vector<Condition> conditions;
};

// A search form's groups held in vectors.
class TableSource : public HDBSearchGroupSource {
public:
    // Owns its copy of the groups, so the c_str() pointers handed out below stay valid as long as
    // the source itself does.
    explicit TableSource(std::vector<Group> groups) : m_groups(std::move(groups)) {}
    int32_t GetGroupCount() override { return static_cast<int32_t>(m_groups.size()); }
    int32_t GetOR(int32_t g) override { return G(g).orFlag; }
    int32_t GetFuzzy(int32_t g) override { return G(g).fuzzy; }
    int32_t GetConditionCount(int32_t g) override {
        return static_cast<int32_t>(G(g).conditions.size());
    }
    const char* GetFIDText(int32_t g, int32_t i) override { return C(g, i).fid.c_str(); }
    const char* GetSearchText(int32_t g, int32_t i) override { return C(g, i).text.c_str(); }
    const char* GetExpr(int32_t g, int32_t i) override { return C(g, i).expr.c_str(); }
    bool IsLoginSearch(int32_t g, int32_t i) override { return C(g, i).login; }
    int32_t GetDaySpanValue(int32_t g, int32_t i) override { return C(g, i).span; }
    const char* GetDaySpanExpr(int32_t g, int32_t i) override { return C(g, i).spanExpr.c_str(); }

private:
    // Groups count from 1 and conditions from 0. at() throws for an index outside the vector,
    // group 0 included, so a loader that asks past the reported counts fails the test instead of
    // reading stray memory.
    Group& G(int32_t g) { return m_groups.at(static_cast<size_t>(g - 1)); }
    Condition& C(int32_t g, int32_t i) { return G(g).conditions.at(static_cast<size_t>(i)); }
    std::vector<Group> m_groups;
};

class QueryTest : public RecordsFixture {
protected:
    // The base set-up comes first because AddField needs the database it prepares.
    void SetUp() override {
        RecordsFixture::SetUp();
        fieldA_ = AddField("String", false);
        fieldB_ = AddField("Number", false);
        fieldC_ = AddField("Date", false);
    }
    HDBQuery* NewQuery() { return NewDBQuery(GetOrCreateDBQueries(Inner())); }
    // Goes through the database's list again, which is how a test gets a usable query after Stored
    // has started a new run.
    HDBQuery* Query(uint32_t oid) { return FindDBQuery(GetDBQueries(Inner()), oid); }
    // An entry naming the field by its integer ID, or by text.
    static void FieldEntry(HDBQuery* query, int32_t group, uint32_t fid) {
        // Stores the ID as a number. The group must be 1 or 2: AddConditionEntry returns null for
        // 3, and the result is used unchecked.
        query->AddConditionEntry(group)->SetDWord("FID", fid);
    }
    static void TextEntry(HDBQuery* query, int32_t group, const char* fid) {
        HObject* entry = query->AddConditionEntry(group);
        // A null fid still adds the entry but leaves it without a "FID", the case infoOnly covers.
        if (fid != nullptr) entry->SetString("FID", fid);
    }
    void DeleteField(uint32_t fid) {
        // Removes the field from the collection only; entries naming it keep its ID, which is what
        // makes a query dead. A failed ASSERT leaves just this helper, not the calling test.
        ASSERT_EQ(1, Collection(Inner()->GetObject("Fields"))->RemoveByOID(fid));
    }
    // Gives denial, then liveness, as one string such as "- dead". Only emptiness is looked at, so
    // a property holding 0 would count as set.
    static std::string Flags(HDBQuery* query) {
        return std::string(query->GetValue("deny").IsEmpty() ? "-" : "deny") + " " +
               (query->GetValue("CHECKALIVE").IsEmpty() ? "dead" : "alive");
    }
    // The stored objects decoded from the committed file (the run is
    // committed and a new one started).
    std::vector<std::string> Stored(const std::vector<uint32_t>& oids) {
        // The rows are read by a separate Python process through its own connection, which sees
        // only committed data.
        CommitRun();
        std::vector<std::string> out;
        for (uint32_t oid : oids) {
            const std::string blob = root_ + "blob.bin";
            // The first Python process copies the row's bytes to a file and the second decodes
            // them. If the row is missing, the first fails, && skips the decoder, and the text
            // returned is empty.
            const std::string command =
                "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
                "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE "
                "oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
                DatabaseFile(did_) + "' " + std::to_string(oid) + " '" + blob + "' && python3 '" +
                SourceDir() + "/tests/odb/record_reader.py' '" + blob + "' 2>&1";
            out.push_back(test_components::CommandOutput(command));
            std::remove(blob.c_str());
        }
        return out;
    }
    static bool Has(const std::string& text, const std::string& line) {
        // The newline pins the end of the line, so "property FID int 12" does not match a stored
        // "property FID int 123".
        return text.find(line + "\n") != std::string::npos;
    }

    // fieldA_ remains in place in these tests, fieldB_ is the one deleted, and fieldC_ is the one
    // made unreadable.
    uint32_t fieldA_ = 0;
    uint32_t fieldB_ = 0;
    uint32_t fieldC_ = 0;
};

// All queries are built before the field is deleted and the right withdrawn, so an answer fixed
// while entries were added would be wrong here.
TEST_F(QueryTest, DeletedAndUnreadableFieldsDecideDenialAndLiveness) {
    HDBQuery* firstGone = NewQuery();
    FieldEntry(firstGone, 1, fieldB_);
    FieldEntry(firstGone, 1, fieldA_);
    // The text entry "CTime" names no field by number, so fieldA_ is the first field entry and
    // still exists. The deleted fieldB_ comes later, in group 2: the query is dead but not denied.
    HDBQuery* secondGone = NewQuery();
    TextEntry(secondGone, 1, "CTime");
    FieldEntry(secondGone, 1, fieldA_);
    FieldEntry(secondGone, 2, fieldB_);
    HDBQuery* infoOnly = NewQuery();
    TextEntry(infoOnly, 1, "CTime");
    TextEntry(infoOnly, 1, nullptr);
    TextEntry(infoOnly, 2, "RComment");
    HDBQuery* infoDenied = NewQuery();
    TextEntry(infoDenied, 1, "Creater");
    GetOrCreateDBAccess(infoDenied)->SetInt("All", 7);  // lacks delete: 15 is denied
    // Same entry as infoDenied, so only the access value differs: 15 is 8+4+2+1, while 7 lacks the
    // 8.
    HDBQuery* infoOpen = NewQuery();
    TextEntry(infoOpen, 1, "Creater");
    GetOrCreateDBAccess(infoOpen)->SetInt("All", 15);
    // fieldC_ loses its read right but is not deleted, hence denied yet alive.
    HDBQuery* unreadable = NewQuery();
    FieldEntry(unreadable, 1, fieldC_);
    HDBQuery* empty = NewQuery();
    SignIn(1);
    SetDBFieldAccessRight(did_, fieldC_, HValue("All"), false, false);
    DeleteField(fieldB_);

    struct Case {
        HDBQuery* query;
        const char* what;
        const char* flags;
    } cases[] = {
        {firstGone, "first field entry deleted", "deny dead"},
        {secondGone, "second field entry deleted", "- dead"},
        {infoOnly, "record information only", "- alive"},
        {infoDenied, "access lacks a bit", "deny alive"},
        {infoOpen, "access grants all", "- alive"},
        {unreadable, "field not readable", "deny alive"},
        {empty, "no entries", "- alive"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.flags, Flags(c.query)) << c.what;
        // IsDenied must agree with the "Deny" property for each case; a leading "-" in the
        // expected flags means not denied.
        EXPECT_EQ(!std::string(c.flags).starts_with("-"), c.query->IsDenied()) << c.what;
    }
    EXPECT_EQ(1, firstGone->GetValue("Deny").GetInt());
    // A query that is not denied answers with an empty value, not 0; Flags depends on this.
    EXPECT_EQ(HValue::TYPE_EMPTY, secondGone->GetValue("Deny").GetType());
    // Stored properties still answer.
    firstGone->SetString("Name", "Q");
    EXPECT_STREQ("Q", firstGone->GetValue("Name").GetText());
}

TEST_F(QueryTest, CommandLineRunIsDeniedOnlyByMissingFields) {
    HDBQuery* restricted = NewQuery();
    FieldEntry(restricted, 1, fieldA_);
    GetOrCreateDBAccess(restricted)->SetInt("All", 0);
    HDBQuery* gone = NewQuery();
    FieldEntry(gone, 1, fieldB_);
    DeleteField(fieldB_);
    // Turned on after both queries exist. Access 0 has none of the bits of 15, yet no longer
    // denies, while a deleted first field still does.
    server_->SetCommandLine(true);
    EXPECT_FALSE(restricted->IsDenied());
    EXPECT_TRUE(gone->IsDenied());
}

TEST_F(QueryTest, LoadingGroupsWritesTheStoredEntries) {
    HDBQuery* query = NewQuery();
    // Kept because the query is fetched again by this ID after Stored has committed the run.
    const uint32_t oid = query->GetOID();
    TableSource two({{1, 1, {{"12", "abc", "CO", true, 3, "DA"}, {"CTime", "12", "EQ"}, {"", "x", "NE"}}},
                     {0, 1, {{"7", "y", "CO"}}}});
    query->LoadFrom(two);
    // Group 1 uses the names "OR", "Fuzzy1" and "Conditions"; group 2 uses "OR2", "Fuzzy2" and
    // "Conditions2".
    EXPECT_EQ(1, query->GetValue("Fuzzy2").GetInt());
    ASSERT_NE(nullptr, query->GetConditionsList(2));
    HObject* first = Collection(query->GetConditionsList(1))->GetHead();
    // The source gives the field as the text "12"; loading turns digits into an integer.
    EXPECT_EQ(HValue::TYPE_INT, first->GetValue("FID").GetType());
    EXPECT_EQ(12u, first->GetValue("FID").GetDWord());
    EXPECT_EQ(1, first->GetValue("Login").GetInt());

    // One group: group 2 goes, group 1 shrinks from the tail and keeps its
    // first entry object, whose values are replaced.
    TableSource one({{0, 0, {{"99999999999", "12", "EQ", false, 0, ""}}}});
    query->LoadFrom(one);
    EXPECT_EQ(nullptr, query->GetConditionsList(2));
    EXPECT_EQ(1, Collection(query->GetConditionsList(1))->GetCount());
    // The IDs are taken before Stored ends the run. The entry and its list are objects with IDs of
    // their own, so the entry has to be decoded from its own row.
    const uint32_t entryID = static_cast<HPersist*>(
        Collection(query->GetConditionsList(1))->GetHead()->QueryType(HTYPE_PERSIST))->GetOID();
    const uint32_t listID = static_cast<HPersist*>(
        query->GetConditionsList(1)->QueryType(HTYPE_PERSIST))->GetOID();

    const std::vector<std::string> both = Stored({oid, entryID});
    const std::string& stored = both[0];
    // Also guards the absence checks below, which would pass on empty output if the row could not
    // be read.
    EXPECT_NE(std::string::npos, stored.find("class DBQuery")) << stored;
    // Zero flags of group 1 are written out as 0, whereas the dropped group 2 leaves none of its
    // properties behind.
    EXPECT_TRUE(Has(stored, "property OR int 0")) << stored;
    EXPECT_TRUE(Has(stored, "property Fuzzy1 int 0")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("OR2")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("Fuzzy2")) << stored;
    EXPECT_EQ(std::string::npos, stored.find("Conditions2")) << stored;
    EXPECT_TRUE(Has(stored, "object Conditions " + std::to_string(listID))) << stored;

    // 99999999999 is above 4294967295, the largest 32-bit unsigned value.
    const std::string& entry = both[1];
    // A number too large for a field ID stays text; "Text" of digits too.
    EXPECT_TRUE(Has(entry, "property FID string 99999999999")) << entry;
    EXPECT_TRUE(Has(entry, "property Text string 12")) << entry;
    EXPECT_TRUE(Has(entry, "property Expr string EQ")) << entry;
    EXPECT_TRUE(Has(entry, "property DaySpanValue int 0")) << entry;
    // The first load set "Login" to 1 on this same entry object, so loading false has to remove
    // the property, unlike the span value, which is stored as 0.
    EXPECT_EQ(std::string::npos, entry.find("Login")) << entry;

    // Lengthened again; digits give the integer field ID in the file.
    query = Query(oid);
    ASSERT_NE(nullptr, query);
    TableSource longer({{1, 0, {{"CTime", "a", "CO"}, {"12", "b", "CO", true, 2, "WA"}}}});
    query->LoadFrom(longer);
    HCollection* list = Collection(query->GetConditionsList(1));
    ASSERT_EQ(2, list->GetCount());
    // The tail is the entry added by lengthening; the head is the one kept from the previous load.
    const uint32_t secondID =
        static_cast<HPersist*>(list->GetTail()->QueryType(HTYPE_PERSIST))->GetOID();
    const std::string second = Stored({secondID})[0];
    EXPECT_TRUE(Has(second, "property FID int 12")) << second;
    EXPECT_TRUE(Has(second, "property Login int 1")) << second;
    EXPECT_TRUE(Has(second, "property DaySpanValue int 2")) << second;
    EXPECT_TRUE(Has(second, "property DaySpanExpr string WA")) << second;
}

TEST_F(QueryTest, LoadingReplacesAListOfAnotherClass) {
    HDBQuery* query = NewQuery();
    // Puts a plain "Object" where the list belongs. GetConditionsList treats it as no list, and
    // LoadFrom must replace it before entries can be added.
    GetOrCreateChild(query, "Conditions", HTYPE_TARGET, "Object");
    EXPECT_EQ(nullptr, query->GetConditionsList(1));
    TableSource one({{0, 0, {{"CTime", "a", "CO"}}}});
    query->LoadFrom(one);
    ASSERT_NE(nullptr, query->GetConditionsList(1));
    EXPECT_EQ(1, Collection(query->GetConditionsList(1))->GetCount());
    // Only groups 1 and 2 exist. Group 3 yields no entry, and setting its flag must not spill into
    // "OR2".
    EXPECT_EQ(nullptr, query->AddConditionEntry(3));
    query->SetOR(3, 1);
    query->SetFuzzy(0, 1);
    EXPECT_TRUE(query->GetValue("OR2").IsEmpty());
}

TEST_F(QueryTest, CopyCarriesGroupsEntriesAndAccess) {
    HDBQuery* source = NewQuery();
    source->SetOR(1, 1);
    source->SetFuzzy(1, 1);
    HObject* entry = source->AddConditionEntry(1);
    entry->SetDWord("FID", fieldA_);
    entry->SetString("Text", "x");
    entry->SetString("Expr", "EQ");
    entry->SetInt("Login", 1);
    entry->SetInt("DaySpanValue", 4);
    entry->SetString("DaySpanExpr", "MA");
    TextEntry(source, 1, "MTime");
    HDBAccess* access = GetOrCreateDBAccess(source);
    access->SetInt("All", 1);
    access->SetInt("Guest", 15);
    access->SetItem(userIDs[0], HValue(3));

    HDBQuery* target = NewQuery();
    // Gives the target a second group that the source lacks, to show that copying removes it
    // rather than merging.
    target->SetOR(2, 1);
    TextEntry(target, 2, "CTime");
    source->CopyTo(target);
    EXPECT_EQ(nullptr, target->GetConditionsList(2));
    EXPECT_EQ(1, target->GetValue("OR").GetInt());
    EXPECT_TRUE(target->GetValue("OR2").IsEmpty());
    EXPECT_EQ(1, target->GetValue("Fuzzy1").GetInt());
    HCollection* list = Collection(target->GetConditionsList(1));
    ASSERT_EQ(2, list->GetCount());
    HObject* copy = list->GetHead();
    EXPECT_NE(copy, entry);
    for (const char* key : {"FID", "Text", "Expr", "Login", "DaySpanValue", "DaySpanExpr"}) {
        EXPECT_EQ(0, entry->GetValue(key).Compare(copy->GetValue(key))) << key;
        // Types are compared as well, so a numeric "FID" turned into text fails even if Compare
        // held the two equal.
        EXPECT_EQ(entry->GetValue(key).GetType(), copy->GetValue(key).GetType()) << key;
    }
    EXPECT_STREQ("MTime", list->GetTail()->GetValue("FID").GetText());
    HDBAccess* copied = FindDBAccessChild(target, "Access");
    ASSERT_NE(nullptr, copied);
    EXPECT_NE(copied, access);
    EXPECT_EQ(1, copied->NamedBits("All"));
    EXPECT_EQ(15, copied->NamedBits("Guest"));
    EXPECT_EQ(1, copied->GetItems().GetCount());
    // The HRecord:: qualifier calls the base class's GetItem directly, whatever HDBAccess declares
    // under that name.
    EXPECT_EQ(3, copied->HRecord::GetItem(userIDs[0]).GetInt());

    // A two-group source copies group 2 as well.
    source->SetOR(2, 1);
    TextEntry(source, 2, "RNumber");
    HDBQuery* third = NewQuery();
    source->CopyTo(third);
    ASSERT_NE(nullptr, third->GetConditionsList(2));
    EXPECT_EQ(1, Collection(third->GetConditionsList(2))->GetCount());
    EXPECT_EQ(1, third->GetValue("OR2").GetInt());
}

TEST_F(QueryTest, LookUpsAndReadability) {
    // These come before the list is created: looking up must return null or false and not create
    // it.
    EXPECT_EQ(nullptr, GetDBQueries(Inner()));
    EXPECT_EQ(nullptr, GetDBQueriesOf(did_));
    EXPECT_FALSE(IsDBQueryReadable(did_, 5, false));
    HDBQueries* queries = GetOrCreateDBQueries(did_);
    ASSERT_NE(nullptr, queries);
    EXPECT_STREQ("DBQueries", queries->GetClassName());
    EXPECT_EQ(queries, GetDBQueriesOf(did_));
    EXPECT_EQ(queries, GetOrCreateDBQueries(Inner()));
    HDBQuery* query = NewDBQuery(queries);
    EXPECT_STREQ("DBQuery", query->GetClassName());
    EXPECT_EQ(query, FindDBQuery(queries, query->GetOID()));
    EXPECT_EQ(nullptr, FindDBQuery(queries, query->GetOID() + 1000));
    EXPECT_EQ(nullptr, FindDBQuery(nullptr, query->GetOID()));
    // A member of another class is no query.
    HObject* other = NewObjectOfClass("Object", queries);
    ASSERT_EQ(1, queries->Add(other));
    // The ID is in the list, but its object is of another class, so the look-up checks class as
    // well as ID.
    EXPECT_EQ(nullptr, FindDBQuery(queries, static_cast<HPersist*>(other->QueryType(HTYPE_PERSIST))->GetOID()));

    EXPECT_TRUE(IsDBQueryReadable(did_, query->GetOID(), true));
    GetOrCreateDBAccess(query)->SetInt("All", 1);
    // An existing query without enough access gives false even with the last argument true; that
    // argument raises an exception only for an ID that is no query.
    EXPECT_FALSE(IsDBQueryReadable(did_, query->GetOID(), true));
    const uint32_t otherID = static_cast<HPersist*>(other->QueryType(HTYPE_PERSIST))->GetOID();
    for (uint32_t id : {otherID, 999999u}) {
        EXPECT_FALSE(IsDBQueryReadable(did_, id, false));
        try {
            IsDBQueryReadable(did_, id, true);
            ADD_FAILURE() << "no exception for " << id;
        } catch (HServerException& e) {
            EXPECT_EQ(501, e.GetCode());
        }
    }

    // A "Queries" child of another class is not the list and is never replaced.
    const uint32_t second = NewDatabase("Other");
    GetOrCreateChild(HDBDatabase::GetInner(second, 0), "Queries", HTYPE_COLLECTION, "List");
    EXPECT_EQ(nullptr, GetDBQueriesOf(second));
    // Creation fails with an exception here, unlike LoadFrom, which replaces a wrong "Conditions"
    // child.
    EXPECT_THROW(GetOrCreateDBQueries(second), HServerException);
}

TEST_F(QueryTest, DraftLoadsAtMostTwoGroups) {
    HDBSearchDraft draft;
    // An earlier condition that loading must discard; otherwise group 1 would hold three.
    draft.NewCondition(1)->SetText("old");
    TableSource three({{1, 0, {{"12", "abc", "EQ", true, 3, "DA"}, {"CTime", "12", "CO"}}},
                       {0, 1, {}},
                       {1, 1, {{"5", "z", "EQ"}}}});
    EXPECT_EQ(2, draft.LoadFrom(three));
    EXPECT_EQ(1, draft.GetValue("OR").GetInt());
    // Group 3 has OR 1 and one condition, so an empty "OR2" and an empty second list show that it
    // did not overwrite group 2.
    EXPECT_TRUE(draft.GetValue("OR2").IsEmpty());
    EXPECT_EQ(1, draft.GetValue("Fuzzy2").GetInt());
    ASSERT_EQ(2, draft.Conditions(1).GetCount());
    EXPECT_EQ(0, draft.Conditions(2).GetCount());
    auto* first = static_cast<HDBSearchDraftCondition*>(draft.Conditions(1).GetHead());
    EXPECT_EQ(HValue::TYPE_INT, first->GetValue("FID").GetType());
    EXPECT_EQ(12, first->GetValue("FID").GetInt());
    EXPECT_STREQ("abc", first->GetTextText());
    EXPECT_EQ(3, first->GetDaySpanValue());
    EXPECT_STREQ("DA", first->GetDaySpanExprText());
    // The source marks this condition as a login search, but the draft does not carry the flag
    // over.
    EXPECT_TRUE(first->GetValue("Login").IsEmpty());
    HIterator* it = draft.Conditions(1).GetIterator();
    // Steps past the head, so the next call returns the second condition.
    it->GetNext();
    auto* second = static_cast<HDBSearchDraftCondition*>(it->GetNext());
    EXPECT_EQ(HValue::TYPE_STRING, second->GetValue("FID").GetType());

    TableSource none({});
    // A source without groups still clears what the previous load left.
    EXPECT_EQ(0, draft.LoadFrom(none));
    EXPECT_EQ(0, draft.Conditions(1).GetCount());
    EXPECT_TRUE(draft.GetValue("OR").IsEmpty());
}

TEST_F(QueryTest, RecordRemovalFindsDraftFilesOfTheStoreOnly) {
    // The directory must exist before WriteFile puts the draft there.
    std::filesystem::create_directories(GetFileDirectory());
    HDBSearchDraft draft;
    draft.SetOR(1, 1);
    draft.NewCondition(1)->SetFID("CTime");
    HString name;
    draft.WriteFile(nullptr, &name);
    ASSERT_FALSE(name.IsEmpty());
    auto& load = GetDBRecordServices().loadSearchDraft;
    ASSERT_TRUE(static_cast<bool>(load));
    // The service takes the name WriteFile returned, and the result is read through the general
    // HObject calls, with no draft type needed.
    HObject* loaded = load(did_, name.GetText());
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(1, loaded->GetValue("OR").GetInt());
    EXPECT_EQ(1, Collection(loaded->GetObject("Conditions"))->GetCount());
    // A name containing path steps, or a null name, gives null rather than an exception.
    EXPECT_EQ(nullptr, load(did_, "1/../../x"));
    EXPECT_EQ(nullptr, load(did_, nullptr));
}

}  // namespace
