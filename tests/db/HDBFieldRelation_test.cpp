// Field relations: adding and changing them with their checks and the
// index upkeep of the related key field, validity, the link switches, the
// link HTML read back by Python's html.parser, and the lookup inputs.

#include "db/HDBFieldRelation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DBRecordSupport.h"
#include "TestComponents.h"
#include "db/HDBField.h"
#include "db/HDBIndexUpkeep.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "server/HOutputBuffer.h"
#include "server/HServerContext.h"

using namespace db_test;

namespace {

// Sets up two databases, one with the relation's own key field and one, Clients, with two
// candidate related fields, and runs the relation functions between them. Add covers the usual
// relation from key_ to relatedKey_, and Relation and RelatedField look objects up again by ID at
// each use. The CGI arguments and the output buffer are shared by the whole process, so a test
// that fills them affects whatever runs next.
class FieldRelationTest : public RecordsFixture {
protected:
    void SetUp() override {
        RecordsFixture::SetUp();
        RegisterDBFieldRelationServices();
        rdid_ = NewDatabase("Clients");
        key_ = AddField("String", false);
        relatedKey_ = AddFieldTo(rdid_, "String");
        relatedOther_ = AddFieldTo(rdid_, "String");
    }
    void TearDown() override {
        // The markup test switches buffering on. Switching it off and emptying the buffer here
        // also covers a test that ended early, so no later test inherits its output.
        SetOutputBuffering(0, 0);
        ClearOutputBuffer();
        RecordsFixture::TearDown();
    }
    // Records 1..count in database did, field fid holding "K<n>" when given.
    void MakeRecordsIn(uint32_t did, uint32_t count, uint32_t fid = 0) {
        // With fid 0 the records are still made but get no value, which is enough for a test that
        // only counts index entries.
        MakeRecordsOf(did, 1, count, [&](uint32_t n, HObject* record) {
            if (fid != 0) {
                RequireRecord(record)->SetItem(fid, HValue(("K" + std::to_string(n)).c_str()));
            }
        });
    }
    HDBField* RelatedField(uint32_t fid) {
        return HDBField::FindByID(HDBDatabase::GetInner(rdid_, 0), fid);
    }
    // The closing 1 and 0 are the two link switches: they put the relation into the link list
    // collected with 0 and keep it out of the one collected with 1.
    uint32_t Add(const char* name, int32_t search = 0, int32_t fuzzy = 0) {
        return AddFieldRelation(name, did_, key_, rdid_, relatedKey_, search, fuzzy, 1, 0);
    }
    HDBFieldRelation* Relation(uint32_t rlid) { return FindFieldRelation(Inner(), rlid); }
    static void AddArg(const char* name, const char* text) {
        GetCGIArgs().Add(name)->value.SetText(text);
    }
    uint32_t rdid_ = 0, key_ = 0, relatedKey_ = 0, relatedOther_ = 0;
};

// The caller names the exception class it expects, so a check covers the class as well as the
// code. An exception of an unrelated class passes through and fails the test, and -1 means that
// the call returned normally.
template <class E>
int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.GetCode();
    }
    return -1;
}

