// Field definitions: the stored type and its cache, the types a field may
// change to, extensions of file fields, read and write rights, look-ups by
// ID and lookup fields; and the operator table that templates enumerate.

#include "db/HDBField.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "db/HDBDefs.h"

using namespace db_test;
using test_components::CommandOutput;

namespace {

// Every test here works on a new database made in SetUp; did_ leads to its inner object, which
// holds the "Fields" collection that NewField fills. Most checks stay in memory and compare what a
// field answers through its methods with what it answers through the name interface. Two tests go
// on to CommitRun and read the database file from Python, so they carry object IDs across the
// commit and look the field up again. Calls that leave the field code pass through the table from
// GetDBLaterServices, where a test installs lambdas of its own.
class FieldTest : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        did_ = NewDatabase("Fields");
    }
    void TearDown() override {
        // The table outlives a test, while a lambda placed in it may hold references to locals of
        // the test body, as the index test's does. Emptying it before the base class tears down
        // keeps later code from calling into a stack frame that is gone.
        GetDBLaterServices() = HDBLaterServices();
        DBFixture::TearDown();
    }
    HObject* Inner() { return HDBDatabase::GetInner(did_, 0); }
    // Without an inner object the field goes into the fixture's own database; the lookup test
    // passes another one to place a field elsewhere. The collection is created by the first call
    // and shared by later ones. The checks are EXPECT and not ASSERT because ASSERT needs a
    // function that returns void.
    HDBField* NewField(const char* type, HObject* inner = nullptr) {
        if (inner == nullptr) inner = Inner();
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        auto* field = dynamic_cast<HDBField*>(NewObjectOfClass("DBField", fields));
        EXPECT_NE(nullptr, field);
        EXPECT_EQ(1, Collection(fields)->Add(field));
        field->SetString("Type", type);
        return field;
    }
    // Flattens an object that answers as a vector into its texts, in iteration order, so the
    // comparisons in the tests are sensitive to order as well as content.
    static std::vector<std::string> Names(HObject* list) {
        std::vector<std::string> names;
        auto* vector = static_cast<HVector*>(list->QueryType(HTYPE_VECTOR));
        for (HVectorIterator* it = vector->GetIterator(); it->HasNext();) {
            names.emplace_back(it->GetNext().GetText());
        }
        return names;
    }
    uint32_t did_ = 0;
};

TEST_F(FieldTest, TypeAndChangeableTypes) {
    struct Case {
        const char* type;
        int32_t code;
        std::vector<std::string> changeable;
    };
    // The spellings "text" and "RADIO" show that a type name is matched without regard to case,
    // while the list of targets uses the fixed spelling: "text" yields "Text". An empty list alone
    // does not mark an unknown type: "AppAddress" and "AppFile" have codes 18 and 19 and still may
    // change to nothing, whereas "Gauge" gives -1.
    const Case cases[] = {
        {"String", 0, {"String", "Text", "Number", "URL", "Image"}},
        {"text", 1, {"Text"}},
        {"RADIO", 5, {"String", "Text", "URL", "Radio", "Select", "Image"}},
        {"Select", 6, {"String", "Text", "URL", "Radio", "Select", "Image"}},
        {"Calc", 13, {"String", "Text", "Number", "Calc"}},
        {"Relation", 17, {"Relation"}},
        {"AppAddress", 18, {}},
        {"AppFile", 19, {}},
        {"Gauge", -1, {}},
    };
    for (const Case& c : cases) {
        HDBField* field = NewField(c.type);
        EXPECT_EQ(c.code, field->GetType()) << c.type;
        // The key is spelled "ChangableTypes" in the code, and callers must use that spelling;
        // only its case is free, as the lower-case request further down shows.
        EXPECT_EQ(c.changeable, Names(field->GetObject("ChangableTypes"))) << c.type;
    }
    // A type changed through the name interface refreshes the cache and the
    // list.
    HDBField* field = NewField("Date");
    // Asking for the type before the change matters: a cache that kept its first answer would
    // return 8 again below instead of 9.
    EXPECT_EQ(8, field->GetType());
    field->SetValue("type", HValue("Time"));
    EXPECT_EQ(9, field->GetType());
    EXPECT_EQ((std::vector<std::string>{"String", "Text", "Time"}),
              Names(field->GetObject("changabletypes")));
    EXPECT_STREQ("Time", field->GetValue("Type").GetText());
    // A hit returns the very object, not a copy. An unknown ID and a holder without a "Fields"
    // collection both give null instead of throwing.
    EXPECT_EQ(field, HDBField::FindByID(Inner(), field->GetOID()));
    EXPECT_EQ(nullptr, HDBField::FindByID(Inner(), 999999));
    EXPECT_EQ(nullptr, HDBField::FindByID(Folder(), field->GetOID())) << "no \"Fields\"";
}

