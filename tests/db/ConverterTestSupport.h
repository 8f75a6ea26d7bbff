#ifndef TESTS_DB_CONVERTERTESTSUPPORT_H_
#define TESTS_DB_CONVERTERTESTSUPPORT_H_

// Fixtures of older stored formats for the version converters, written with
// the object layer from the stored names the converters read: databases
// whose inner root carries a given "Version" and the settings of the oldest
// format (Grovlin access values, an old single view, old notification flags,
// customise items, "Red" formats, field conditions without operator).
//
// Stored classes of parts built elsewhere ("DBView", "DBDefault", ...) are
// given plain stand-ins here when the program has none registered, so the
// fixtures can be written and read back by their class names.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "DBTestSupport.h"
#include "VESKTools/HVector.h"
#include "db/HDBConverter.h"
#include "db/HDBField.h"
#include "db/HDBJuvet80ToTamvik90.h"
#include "db/HDBNotificationCondition.h"
#include "odb/HContainerList.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "odb/HRecord.h"

namespace db_test {

using test_components::CommandOutput;

template <const char* kName, class Base>
class StandIn : public Base {
public:
    explicit StandIn(HDatabase* database) : Base(database) {}
    const char* GetClassName() override { return kName; }
};

inline constexpr char kDBViews[] = "DBViews";
inline constexpr char kDBView[] = "DBView";
inline constexpr char kDBFormViews[] = "DBFormViews";
inline constexpr char kDBFormView[] = "DBFormView";
inline constexpr char kDBConditionFormats[] = "DBConditionFormats";
inline constexpr char kDBConditionFormat[] = "DBConditionFormat";
inline constexpr char kDBDefault[] = "DBDefault";
inline constexpr char kDBScripts[] = "DBScripts";
inline constexpr char kDBScript[] = "DBScript";
inline constexpr char kDBTemplates[] = "DBTemplates";
inline constexpr char kDBTemplate[] = "DBTemplate";

template <const char* kName, class Base>
void RegisterStandInIfMissing() {
    if (HPersist* probe = HObjectRegisterBase::CreateByName(nullptr, kName)) {
        delete probe;
        return;
    }
    static HObjectRegister<StandIn<kName, Base>> entry(kName);
}

inline void RegisterConverterStandIns() {
    RegisterStandInIfMissing<kDBViews, HContainerList>();
    RegisterStandInIfMissing<kDBView, HTarget>();
    RegisterStandInIfMissing<kDBFormViews, HContainerList>();
    RegisterStandInIfMissing<kDBFormView, HTarget>();
    RegisterStandInIfMissing<kDBConditionFormats, HContainerList>();
    RegisterStandInIfMissing<kDBConditionFormat, HTarget>();
    RegisterStandInIfMissing<kDBDefault, HTarget>();
    RegisterStandInIfMissing<kDBScripts, HContainerList>();
    RegisterStandInIfMissing<kDBScript, HTarget>();
    RegisterStandInIfMissing<kDBTemplates, HContainerList>();
    RegisterStandInIfMissing<kDBTemplate, HTarget>();
}

// The field IDs and objects of an old-format database.
struct OldDatabase {
    uint32_t did = 0;
    uint32_t text = 0;     // "String", access "All" 100
    uint32_t number = 0;   // "Number", access "All" 20
    uint32_t boolean = 0;  // "Boolean"
    uint32_t date = 0;     // "Date"
    uint32_t listView = 0;  // a member of "Views" with a "Red" format
    uint32_t boolCondition = 0;
    uint32_t textCondition = 0;
};

class ConverterFixture : public DBFixture {
protected:
    void SetUp() override {
        DBFixture::SetUp();
        RegisterConverterStandIns();
        ResetStandaloneMode();
    }
    void TearDown() override {
        SetDBConverterClock(nullptr);
        ResetStandaloneMode();
        DBFixture::TearDown();
    }

    HObject* Inner(uint32_t did) { return HDBDatabase::GetInner(did, 0); }
    static HVector* Vector(HObject* object) { return AsVector(object); }
    static HObject* NewIn(HObject* list, const char* className) {
        HObject* object = NewObjectOfClass(className, list);
        EXPECT_EQ(1, Collection(list)->Add(object));
        return object;
    }
    static HObject* Items(HObject* owner, const char* name, std::vector<HValue> values) {
        HObject* list = GetOrCreateChild(owner, name, HTYPE_VECTOR, "Items");
        for (const HValue& value : values) AsVector(list)->Add(value);
        return list;
    }
    static HValue Int(int32_t value) { return HValue(value); }
    static std::vector<HValue> ValuesOf(HObject* list) {
        std::vector<HValue> values;
        if (HVector* vector = AsVector(list)) {
            for (int32_t i = 0; i < vector->GetCount(); ++i) values.push_back(vector->GetAt(i));
        }
        return values;
    }
    static HDBAccess* Access(HObject* owner, const char* name = "Access") {
        return GetOrCreateDBAccessChild(owner, name);
    }
    uint32_t AddField(HObject* inner, const char* type) {
        HObject* fields = GetOrCreateChild(inner, "Fields", HTYPE_COLLECTION, "DBFields");
        HObject* field = NewIn(fields, "DBField");
        field->SetString("Type", type);
        field->SetString("Name", type);
        return field->GetOID();
    }
    // "Version" of the inner root: the text, or none for an empty one.
    static void SetVersion(HObject* holder, const char* version) {
        if (*version == '\0') {
            holder->RemoveValue("Version");
        } else {
            holder->SetString("Version", version);
        }
    }