TEST_F(FieldRelationTest, AddChecksTheNameTheFieldsAndTheirTypes) {
    EXPECT_EQ(nullptr, FindFieldRelation(Inner(), 1));
    EXPECT_EQ(10204, CodeOf<HServerException>([&] { Add("  "); }));
    const uint32_t rlid = Add("Clients", 0, 7);
    ASSERT_NE(0u, rlid);
    HDBFieldRelation* relation = Relation(rlid);
    ASSERT_NE(nullptr, relation);
    EXPECT_STREQ("DBFieldRelation", relation->GetClassName());
    EXPECT_NE(nullptr, dynamic_cast<HDBFieldRelations*>(Inner()->GetObject("FieldRelations")));
    // The relation was added with search 0 and fuzzy 7, and the 7 is dropped. Further down, search
    // 1 with fuzzy 3 keeps its 3.
    EXPECT_EQ(0, relation->GetValue("Fuzzy").GetInt()) << "no fuzzy matching without a search";
    EXPECT_EQ(rdid_, relation->GetValue("RDID").GetDWord());
    EXPECT_EQ(13830, CodeOf<HQorinException>([&] { Add("Clients"); }));
    EXPECT_EQ(501, CodeOf<HServerException>([&] {
                  // An unknown own field and an unknown related database are both refused with
                  // 501, whereas the duplicate name above raises the other exception class.
                  AddFieldRelation("Other", did_, 9999, rdid_, relatedKey_, 0, 0, 0, 0);
              }));
    EXPECT_EQ(501, CodeOf<HServerException>([&] {
                  AddFieldRelation("Other", did_, key_, 9999, relatedKey_, 0, 0, 0, 0);
              }));
    const uint32_t searching = Add("Search", 1, 3);
    EXPECT_EQ(3, GetRelationFuzzy(Inner(), searching));
    EXPECT_EQ(501, CodeOf<HServerException>([&] { GetRelationFuzzy(Inner(), 4242); }));

    // Number may be related to Number and Calc, never to String.
    const uint32_t number = AddField("Number", false);
    const uint32_t calc = AddFieldTo(rdid_, "Calc");
    EXPECT_NE(0u, AddFieldRelation("Calc", did_, number, rdid_, calc, 0, 0, 0, 0));
    EXPECT_EQ(13831, CodeOf<HQorinException>([&] {
                  AddFieldRelation("Text", did_, number, rdid_, relatedOther_, 0, 0, 0, 0);
              }));
    // The pairs are type codes, own field first. Being equal is not enough: 8 with 8 is allowed
    // but 4 with 4 is not. The pair 6 and 7 is allowed in both directions.
    struct Case {
        int32_t own, related;
        bool ok;
    } const cases[] = {{0, 14, true}, {0, 2, false},  {3, 12, true},  {3, 7, false},
                       {7, 6, true},  {7, 3, false},  {8, 8, true},   {8, 10, false},
                       {15, 15, true}, {4, 4, false}, {13, 2, false}, {6, 7, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, CanRelateFieldTypes(c.own, c.related)) << c.own << " -> " << c.related;
    }
}

TEST_F(FieldRelationTest, TheRelatedKeyGetsAnIndexOnlyWhenItsPlaceChanges) {
    MakeRecordsIn(rdid_, 3);
    const uint32_t rlid = Add("Clients");
    EXPECT_EQ(1, RelatedField(relatedKey_)->GetValue("ValidIndex").GetInt());
    // The three records hold no value for this field and were made before the relation, yet the
    // new index counts all 3.
    EXPECT_EQ(3, Count(RelatedField(relatedKey_)->GetObject("Index")));

    // Without its index the key field stays so through a rename ...
    RelatedField(relatedKey_)->RemoveValue("ValidIndex");
    EXPECT_EQ(rlid, ModifyFieldRelation(rlid, "Customers", did_, key_, rdid_, relatedKey_, 0, 0,
                                        1, 1));
    EXPECT_STREQ("Customers", Relation(rlid)->GetValue("Name").GetText());
    EXPECT_EQ(1, Relation(rlid)->GetValue("ShowLinkFL").GetInt());
    // The flag was taken away by hand before the rename. Had ModifyFieldRelation rebuilt the index
    // on every call, it would be back here.
    EXPECT_EQ(0, RelatedField(relatedKey_)->IsIndexed());
    // ... and the other field gets one when the relation moves to it.
    ModifyFieldRelation(rlid, "Customers", did_, key_, rdid_, relatedOther_, 0, 0, 1, 1);
    EXPECT_EQ(1, RelatedField(relatedOther_)->GetValue("ValidIndex").GetInt());

    const uint32_t other = Add("Second");
    // A rename is checked against the other relations of the database as well: "Customers" already
    // belongs to the first one, so the second cannot take it.
    EXPECT_EQ(13830, CodeOf<HQorinException>([&] {
                  ModifyFieldRelation(other, "Customers", did_, key_, rdid_, relatedKey_, 0, 0, 0,
                                      0);
              }));
    EXPECT_EQ(501, CodeOf<HServerException>([&] {
                  ModifyFieldRelation(4242, "X", did_, key_, rdid_, relatedKey_, 0, 0, 0, 0);
              }));
    RemoveFieldRelation(did_, other);
    EXPECT_EQ(nullptr, Relation(other));
}