// Writing the value a field already has must leave it unmodified, so that the next commit does not
// touch its row. This is checked twice, by the flag in memory and by comparing the stored bytes
// before and after.
TEST_F(FieldTest, SameTypeWritesNothing) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    const uint32_t fid = NewField("Number")->GetOID();
    CommitRun();
    const std::string path = root_ + "vesk5/data/db/" + std::to_string(did_) + ".dbmx";
    // Each call opens the file afresh, so it sees what the last commit left. The blob is printed
    // as hex to pass through the command's text output unharmed; print adds a newline at the end.
    auto row = [&] {
        return CommandOutput(
            "python3 -c \"import sqlite3,sys\n"
            "d=sqlite3.connect(sys.argv[1])\n"
            "print(bytes(d.execute('SELECT object_data FROM vesk_main WHERE oid=?',"
            "(int(sys.argv[2]),)).fetchone()[0]).hex())\" '" +
            path + "' " + std::to_string(fid));
    };
    const std::string before = row();
    // If the Python command failed, both readings could be equally empty and the comparison below
    // would pass for nothing. The length check rules that out.
    ASSERT_GT(before.size(), 10u);
    HDBField* field = HDBField::FindByID(Inner(), fid);
    ASSERT_NE(nullptr, field);
    field->SetString("Type", "Number");
    EXPECT_EQ(0, field->IsModified());
    CommitRun();
    EXPECT_EQ(before, row());
    // The stored row, decoded: the type as written.
    const std::string blob = root_ + "field.bin";
    // The last character dropped from the hex text is print's newline. Left in, it would end the
    // shell command before the output path was reached.
    CommandOutput("python3 -c \"import sys; open(sys.argv[2],'wb').write(bytes.fromhex(sys.argv[1]))\" " +
                  before.substr(0, before.size() - 1) + " '" + blob + "'");
    const std::string record =
        CommandOutput("python3 '" + SourceDir() + "/tests/odb/record_reader.py' '" + blob + "'");
    // The newline in the searched text ties the match to the end of the line, so a longer class
    // name or type that merely begins this way would not count.
    EXPECT_NE(std::string::npos, record.find("class DBField\n")) << record;
    EXPECT_NE(std::string::npos, record.find("property Type string Number\n")) << record;
}

// A field's SetString stores an empty text as an empty string, as any stored
// object's does; SetValue of an empty text still removes the value, and a
// non-empty text is stored as SetValue stored it. Read back from the file
// with Python's sqlite3 and the record reader.
TEST_F(FieldTest, EmptyTextIsStoredBySetStringOnly) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3"), "python3 with sqlite3");
    HDBField* set = NewField("String");
    HDBField* old = NewField("String");
    set->SetString("Default", "");
    set->SetString("Prefix", "A-");
    // "Min" gets a real value first so that the empty SetValue after it has something to remove.
    // The expected properties of this field therefore hold no "Min" line at all.
    set->SetValue("Min", HValue("1"));
    set->SetValue("Min", HValue(""));
    // This field is the control: its "Prefix" goes through SetValue, and the record must show the
    // same line as for the field that used SetString.
    old->SetValue("Prefix", HValue("A-"));
    HDBField* typeless = NewField("Number");
    // An emptied type stays in the record as an empty string, and GetType then answers -1, just as
    // for a name it does not know.
    typeless->SetString("Type", "");
    EXPECT_EQ(-1, typeless->GetType());
    const uint32_t ids[] = {set->GetOID(), old->GetOID(), typeless->GetOID()};
    CommitRun();
    // Returns the property lines of one stored field in the order the record reader prints them;
    // other lines, such as the class, are dropped. The blob file is overwritten by each call, so
    // the lines are collected before the next one.
    auto properties = [&](uint32_t fid) {
        const std::string path = root_ + "vesk5/data/db/" + std::to_string(did_) + ".dbmx";
        const std::string blob = root_ + "field.bin";
        CommandOutput(
            "python3 -c \"import sqlite3,sys\n"
            "d=sqlite3.connect(sys.argv[1])\n"
            "open(sys.argv[3],'wb').write(bytes(d.execute('SELECT object_data FROM "
            "vesk_main WHERE oid=?',(int(sys.argv[2]),)).fetchone()[0]))\" '" +
            path + "' " + std::to_string(fid) + " '" + blob + "'");
        const std::string record = CommandOutput("python3 '" + SourceDir() +
                                                 "/tests/odb/record_reader.py' '" + blob + "'");
        std::vector<std::string> lines;
        std::istringstream in(record);
        for (std::string line; std::getline(in, line);) {
            // With a start position of 0, rfind tries only the beginning of the line, which makes
            // this a prefix test.
            if (line.rfind("property ", 0) == 0) lines.push_back(line);
        }
        return lines;
    };
    // The "Default" line ends in a space because its value is empty; that trailing space is what
    // tells a stored empty string from a removed property.
    EXPECT_EQ((std::vector<std::string>{"property Type string String", "property Default string ",
                                        "property Prefix string A-"}),
              properties(ids[0]))
        << "\"Min\" removed";
    EXPECT_EQ(
        (std::vector<std::string>{"property Type string String", "property Prefix string A-"}),
        properties(ids[1]));
    EXPECT_EQ((std::vector<std::string>{"property Type string "}), properties(ids[2]));
    // Read back through the object, the empty text still has the string type. A property that was
    // removed has no such value to give.
    EXPECT_EQ(HValue::TYPE_STRING,
              HDBField::FindByID(Inner(), ids[0])->GetValue("Default").GetType());
}

