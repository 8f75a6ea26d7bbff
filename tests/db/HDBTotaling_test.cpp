// Totals in temporary databases: which fields may be totaled and which may
// group (relations judged in the database they look up, with a bound on
// chains), the group and cross lists with their numbered flags, the
// settings writer and the copy, the function table, and the operation
// log's name look-up.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DBSettingsSupport.h"
#include "db/HDBLibraryLog.h"
#include "db/HDBTimeCalculator.h"
#include "db/HDBTotaling.h"
#include "odb/HObjectCasts.h"
#include "VESKTools/HVector.h"

using namespace db_test;

namespace {

// Turns a refusal into a number that can be compared: the code of the HServerException that call
// throws, or 0 when it returns normally. In the expectations 0 therefore means "accepted". An
// exception of another type is not caught here and fails the test.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

class TotalingTest : public DBSettingsFixture {
protected:
    // AddField comes from the base fixture, so the base set-up has to run before the four fields
    // are made.
    void SetUp() override {
        DBSettingsFixture::SetUp();
        number_ = AddField("Number", false);
        date_ = AddField("Date", false);
        text_ = AddField("Text", false);
        string_ = AddField("String", false);
    }
    // A time calculation of two date constants (a span) or of a date and a
    // span (a date).
    uint32_t AddTimeCalc(bool span) {
        const uint32_t fid = AddField("TimeCalc", false);
        // The operands and the operator are stored on the calculator object that belongs to the
        // field, not on the field itself.
        HDBTimeCalculator* calc = HDBTimeCalculator::GetOrCreate(Field(fid));
        HValue day;
        day.SetDate(HDate(2024, 3, 10));
        calc->SetString("CalcType", "Operation");
        calc->SetString("Operand1", "date");
        calc->SetValue("Const1", day);
        // Date minus date leaves a span, date plus timespan leaves a date. The field type is
        // "TimeCalc" both times, so a check has to look at the calculation to tell them apart.
        calc->SetString("Operator", span ? "Minus" : "Plus");
        calc->SetString("Operand2", span ? "date" : "timespan");
        // The second constant has to be of the kind Operand2 names: a date for the span, the plain
        // number 60 for the timespan.
        calc->SetValue("Const2", span ? day : HValue(60));
        return fid;
    }
    // A relation field of database did looking up field rfid of database
    // rdid (no definition when rdid is 0).
    uint32_t AddRelation(uint32_t did, uint32_t rdid, uint32_t rfid) {
        HObject* inner = HDBDatabase::GetInner(did, 0);
        // An existing "Fields" list is reused, so several relations made in one database end up
        // side by side in it.
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewObjectOfClass("DBField", inner);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns one.
        EXPECT_EQ(1, Collection(fields)->Add(field));
        field->SetString("Type", "Relation");
        // The field ID is stored even when no definition follows. The "without lookup" case thus
        // knows a field but has no way to its database.
        field->SetDWord("RFID", rfid);
        if (rdid != 0) {
            HObject* definition = NewObjectOfClass("Object", inner);
            EXPECT_EQ(1, Collection(GetOrCreateChild(inner, "FieldRelations", HTYPE_COLLECTION,
                                                     "List"))
                             ->Add(definition));
            definition->SetDWord("RDID", rdid);
            // The definition's "LookupFields" end is made first, since SetRelation below names it
            // as the far end of the field's "LookupRelation".
            GetOrCreateRelation(definition, "LookupFields", 2, "LookupRelation", "Relation");
            EXPECT_EQ(1, static_cast<HTarget*>(field->QueryType(HTYPE_TARGET))
                             ->SetRelation("LookupRelation", definition, "LookupFields", 1));
        }
        return field->GetOID();
    }
    HDBTotaling* NewTotaling() { return NewDBTotalingIn(GetOrCreateDBTotalings(did_)); }
    // Wraps a field ID as a number. The group and cross functions take a value because they also
    // accept an item name such as "CTime" or the ID written as digits.
    static HValue Id(uint32_t fid) {
        HValue v;
        v.SetDWord(fid);
        return v;
    }
    // Gives -1 when there is no list under the name, so that a missing list is told apart from an
    // empty one, which gives 0.
    static int32_t AsVectorCount(HDBTotaling* totaling, const char* name) {
        HVector* list = AsVector(totaling->GetObject(name));
        return list != nullptr ? list->GetCount() : -1;
    }
    // Marks a number with "#", so a field ID 12 shows as "#12" and cannot pass for the text "12".
    static std::string Show(const HValue& v) {
        return v.GetType() == HValue::TYPE_INT ? "#" + std::to_string(v.GetInt())
                                               : std::string(v.GetText());
    }