TEST_F(FieldRelationTest, ValidityNeedsAnotherReadableDatabase) {
    const uint32_t rlid = Add("Clients");
    EXPECT_TRUE(IsFieldRelationValid(did_, rlid));
    EXPECT_TRUE(IsFieldRelationLinkValid(did_, rlid));
    EXPECT_EQ(501, CodeOf<HServerException>([&] { IsFieldRelationValid(did_, 4242); }));

    // Within one database a relation is never valid.
    const uint32_t own = AddField("String", false);
    // Adding a relation from a database to itself is accepted; it is the validity test that turns
    // it down.
    const uint32_t self = AddFieldRelation("Self", did_, key_, did_, own, 0, 0, 1, 0);
    EXPECT_FALSE(IsFieldRelationValid(did_, self));

    // A field the user may not read makes it invalid.
    SetDBObjectAccessRight(RelatedField(relatedKey_), HValue("All"), false, false);
    EXPECT_FALSE(IsFieldRelationValid(did_, rlid));
    SetDBObjectAccessRight(RelatedField(relatedKey_), HValue("All"), true, true);
    // Validity is worked out from the current rights at each call, so giving the rights back is
    // enough to make the relation valid again.
    EXPECT_TRUE(IsFieldRelationValid(did_, rlid));

    // A related database that is gone: no related inner, and the link test
    // raises 501.
    Relation(rlid)->SetDWord("RDID", 9999);
    EXPECT_EQ(nullptr, Relation(rlid)->GetRelatedDatabase());
    // The two tests answer a missing database differently: this one returns false, while the link
    // test throws. A caller of the link test has to be ready for the 501.
    EXPECT_FALSE(IsFieldRelationValid(did_, rlid));
    EXPECT_EQ(501, CodeOf<HServerException>([&] { IsFieldRelationLinkValid(did_, rlid); }));
    EXPECT_EQ(501, CodeOf<HServerException>([&] { Relation(rlid)->GetObject("RelationLib"); }));

    // The link list leaves out the stale relation, the switched-off and the
    // one of another field.
    const uint32_t shown = Add("Shown");
    const uint32_t hidden = AddFieldRelation("Hidden", did_, key_, rdid_, relatedKey_, 0, 0, 0, 1);
    HPtrList list;
    // A leftover entry, to show that CollectLinkRelations empties the list before filling it. If
    // it only appended, the count below would be 2.
    list.AddTail(nullptr);
    CollectLinkRelations(did_, Field(key_), 0, list);
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ(shown, static_cast<HObject*>(list.GetAt(list.GetHeadPosition()))->GetOID());
    // The third argument chooses which link switch is looked at. With 1 the list holds only the
    // relation whose last switch is on, and the result of the call before is gone.
    CollectLinkRelations(did_, Field(key_), 1, list);
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ(hidden, static_cast<HObject*>(list.GetAt(list.GetHeadPosition()))->GetOID());

    // Relation arguments name relations by their exact IDs only.
    std::string name = "RL" + std::to_string(hidden);
    // A leading zero gives the same number but not the same name, so for relation 5 the argument
    // RL05 finds nothing and the answer is 0, meaning no relation.
    AddArg(("RL0" + std::to_string(shown)).c_str(), "1");
    EXPECT_EQ(0u, GetReLookupRelationFromArgs(did_, GetCGIArgs()));
    AddArg(name.c_str(), "1");
    EXPECT_EQ(hidden, GetReLookupRelationFromArgs(did_, GetCGIArgs()));

    Field(key_)->SetDWord("RFID", relatedKey_);
    ResetFieldRelations(Inner());
    // The reset empties the collection but leaves the object in place, and it also removes the
    // RFID value that was set on the key field.
    EXPECT_EQ(0, Collection(Inner()->GetObject("FieldRelations"))->GetCount());
    EXPECT_TRUE(Field(key_)->GetValue("RFID").IsEmpty());
}