TEST_F(FieldTest, ExtensionsAndRights) {
    struct Case {
        const char* ext;
        std::vector<std::string> entries;
        std::vector<std::pair<const char*, bool>> names;
    };
    // "Ext" is split at semicolons. An empty piece at the end is dropped, so "jpg;" gives one
    // entry, but one at the start or in the middle stays, so "a;;b" gives three. With no entries
    // every name passes, even one without an extension; with entries a name lacking one is
    // refused. Case is ignored: "photo.JPG" fits "jpg".
    const Case cases[] = {
        {"jpg;png", {"jpg", "png"}, {{"photo.JPG", true}, {"photo.png", true}, {"photo.gif", false}, {"photo", false}}},
        {"jpg;", {"jpg"}, {{"a.jpg", true}, {"a.", false}, {"a.png", false}}},
        {"", {}, {{"any.exe", true}, {"noext", true}}},
        {"a;;b", {"a", "", "b"}, {{"x.b", true}, {"x.c", false}}},
        {";jpg", {"", "jpg"}, {{"x.jpg", true}}},
    };
    for (const Case& c : cases) {
        HDBField* field = NewField("File");
        field->SetString("Ext", c.ext);
        HStringList list;
        // The entry put in beforehand must not turn up in the result, which shows that the call
        // empties the list before filling it.
        list.AddTail(HString("stale"));
        field->GetAllowedExtensions(list);
        std::vector<std::string> entries;
        for (HPosition p = list.GetHeadPosition(); p != nullptr;) {
            entries.emplace_back(list.GetNext(p).GetText());
        }
        EXPECT_EQ(c.entries, entries) << c.ext;
        for (const auto& [name, allowed] : c.names) {
            // The code stays 0 when nothing is thrown, so one comparison covers both outcomes: 0
            // for an allowed name and 13716 for a refused one.
            int32_t code = 0;
            try {
                field->CheckFileExtension(name);
            } catch (const HQorinException& e) {
                code = e.GetCode();
            }
            EXPECT_EQ(allowed ? 0 : 13716, code) << c.ext << " " << name;
        }
    }

    HDBField* field = NewField("String");
    SignIn(1);
    EXPECT_TRUE(field->CanRead()) << "no list";
    EXPECT_TRUE(field->CanWrite());
    HDBAccess* list = GetOrCreateDBAccess(field);
    // Until now the missing list left both rights open. Once a list exists it decides, and the
    // value 1 under "User" grants reading but not writing.
    list->SetInt("User", 1);
    EXPECT_TRUE(field->CanRead());
    EXPECT_FALSE(field->CanWrite());
    field->SetInt("ValidIndex", 1);
    EXPECT_EQ(1, field->IsIndexed());
    // HasIndex hands back the number stored under "Sort", here 2, and not a plain yes or no. It is
    // a separate setting from "ValidIndex", which IsIndexed reports.
    field->SetInt("Sort", 2);
    EXPECT_EQ(2, field->HasIndex());
    field->SetInt("Necessary", 1);
    EXPECT_EQ(1, field->IsNecessary());
}