    uint32_t number_ = 0, date_ = 0, text_ = 0, string_ = 0;
};

TEST_F(TotalingTest, FieldsThatMayBeTotaledOrGroup) {
    const uint32_t other = NewDatabase("Other");
    const uint32_t otherNumber = AddField("Number", false);  // in this database
    HObject* otherInner = HDBDatabase::GetInner(other, 0);
    HObject* otherFields = GetOrCreateChild(otherInner, "Fields", HTYPE_COLLECTION, "DBFields");
    // AddField only serves the fixture's own database, so fields of the other one are put into its
    // list by hand.
    auto otherField = [&](const char* type) {
        HObject* field = NewObjectOfClass("DBField", otherInner);
        EXPECT_EQ(1, Collection(otherFields)->Add(field));
        field->SetString("Type", type);
        return field->GetOID();
    };
    const uint32_t remoteNumber = otherField("Number");
    const uint32_t remoteText = otherField("Text");
    const uint32_t toNumber = AddRelation(did_, other, remoteNumber);
    const uint32_t toText = AddRelation(did_, other, remoteText);
    // No field of the other database has the ID 999, so the relation itself is sound but its
    // target is missing.
    const uint32_t toNothing = AddRelation(did_, other, 999);
    const uint32_t noLookup = AddRelation(did_, 0, remoteNumber);
    // A relation that looks itself up never ends.
    const uint32_t loop = AddRelation(did_, did_, 0);
    // The field's own ID is known only after it is made, so it starts with 0 and is pointed at
    // itself here. The check must give up after a bounded number of steps; without a bound this
    // case would hang.
    Field(loop)->SetDWord("RFID", loop);
    struct Case {
        const char* what;
        uint32_t fid;
        // The expected codes of the two checks, 0 for accepted.
        int32_t totaled, grouped;
    } cases[] = {
        {"Number", otherNumber, 0, 0},
        {"Calc", AddField("Calc", false), 0, 0},
        {"TimeSpan", AddField("TimeSpan", false), 0, 0},
        {"TimeCalc span", AddTimeCalc(true), 0, 0},
        {"TimeCalc date", AddTimeCalc(false), 13847, 0},
        {"Date", date_, 13847, 0},
        {"String", string_, 13847, 0},
        {"Text", text_, 13847, 13847},
        {"File", AddField("File", false), 13847, 13847},
        {"Numbering", AddField("Numbering", false), 13847, 13847},
        {"missing", 999, 13846, 0},
        {"relation to a number", toNumber, 0, 0},
        {"relation to a text", toText, 13847, 13847},
        {"relation to a missing field", toNothing, 13846, 0},
        {"relation without lookup", noLookup, 501, 501},
        {"relation loop", loop, 13847, 13847},
    };
    // The two checks differ on purpose. A date cannot be totaled (13847) but may group, a text may
    // do neither, and a missing field is refused for totaling (13846) yet passes as a group.
    // Relations give the answer of the field they reach: to a number 0 and 0, to a text 13847
    // twice.
    for (const Case& c : cases) {
        EXPECT_EQ(c.totaled, Code([&] { CheckTotaledField(Inner(), c.fid); })) << c.what;
        EXPECT_EQ(c.grouped, Code([&] { CheckTotalingGroupField(Inner(), Id(c.fid)); })) << c.what;
    }
    // The record items are accepted by name in any letter case.
    for (const char* item : {"creator", "MODIFIER", "CTime", "mtime"}) {
        EXPECT_EQ(0, Code([&] { CheckTotalingGroupField(Inner(), HValue(item)); })) << item;
    }
}

TEST_F(TotalingTest, GroupAndCrossFieldsWithTheirFlags) {
    HDBTotaling* totaling = NewTotaling();
    SetTotalingName(totaling, "Sum", true);
    totaling->SetString("Type", "total");
    SetTotalingFID(totaling, Inner(), number_, "total");
    // The field being totaled may neither group nor cross. The refused calls store nothing:
    // "Creator", added next, becomes group 1.
    EXPECT_EQ(13843, Code([&] { AddTotalingGroupField(totaling, Inner(), Id(number_), false, HValue()); }));
    EXPECT_EQ(13843, Code([&] { AddTotalingCrossField(totaling, Inner(), Id(number_), HValue()); }));
    AddTotalingGroupField(totaling, Inner(), HValue("Creator"), true, HValue("ym"));
    AddTotalingGroupField(totaling, Inner(), HValue(std::to_string(date_).c_str()), false,
                          HValue("ymd"));
    AddTotalingGroupField(totaling, Inner(), Id(string_), true, HValue());
    // Three groups are the limit. The extra one is dropped without an exception, so group 4 reads
    // as empty and the list stays at 3.
    AddTotalingGroupField(totaling, Inner(), HValue("MTime"), true, HValue("y"));  // a fourth
    AddTotalingCrossField(totaling, Inner(), HValue("CTime"), HValue("m"));
    // Only one cross field is kept. The second is ignored together with its format, which is why
    // "m" and not "d" is read below.
    AddTotalingCrossField(totaling, Inner(), Id(date_), HValue("d"));  // a second
    EXPECT_EQ("Creator", Show(GetTotalingGroupField(totaling, 1)));
    EXPECT_EQ("#" + std::to_string(date_), Show(GetTotalingGroupField(totaling, 2)))
        << "a digits text is stored as the field ID";
    EXPECT_EQ("#" + std::to_string(string_), Show(GetTotalingGroupField(totaling, 3)));
    EXPECT_TRUE(GetTotalingGroupField(totaling, 4).IsEmpty());
    // Groups count from 1, and an index outside the list gives an empty value.
    EXPECT_TRUE(GetTotalingGroupField(totaling, 0).IsEmpty());
    EXPECT_EQ(3, AsVectorCount(totaling, "SubFIDs"));
    // A set flag is stored as "1" under the number of its group; a flag given as false leaves no
    // value at all, as "Graph2" shows.
    EXPECT_EQ("1", std::string(totaling->GetValue("Graph1").GetText()));
    EXPECT_TRUE(totaling->GetValue("Graph2").IsEmpty());
    EXPECT_EQ("1", std::string(totaling->GetValue("Graph3").GetText()));
    EXPECT_EQ("ymd", std::string(totaling->GetValue("DateFormat2").GetText()));
    EXPECT_TRUE(totaling->GetValue("DateFormat3").IsEmpty());
    EXPECT_EQ("CTime", Show(GetTotalingCrossField(totaling, 1)));
    EXPECT_EQ(1, AsVectorCount(totaling, "HSubFIDs"));
    EXPECT_EQ("m", std::string(GetTotalingCrossDateFormat(totaling).GetText()));
    // No sort key was set on this totaling, and "r" is what the getter then answers.
    EXPECT_STREQ("r", GetTotalingSID(totaling));

    // A count keeps no field and may group by the field totaled before.
    SetTotalingFID(totaling, Inner(), 999, "COUNT");
    // The unknown field 999 raises no error for a count, and the ID stored before is gone.
    EXPECT_TRUE(totaling->GetValue("FID").IsEmpty());
    totaling->SetString("Type", "Count");
    // The list is full with three groups, so without clearing it the next field would be dropped
    // as a fourth.
    ClearTotalingGroupFields(totaling);
    AddTotalingGroupField(totaling, Inner(), Id(number_), false, HValue());
    EXPECT_EQ("#" + std::to_string(number_), Show(GetTotalingGroupField(totaling, 1)));
    // Group 1 had its flag set before. Clearing must remove the numbered flags and formats too, or
    // the new group would inherit them.
    EXPECT_TRUE(totaling->GetValue("Graph1").IsEmpty());
    EXPECT_TRUE(totaling->GetValue("DateFormat2").IsEmpty()) << "cleared";
    ClearTotalingCrossFields(totaling);
    // Clearing leaves an empty list in place, hence 0 and not -1.
    EXPECT_EQ(0, AsVectorCount(totaling, "HSubFIDs"));
    EXPECT_TRUE(totaling->GetValue("DateFormatH1").IsEmpty());
}

TEST_F(TotalingTest, SettingsCopyTableAndLogName) {
    HDBTotalingSettings settings;
    settings.name = HValue("By month");
    settings.type = HValue("Ave");
    settings.fid = HValue(std::to_string(number_).c_str());
    // The arrays of the settings count from 0, the getters from 1: graphs[0] is read back as graph
    // 1.
    settings.groupFields[0] = HValue("CTime");
    settings.graphs[0] = true;
    settings.dateFormats[0] = HValue("ym");
    settings.sortKey = HValue("v1");
    settings.order = true;
    settings.crossTable = true;
    settings.crossField = Id(date_);
    settings.crossDateFormat = HValue("y");
    HDBTotaling* source = NewTotaling();
    SetDBTotaling(source, Inner(), settings, true);
    EXPECT_EQ(number_, GetTotalingFID(source));
    EXPECT_STREQ("Ave", GetTotalingType(source));
    EXPECT_STREQ("v1", GetTotalingSID(source));
    EXPECT_TRUE(GetTotalingOrder(source));
    EXPECT_TRUE(GetTotalingCrossTable(source));
    EXPECT_TRUE(GetTotalingGraph(source, 1));
    EXPECT_EQ("ym", std::string(GetTotalingDateFormat(source, 1).GetText()));

    HDBTotaling* target = NewTotaling();
    SetTotalingName(target, "Kept", false);
    // The target starts with two groups and the source has one, so a copy that only overwrote
    // would leave the second group and its flag behind.
    AddTotalingGroupField(target, Inner(), Id(string_), true, HValue());
    AddTotalingGroupField(target, Inner(), Id(date_), true, HValue());
    // With false the target keeps its own name; the same copy with true further down replaces it.
    CopyDBTotaling(source, Inner(), target, false);
    EXPECT_STREQ("Kept", GetTotalingName(target));
    EXPECT_EQ(1, AsVectorCount(target, "SubFIDs")) << "exactly the source's one group field";
    EXPECT_FALSE(GetTotalingGraph(target, 2));
    EXPECT_EQ("CTime", Show(GetTotalingGroupField(target, 1)));
    EXPECT_EQ("#" + std::to_string(date_), Show(GetTotalingCrossField(target, 1)));
    EXPECT_STREQ("v1", GetTotalingSID(target));
    CopyDBTotaling(source, Inner(), target, true);
    EXPECT_STREQ("By month", GetTotalingName(target));

    settings.name = HValue(" ");
    // The last argument decides whether the name is handled: the blank name is refused with 10204
    // here, and the same settings pass with false below.
    EXPECT_EQ(10204, Code([&] { SetDBTotaling(target, Inner(), settings, true); }));
    // The copy left "v1" in the target. Writing an empty key must replace it, so that the getter
    // answers "r" again.
    settings.sortKey = HValue();
    SetDBTotaling(target, Inner(), settings, false);
    EXPECT_STREQ("r", GetTotalingSID(target));

    HDBTotalingDefs defs;
    std::string names;
    for (HVectorIterator* it = defs.GetIterator(); it->HasNext();) {
        names += std::string(it->GetNext().GetText()) + " ";
    }
    // Each name is followed by a space, the last one too.
    EXPECT_EQ("Total Ave Max Min Count ", names);
    EXPECT_EQ(nullptr, defs.NameAt(5));
    // The number is the position in the list above, counted from 0 and found in any letter case;
    // an unknown name gives -1.
    EXPECT_EQ(4, TotalingTypeFromName("count"));
    EXPECT_EQ(-1, TotalingTypeFromName("Sum"));

    // The operation log names a totaling by its "Name".
    HDBAddRecordLogWriter writer(did_, 1, 0);
    // Only a part is looked for, as the text may hold more than the name. An unknown ID gives an
    // empty text and not a null pointer, which EXPECT_STREQ would tell apart.
    EXPECT_NE(std::string::npos, std::string(writer.TotalingText(source->GetOID())).find("By month"));
    EXPECT_STREQ("", writer.TotalingText(999));
}

}  // namespace