// The link's markup as html.parser reads it.
TEST_F(FieldRelationTest, LinkMarkupKeepsTheNameAsText) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    AddArg("IMG_PATH", "/img");
    const uint32_t plain = Add("Clients");
    // The name holds a tag, an ampersand and a double quote, the characters that would change the
    // markup if they were written as they are.
    const uint32_t search = Add("<b>x</b>&\"", 1, 0);
    auto render = [&](uint32_t rlid) {
        // Buffering has to be on before the link is written, and the buffer is emptied first so
        // that the text fetched below is this link alone. It is emptied again once the text has
        // been copied out.
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
        WriteRelationLink(did_, 42, Relation(rlid));
        HString html;
        GetOutputContents(html);
        ClearOutputBuffer();
        // The markup reaches the script through a file on its standard input, so quotes in a
        // relation name never become part of the shell command. Binary mode keeps the bytes as
        // written.
        const std::string file = root_ + "link.html";
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(html.GetText(), 1, html.GetLength(), out);
        std::fclose(out);
        int status = 0;
        const std::string events = test_components::CommandOutput(
            "python3 '" + SourceDir() + "/tests/db/relation_link_oracle.py' < '" + file + "'",
            &status);
        EXPECT_EQ(0, status);
        return events;
    };
    const std::string script = system_->GetValue("Server").GetText();
    // Builds the script's event lines: S for a start tag with its attributes, T for text and E for
    // an end tag. The text is expected in its decoded form, so an escaped name must come back
    // exactly as it was given.
    auto expected = [&](const char* page, uint32_t rlid, const std::string& text) {
        return "S a href=" + script + "?page=" + page + "&did=" + std::to_string(did_) +
               "&rid=42&rlid=" + std::to_string(rlid) +
               " target=_blank\nS img border=0 src=/img/zup_relation16.png align=absMiddle\n"
               "S span style=font-weight:normal;font-size:80%\nT " +
               text + "\nE span\nE a\n";
    };
    EXPECT_EQ(expected("DBRecord", plain, "Clients"), render(plain));
    // A relation with search leads to the DBSearchResult page, one without to DBRecord; the other
    // parameters are the same.
    EXPECT_EQ(expected("DBSearchResult", search, "<b>x</b>&\""), render(search));
}

TEST_F(FieldRelationTest, LookupInputs) {
    HDBField* span = Field(AddField("TimeSpan", false));
    const uint32_t sid = span->GetOID();
    // Starts at 5 so that the empty result below proves that the call clears an old value.
    HValue out(HValue(5));
    GetLookupTimeSpanInput(sid, span, out);
    EXPECT_TRUE(out.IsEmpty()) << "no unit offered";
    span->SetInt("UnitHour", 1);
    span->SetInt("UnitMinute", 1);
    GetLookupTimeSpanInput(sid, span, out);
    EXPECT_EQ(HValue::TYPE_INT, out.GetType());
    EXPECT_EQ(0, out.GetInt()) << "an absent unit counts as 0";
    GetCGIArgs().Add((std::to_string(sid) + "_Hour").c_str())->value.SetInt(-2);
    GetCGIArgs().Add((std::to_string(sid) + "_Minute").c_str())->value.SetInt(5);
    GetLookupTimeSpanInput(sid, span, out);
    // Only the minutes count: 5 * 60 = 300. With the -2 hours included the sum would be 300 - 7200
    // = -6900.
    EXPECT_EQ(300, out.GetInt()) << "a negative unit is left out";

    const uint32_t date = AddField("Date", false);
    AddArg(("Text" + std::to_string(date)).c_str(), "2024/3/5");
    GetLookupDateInput(date, 8, out);
    ASSERT_EQ(HValue::TYPE_DATE, out.GetType());
    EXPECT_EQ(5, out.GetDate().day);
    // Add appends a further argument even when the name is already there, so the first date has to
    // be removed before "soon" is tried.
    GetCGIArgs().RemoveAll();
    AddArg(("Text" + std::to_string(date)).c_str(), "soon");
    GetLookupDateInput(date, 8, out);
    // Text that cannot be read as a date is handed on unchanged as a string, so callers must look
    // at the type before they call GetDate.
    EXPECT_EQ(HValue::TYPE_STRING, out.GetType());
    EXPECT_STREQ("soon", out.GetText());
}

}  // namespace