    // A database with every setting the oldest format had, stamped with
    // `version`, committed and closed.
    OldDatabase BuildOldDatabase(const char* name, const char* version) {
        OldDatabase db;
        db.did = NewDatabase(name);
        HObject* inner = Inner(db.did);
        db.text = AddField(inner, "String");
        db.number = AddField(inner, "Number");
        db.boolean = AddField(inner, "Boolean");
        db.date = AddField(inner, "Date");
        HObject* fields = inner->GetObject("Fields");
        Access(Collection(fields)->Lookup(db.text))->SetInt("All", 100);
        Access(Collection(fields)->Lookup(db.number))->SetInt("All", 20);
        HDBAccess* access = Access(inner);
        access->SetInt("All", 100);
        access->SetItem(static_cast<uint32_t>(userIDs.at(1)), Int(20));

        // The old single view, without a name, columns out of field order.
        HObject* old = NewObjectOfClass("DBView", inner);
        EXPECT_EQ(1, inner->SetObject("View", old));
        Items(old, "FIDs", {Int(db.number), Int(db.text), Int(999)});

        // A list view whose "Number" column is red for negatives.
        HObject* views = GetOrCreateChild(inner, "Views", HTYPE_COLLECTION, "DBViews");
        HObject* view = NewIn(views, "DBView");
        view->SetString("Name", "List");
        Access(view)->SetInt("All", 40);
        Items(view, "FIDs", {Int(db.number)});
        Items(view, "RIs", {HValue("CTime")});
        HMap* formats = AsMap(GetOrCreateChild(view, "Formats", HTYPE_MAP, "DWordMap"));
        HObject* format = NewObjectOfClass("Object", view);
        EXPECT_EQ(1, formats->Add(Int(db.number), format));
        format->SetString("Red", "1");
        GetOrCreateChild(format, "Cell", 0, "Object")->SetString("BgColor", "#eeeeee");
        GetOrCreateChild(format, "Font", 0, "Object")->SetInt("Size", 3);
        GetOrCreateChild(format, "Style", 0, "Object")->SetInt("Bold", 1);
        db.listView = view->GetOID();

        HObject* customize = GetOrCreateChild(inner, "Customize", 0, "Object");
        customize->SetString("Advanced", "on");
        customize->SetString("Memo", "on");
        Items(customize, "Menus", {HValue("csv")});
        inner->SetInt("TotalCount", 1);

        // Old notification flags, and two field conditions without operator.
        HObject* notification = GetOrCreateChild(inner, "Notification", 0, "Object");
        notification->SetInt("AddRecord", 1);
        notification->SetInt("DeleteRecord", 1);
        notification->SetInt("Event", 1);
        notification->SetInt("Record", 1);
        notification->SetString("Footer", "foot");
        notification->SetTimeStamp("MTime", settings_test::kRunTime - 100);
        Items(notification, "Addresses", {HValue("12"), HValue("a@example.com")});
        Items(notification, "FIDs", {Int(db.text), Int(db.text)});
        HCollection* conditions = Collection(GetOrCreateNotificationConditions(inner));
        auto* boolCondition = dynamic_cast<HDBNotificationCondition*>(
            NewObjectOfClass("DBNotificationCondition", inner));
        EXPECT_EQ(1, conditions->Add(boolCondition));
        boolCondition->SetType(8);
        boolCondition->SetFID(static_cast<int32_t>(db.boolean));
        auto* textCondition = dynamic_cast<HDBNotificationCondition*>(
            NewObjectOfClass("DBNotificationCondition", inner));
        EXPECT_EQ(1, conditions->Add(textCondition));
        textCondition->SetType(8);
        textCondition->SetFID(static_cast<int32_t>(db.text));
        textCondition->SetConditionValue(HValue("x"));
        db.boolCondition = boolCondition->GetOID();
        db.textCondition = textCondition->GetOID();

        SetVersion(inner, version);
        CloseDatabaseByID(db.did);
        return db;
    }

    // The stored text of a database's inner root.
    std::string Version(uint32_t did) { return Inner(did)->GetValue("Version").GetText(); }

    std::string Sha256(const std::string& path) {
        return CommandOutput("sha256sum < '" + path + "'");
    }
    std::string Integrity(uint32_t did) {
        return CommandOutput("sqlite3 '" + DatabaseFile(did) + "' 'PRAGMA integrity_check'");
    }
    // The record reader's text of one stored object of database did (the
    // file must be committed and closed).
    std::string ReadRecord(uint32_t did, uint32_t oid, bool items = false) {
        const std::string blob = root_ + "record.bin";
        const std::string extract =
            "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
            "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE "
            "oid=?',(int(sys.argv[2]),)).fetchone()[0])\" '" +
            DatabaseFile(did) + "' " + std::to_string(oid) + " '" + blob + "'";
        std::string out = CommandOutput(extract);
        out += CommandOutput("python3 '" + SourceDir() + "/tests/odb/record_reader.py' '" + blob +
                             "'" + (items ? " --items" : ""));
        std::remove(blob.c_str());
        return out;
    }
    std::string DataFile(const char* name) { return root_ + "vesk5/data/" + name; }
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace db_test

#endif  // TESTS_DB_CONVERTERTESTSUPPORT_H_