TEST_F(FieldTest, LookupFieldsFollowTheirRelation) {
    const uint32_t other = NewDatabase("Source");
    HDBField* source = NewField("String", HDBDatabase::GetInner(other, 0));
    HDBField* lookup = NewField("String");
    // "RFID" holds only the ID of the source field. It does not say which database to search, so
    // without a relation the lookup yields null.
    lookup->SetInt("RFID", static_cast<int32_t>(source->GetOID()));
    EXPECT_EQ(nullptr, lookup->GetObject("LookupField")) << "no relation";
    // A relation definition naming the source database by "DID"; the
    // field-relation code judges it, here through its slot.
    HObject* definition = GetOrCreateChild(Inner(), "FieldRelation", HTYPE_TARGET, "Object");
    definition->SetInt("DID", static_cast<int32_t>(other));
    // The definition gets its "LookupFields" end first, because SetRelation below names that end
    // as the counterpart of the field's "LookupRelation".
    GetOrCreateRelation(definition, "LookupFields", 2, "LookupRelation", "Relation");
    ASSERT_EQ(1, lookup->SetRelation("LookupRelation", definition, "LookupFields", 1));
    EXPECT_EQ(definition, lookup->GetLookupRelation());
    // Stands in for the code that turns a definition into the related inner object. It asks
    // FindDatabase first, so that a deleted database gives null and GetInner is not called with a
    // dead number.
    GetDBLaterServices().relatedInner = [](HObject* d) -> HObject* {
        const uint32_t did = d->GetValue("DID").GetDWord();
        return HDBApplication::FindDatabase(did) != nullptr ? HDBDatabase::GetInner(did, 1)
                                                              : nullptr;
    };
    // The chain is field, relation, definition, inner object, and then the field whose ID equals
    // "RFID". The result is the source object itself.
    EXPECT_EQ(source, lookup->GetObject("LookupField"));
    DeleteDatabase(Root("DB")->GetObject("Databases"), other);
    EXPECT_EQ(nullptr, lookup->GetObject("LookupField")) << "the related database is gone";
    EXPECT_EQ(nullptr, lookup->GetRelatedField());

    // Index upkeep goes to its slot; removal without an index does nothing.
    std::vector<std::string> calls;
    // Records each call as text: a new entry gives "new" followed by the old value, which is
    // empty, and an update gives "update:old".
    GetDBLaterServices().updateFieldIndex = [&](HObject*, HObject*, HObject*, const HValue& old,
                                                bool isNew) {
        calls.push_back(std::string(isNew ? "new" : "update:") + old.GetText());
    };
    HObject* record = GetOrCreateChild(Inner(), "R", HTYPE_RECORD, "Record");
    lookup->AddToIndex(record);
    lookup->UpdateIndex(record, HValue("old"));
    lookup->RemoveFromIndex(record);
    // Two entries for three calls: the removal must leave no trace, and the order of the other two
    // counts.
    EXPECT_EQ((std::vector<std::string>{"new", "update:old"}), calls);
}

TEST(OperatorDefsTest, NamesSymbolsAndEnumeration) {
    struct Case {
        const char* name;
        int32_t index;
    };
    // Names match in any case but only as a whole, so "Mul" does not find "Multi". An empty name
    // and a null pointer are both answered with -1.
    const Case cases[] = {{"plus", 0}, {"PLUS", 0}, {"Plus", 0}, {"minus", 1}, {"Multi", 2},
                          {"div", 3},  {"Mul", -1}, {"", -1},    {nullptr, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.index, HDBOperatorDefs::IndexOf(c.name));
    // The symbols are compared as raw bytes, two to a symbol, so the outcome does not depend on
    // the encoding of this source.
    EXPECT_STREQ("\x81\x7b", HDBOperatorDefs::SymbolOf("Plus"));  // "＋"
    EXPECT_STREQ("\x81\x80", HDBOperatorDefs::SymbolOf("div"));   // "÷"
    EXPECT_EQ(nullptr, HDBOperatorDefs::SymbolOf("Mod"));
    HDBOperatorDefs defs;
    // Valid positions run from 0 to 3. One step outside on either side gives null.
    EXPECT_EQ(nullptr, defs.NameAt(-1));
    EXPECT_EQ(nullptr, defs.NameAt(4));
    // The table offers itself as a vector and refuses the target interface, so callers have to ask
    // for the right type before casting.
    EXPECT_EQ(nullptr, defs.QueryType(HTYPE_TARGET));
    auto* vector = static_cast<HVector*>(defs.QueryType(HTYPE_VECTOR));
    ASSERT_NE(nullptr, vector);
    EXPECT_EQ(4, vector->GetCount());
    std::vector<std::string> names;
    HVectorIterator* it = vector->GetIterator();
    while (it->HasNext()) names.emplace_back(it->GetNext().GetText());
    EXPECT_EQ((std::vector<std::string>{"Plus", "Minus", "Multi", "Div"}), names);
    // Reading past the last name is allowed and gives an empty value instead of failing.
    EXPECT_EQ(HValue::TYPE_EMPTY, it->GetNext().GetType());
}

}  // namespace
