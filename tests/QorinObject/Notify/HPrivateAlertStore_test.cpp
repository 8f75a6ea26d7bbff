// The private alert store in a login user's personal database: the stored
// tree, storing and updating alerts, the pool of retired objects, removal
// by key and by application, and the stored values read back from the
// SQLite file by an independent reader.

#include "QorinObject/Notify/HPrivateAlertStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NotifyTestSupport.h"
#include "QorinObject/Notify/HAlertData.h"
#include "VESKTools/HDWordArray.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "system/HQorinDataSystem.h"
#include "system/HUsers.h"

namespace {

using notify_test::NotifyTest;
using notify_test::Source;
namespace fs = std::filesystem;

// Casts the result of QueryType without a check, so the object passed in must exist and support
// the collection type.
HCollection* Collection(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

// Counts through the named relation under the private alert root, so pool sizes are checked apart
// from the lookups by OID. The tests use it with "NewAlerts" for alerts in use and "OldAlerts" for
// retired ones.
int32_t CountOf(const char* relation) {
    return Collection(
               GetOrCreateRelation(GetPrivateAlertRoot(), relation, 2, "PrivateAlert", "Relation"))
        ->GetCount();
}

// Builds a complete internal record in which only the parts that form the key, the subject and the
// two times vary. The fixed values reappear literally in the stored dump that
// StoringTwiceUpdatesOneAlert expects, so a change here must be made there too.
std::unique_ptr<HInternalAlertData> Internal(const char* key, const char* id, const char* subject,
                                             int32_t time = 1000, int32_t modified = 1001) {
    auto record = std::make_unique<HInternalAlertData>();
    record->application = "Library";
    // A null key leaves dbKey as constructed, which is how a test gets an alert keyed by its ID
    // alone.
    if (key != nullptr) record->dbKey.SetChars(key, -1);
    record->id = id;
    record->creatorID = 3;
    record->creator = "Creator";
    record->time = time;
    record->modifierID = 4;
    record->modifier = "Mod";
    record->modifiedTime = modified;
    record->subject = subject;
    record->data = "Data";
    record->fileCount = 2;
    record->delay = 1;
    record->url = "http://u/";
    return record;
}

// Gives each test a fresh main database and a logged-in user, because the store functions take no
// database argument and work on the personal database of the current login. Tests store and look
// up through those functions, then may call Stored to see what reached the disk.
class PrivateAlertStoreTest : public NotifyTest {
protected:
    void SetUp() override {
        // The base set-up comes first because root_ is used just below to build the data path.
        NotifyTest::SetUp();
        ResetBaseDirectories();
        data_ = root_ + "/vesk5/data";
        fs::create_directories(data_);
        std::vector<uint32_t> ids;
        ASSERT_TRUE(notify_test::MakeMainDatabase(data_, 1, &ids));
        // The user ID is kept because it also names the personal database file that Stored opens.
        userID_ = ids[0];
        system_ = std::make_unique<HQorinDataSystem>();
        ASSERT_TRUE(system_->LoginByPassword(userID_, HString()));
    }
    void TearDown() override {
        // A failed assertion in SetUp still leads to TearDown, possibly before system_ was
        // created, hence the test for null. The system is closed before it is destroyed, and the
        // base directories are reset only after that.
        if (system_) system_->Close();
        system_.reset();
        ResetBaseDirectories();
        NotifyTest::TearDown();
    }

    // Commits and closes the personal database (pointers into it are gone
    // afterwards) and prints the objects' stored properties with the
    // independent reader.
    std::string Stored(std::initializer_list<uint32_t> oids) {
        // Commit and close come before the reader starts, so that it sees finished data in the
        // file. As the database stays closed afterwards, a test calls this last and keeps plain
        // OIDs, not object pointers, for it.
        HDatabase* database = system_->GetDatabase("Personal");
        EXPECT_TRUE(database->Commit(0));
        EXPECT_TRUE(database->Close());
        // The output encoding is forced to UTF-8 so that the expected bytes don't depend on the
        // machine's locale.
        std::string command = "PYTHONIOENCODING=utf-8 python3 '" + Source() +
                              "/tests/QorinObject/Notify/alert_store_reader.py' '" + data_ +
                              "/personal/" + std::to_string(userID_) + ".odbx'";
        for (uint32_t oid : oids) command += " " + std::to_string(oid);
        // Error output is merged into the result, so a failing reader shows its message in the
        // failed comparison.
        return test_components::CommandOutput(command + " 2>&1");
    }

    std::string data_;
    uint32_t userID_ = 0;
    std::unique_ptr<HQorinDataSystem> system_;
};

TEST_F(PrivateAlertStoreTest, TheStoredTree) {
    // This has to run before GetPrivateAlertRoot, which creates the root; the find variant only
    // looks and returns null on a new database.
    EXPECT_EQ(FindPrivateAlertRoot(), nullptr);
    HObject* root = GetPrivateAlertRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(FindPrivateAlertRoot(), root);
    EXPECT_STREQ(static_cast<HPersist*>(root->QueryType(HTYPE_PERSIST))->GetClassName(), "Object");
    HObject* alerts = GetAlertsList();
    EXPECT_STREQ(static_cast<HPersist*>(alerts->QueryType(HTYPE_PERSIST))->GetClassName(), "List");
    HObject* applications = GetAlertApplications();
    EXPECT_STREQ(static_cast<HPersist*>(applications->QueryType(HTYPE_PERSIST))->GetClassName(),
                 "UniqueStringMap");
    EXPECT_EQ(FindAlertApplication(applications, "Library"), nullptr);
    HObject* app = CreateAlertApplication(applications, "Library");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(CreateAlertApplication(applications, "Library"), nullptr) << "the name is taken";
    EXPECT_EQ(FindAlertApplication(applications, "Library"), app);
    HObject* appAlerts = GetAppAlerts(app);
    EXPECT_STREQ(static_cast<HPersist*>(appAlerts->QueryType(HTYPE_PERSIST))->GetClassName(),
                 "UniqueStringRelation");
    HTarget* appTarget = static_cast<HTarget*>(app->QueryType(HTYPE_TARGET));
    HRelationItem* entry = nullptr;
    // The link is checked from both ends: the application's "AppAlerts" entry names "Application"
    // as its back relation, and further down the alert itself gains a relation of that name once
    // it is added.
    EXPECT_NE(appTarget->GetRelationOfKind("AppAlerts", 4, &entry), nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->backName, "Application");

    HObject* alert = NewAlertObject(alerts);
    EXPECT_TRUE(AddAppAlert(appAlerts, "5-12", alert));
    // The refused alert was still created in the list by NewAlertObject; only its entry under the
    // key is rejected, and the first alert keeps the key.
    EXPECT_FALSE(AddAppAlert(appAlerts, "5-12", NewAlertObject(alerts))) << "the key is taken";
    EXPECT_EQ(FindAppAlert(appAlerts, "5-12"), alert);
    EXPECT_EQ(LookupNewAlert(alert->GetOID()), alert);
    EXPECT_EQ(LookupOldAlert(alert->GetOID()), nullptr);
    EXPECT_EQ(LookupInCollection(alerts, alert->GetOID()), alert);
    EXPECT_NE(static_cast<HTarget*>(alert->QueryType(HTYPE_TARGET))->GetRelation("Application"),
              nullptr);
    // Removing the key undoes only the link to the application, including the alert's back
    // relation. The alert object remains and is still used below, until it is taken out of the
    // list.
    EXPECT_TRUE(RemoveAppAlert(appAlerts, "5-12"));
    EXPECT_FALSE(RemoveAppAlert(appAlerts, "5-12"));
    EXPECT_EQ(FindAppAlert(appAlerts, "5-12"), nullptr);
    EXPECT_EQ(static_cast<HTarget*>(alert->QueryType(HTYPE_TARGET))->GetRelation("Application"),
              nullptr);
    // The OID is copied first because the alert pointer must not be relied on once the object has
    // left the list.
    const uint32_t oid = alert->GetOID();
    EXPECT_TRUE(RemoveAlertFromList(oid));
    EXPECT_EQ(LookupInCollection(GetAlertsList(), oid), nullptr);
    EXPECT_FALSE(RemoveAlertFromList(oid));
}

// A key is the database key, a dash and the ID, whether the database key is a number or text. An
// unset or empty database key drops the dash as well, so "12" results and not "-12".
TEST_F(PrivateAlertStoreTest, AlertKeys) {
    EXPECT_STREQ(MakeAlertKey(HValue(5), "12"), "5-12");
    EXPECT_STREQ(MakeAlertKey(HValue("da.2008.1.31"), "3"), "da.2008.1.31-3");
    EXPECT_STREQ(MakeAlertKey(HValue(), "12"), "12");
    EXPECT_STREQ(MakeAlertKey(HValue(""), "12"), "12");
}

TEST_F(PrivateAlertStoreTest, StoringTwiceUpdatesOneAlert) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3") && !Source().empty(), "python3");
    auto first = Internal("5", "12", "First", 1000, 1001);
    const uint32_t oid = StoreAlertDataObject(first.get());
    ASSERT_NE(oid, 0u);
    // Same application, database key and ID as the first record, so the key is again "5-12" and
    // the store must find the existing object. Every value that differs shows whether it belongs
    // to creation or to modification.
    auto second = Internal("5", "12", "Second", 2000, 2001);
    second->creator = "Other";
    second->creatorID = 9;
    second->modifierID = 8;
    EXPECT_EQ(StoreAlertDataObject(second.get()), oid);
    EXPECT_EQ(Collection(GetAlertsList())->GetCount(), 1);
    EXPECT_EQ(FindAlertByKey("Library", "5-12")->GetOID(), oid);
    // Database key "5" and ID 12 given separately lead to the same alert as the joined key.
    EXPECT_EQ(FindAlertByOID("Library", HValue("5"), 12)->GetOID(), oid);
    EXPECT_EQ(FindAlertForRecord(second.get())->GetOID(), oid);
    // The ID alone doesn't match an alert that has a database key, and the same key under another
    // application is a different alert.
    EXPECT_EQ(FindAlertByKey("Library", "12"), nullptr);
    EXPECT_EQ(FindAlertByKey("Calendar", "5-12"), nullptr);
    EXPECT_STREQ(
        FindAlertApplication(GetAlertApplications(), "Library")->GetValue("Name").GetText(),
        "Library");

    // An empty database key keys the alert by its ID alone.
    auto noKey = Internal(nullptr, "12", "NoKey");
    const uint32_t other = StoreAlertDataObject(noKey.get());
    EXPECT_NE(other, oid);
    EXPECT_EQ(FindAlertByKey("Library", "12")->GetOID(), other);

    // Creation values stay from the first store; the rest is the second's.
    EXPECT_EQ(Stored({oid}), "oid " + std::to_string(oid) +
                                 "\n"
                                 "Creator=string Creator\nCreateorID=int 3\nCTime=timestamp 1000\n"
                                 "AlertDataType=string Internal\nDBKey=string 5\nOID=int 12\n"
                                 "AppName=string Library\nFileCount=int 2\nDelay=int 1\n"
                                 "Subject=string Second\nData=string Data\nURL=string http://u/\n"
                                 "Modifier=string Mod\nModifierID=int 8\nMTime=timestamp 2001\n");
}

TEST_F(PrivateAlertStoreTest, ExternalRecordsAndDataCut) {
    REQUIRE_COMPONENT(test_components::PythonHas("sqlite3") && !Source().empty(), "python3");
    HExternalAddAlertData added;
    added.id = "U1";
    added.application = "Sibling";
    added.type = 2;
    added.delay = 3;
    added.subject = "S";
    // 200 single bytes are longer than the limit of 128, so the expected text below holds 128 of
    // them.
    added.data = std::string(200, 'd').c_str();
    added.creator = "Who";
    added.time = 1000;
    added.url = "http://s/";
    added.arrivalTime = 1500;
    const uint32_t external = StoreAlertDataObject(&added);
    ASSERT_NE(external, 0u);
    // An external record has no database key, so its ID "U1" is the whole key.
    EXPECT_EQ(FindAlertByKey("Sibling", "U1")->GetOID(), external);

    // 127 single bytes, then a double-byte character across the limit: kept
    // whole (129 bytes).
    auto sjis = Internal("1", "1", "Sjis");
    // The two-byte character occupies bytes 128 and 129. A cut at exactly 128 would leave half a
    // character, so the limit gives way by one byte and the 50 following bytes are dropped.
    sjis->data = (std::string(127, 'a') + "\x82\xa0" + std::string(50, 'b')).c_str();
    const uint32_t cutWhole = StoreAlertDataObject(sjis.get());
    auto exact = Internal("1", "2", "Exact");
    // Exactly at the limit, so nothing may be cut.
    exact->data = std::string(128, 'c').c_str();
    const uint32_t whole = StoreAlertDataObject(exact.get());

    HExternalDeleteAlertData removal;
    removal.id = "U1";
    removal.application = "Sibling";
    // An OID of 0 is the answer for a record that isn't stored, here a withdrawal and then a null
    // pointer.
    EXPECT_EQ(StoreAlertDataObject(&removal), 0u) << "withdrawals are not stored";
    EXPECT_EQ(StoreAlertDataObject(nullptr), 0u);

    const std::string out = Stored({external, cutWhole, whole});
    // The external record names no modifier, so creator "Who" and time 1000 are expected as
    // modifier and modification time too. The arrival time is kept separately as RTime.
    EXPECT_NE(out.find("oid " + std::to_string(external) +
                       "\nCreator=string Who\nCTime=timestamp 1000\n"
                       "AlertDataType=string External\nUniqueID=string U1\n"
                       "AppName=string Sibling\nType=int 2\nDelay=int 3\nSubject=string S\n"
                       "Data=string " +
                       std::string(128, 'd') +
                       "\nURL=string http://s/\nModifier=string Who\n"
                       "MTime=timestamp 1000\nRTime=timestamp 1500\n"),
              std::string::npos)
        << out;
    // The reader prints the two stored bytes as the three UTF-8 bytes of the same character, so
    // the printed text is one byte longer than the stored one.
    EXPECT_NE(out.find("Data=string " + std::string(127, 'a') + "\xe3\x81\x82\n"),
              std::string::npos)
        << "129 bytes, the character whole";
    EXPECT_NE(out.find("Data=string " + std::string(128, 'c') + "\n"), std::string::npos);
}

TEST_F(PrivateAlertStoreTest, RetiredObjectsAreReused) {
    auto record = Internal("5", "12", "S");
    const uint32_t oid = StoreAlertDataObject(record.get());
    HObject* alert = FindAlertByKey("Library", "5-12");
    // A property the store doesn't write itself. Clearing must remove it too, or it would turn up
    // in the unrelated alert that takes over the object.
    alert->SetString("FID", "added by a module");
    EXPECT_TRUE(RemoveAlertForRecord(record.get(), true));
    EXPECT_EQ(FindAlertByKey("Library", "5-12"), nullptr);
    // Retiring moves the object between relations without deleting it, so the same pointer and OID
    // are now found among the old alerts.
    EXPECT_EQ(LookupOldAlert(oid), alert);
    EXPECT_EQ(LookupNewAlert(oid), nullptr);
    EXPECT_TRUE(alert->GetValue("Subject").IsEmpty()) << "values cleared";
    EXPECT_TRUE(alert->GetValue("FID").IsEmpty());
    EXPECT_EQ(static_cast<HTarget*>(alert->QueryType(HTYPE_TARGET))->GetRelation("Application"),
              nullptr);

    auto next = Internal("6", "1", "Next");
    // The key is now "6-1" instead of "5-12", yet the OID is the same. An OID therefore doesn't
    // identify one alert for good; the key does.
    EXPECT_EQ(StoreAlertDataObject(next.get()), oid) << "the retired object is taken again";
    EXPECT_EQ(Collection(GetAlertsList())->GetCount(), 1) << "\"Alerts\" does not grow";
    EXPECT_EQ(CountOf("OldAlerts"), 0);
    EXPECT_EQ(CountOf("NewAlerts"), 1);
    EXPECT_STREQ(alert->GetValue("Subject").GetText(), "Next");
    EXPECT_EQ(alert->GetValue("CTime").GetInt(), 1000) << "creation values set when taken";

    // Oldest first: two retired objects are taken in the order they retired.
    auto a = Internal("7", "1", "A");
    auto b = Internal("7", "2", "B");
    const uint32_t oa = StoreAlertDataObject(a.get());
    const uint32_t ob = StoreAlertDataObject(b.get());
    // The alert stored second is retired first, so the order of retirement differs from the order
    // of storing and the test can tell which one decides. The two removals also take different
    // routes, by OID and by key, into the same pool.
    EXPECT_TRUE(RetireAlert(GetAlertsList(), ob));
    EXPECT_TRUE(RemoveAlertByKey("Library", "7-1", 0));
    EXPECT_FALSE(RetireAlert(GetAlertsList(), 999999)) << "not in the list";
    auto c = Internal("8", "1", "C");
    EXPECT_EQ(StoreAlertDataObject(c.get()), ob);
    auto d = Internal("8", "2", "D");
    EXPECT_EQ(StoreAlertDataObject(d.get()), oa);
}

// A removal carries a time, and an alert modified after that time survives it. This keeps a late
// removal from taking away an alert that has since been updated.
TEST_F(PrivateAlertStoreTest, RemovalByKeyKeepsNewerAlerts) {
    struct Case {
        int32_t time;
        bool removed;
    };
    // The alert is created at 100 and modified at 300. Times 100 and 299 keep it, so the
    // modification time is what counts; 300 removes it, so equal times are enough. Zero and
    // negative times skip the comparison.
    const Case cases[] = {{100, false}, {299, false}, {300, true},
                          {301, true},  {0, true},    {-5, true}};
    for (const Case& c : cases) {
        auto record = Internal("5", "12", "S", 100, 300);
        ASSERT_NE(StoreAlertDataObject(record.get()), 0u);
        EXPECT_EQ(RemoveAlertByKey("Library", "5-12", c.time), c.removed) << c.time;
        EXPECT_EQ(FindAlertByKey("Library", "5-12") == nullptr, c.removed) << c.time;
        // Clears what the first two cases keep, so that the next case starts without the alert.
        // The result is ignored because after the other cases nothing is left to remove.
        RemoveAlertByKey("Library", "5-12", 0);
    }
    EXPECT_FALSE(RemoveAlertByKey("Library", "none", 0));
    EXPECT_FALSE(RemoveAlertByKey("Unknown", "5-12", 0));

    // The record's own time is the removal's time unless it is ignored.
    auto stored = Internal("5", "12", "S", 100, 300);
    StoreAlertDataObject(stored.get());
    // The modification time of 0 isn't used as the removal's time, since 0 would remove the alert
    // unconditionally. The time 200 counts and lies below the stored 300, so the alert stays until
    // the time is ignored.
    auto older = Internal("5", "12", "S", 200, 0);
    EXPECT_FALSE(RemoveAlertForRecord(older.get(), false));
    EXPECT_TRUE(RemoveAlertForRecord(older.get(), true));
    HExternalAddAlertData added;
    added.id = "U1";
    added.application = "Sibling";
    added.time = 50;
    added.url = "u";
    StoreAlertDataObject(&added);
    HExternalDeleteAlertData removal;
    removal.id = "U1";
    removal.application = "Sibling";
    // The external alert has no modification time of its own and is dated by its time of 50, so a
    // withdrawal at 60 is late enough to remove it.
    removal.time = 60;
    EXPECT_TRUE(RemoveAlertForRecord(&removal, false));
    EXPECT_EQ(FindAlertByKey("Sibling", "U1"), nullptr);
}

TEST_F(PrivateAlertStoreTest, ApplicationWideOperations) {
    // Removing all alerts of an unknown application succeeds, unlike RemoveAlertByKey, which
    // returns false when it finds nothing.
    EXPECT_TRUE(RemoveApplicationAlerts("Never")) << "an unknown application has nothing";
    HDWordArray values;
    HDWordArray times;
    EXPECT_EQ(CollectApplicationAlertValues("Never", "OID", values, times), 0);

    // Stored out of order on purpose, so that sorted results can't come from the order of storing.
    // Each modification time is 400 plus the ID, which lets the times be matched to the values.
    for (const char* id : {"3", "1", "2"}) {
        auto record = Internal("5", id, "S", 100, 400 + std::atoi(id));
        StoreAlertDataObject(record.get());
    }
    auto other = Internal("5", "9", "S");
    other->application = "Calendar";
    const uint32_t calendar = StoreAlertDataObject(other.get());

    // The map walks its keys in order: 5-1, 5-2, 5-3.
    EXPECT_EQ(CollectApplicationAlertValues("Library", "OID", values, times), 3);
    ASSERT_EQ(values.GetSize(), 3);
    EXPECT_EQ(values[0], 1u);
    EXPECT_EQ(values[1], 2u);
    EXPECT_EQ(values[2], 3u);
    EXPECT_EQ(times[0], 401u);
    EXPECT_EQ(times[2], 403u);

    EXPECT_TRUE(RemoveApplicationAlerts("Library"));
    // The three alerts move to the retired pool, and the one still in use is Calendar's, which
    // must not be touched.
    EXPECT_EQ(CountOf("OldAlerts"), 3);
    EXPECT_EQ(CountOf("NewAlerts"), 1);
    EXPECT_EQ(FindAlertByKey("Library", "5-1"), nullptr);
    EXPECT_EQ(FindAlertByKey("Calendar", "5-9")->GetOID(), calendar);
    values.RemoveAll();
    times.RemoveAll();
    EXPECT_EQ(CollectApplicationAlertValues("Library", "OID", values, times), 0);
    // The application is known by now but has no alerts left, and that counts as success too.
    EXPECT_TRUE(RemoveApplicationAlerts("Library"));
}

}  // namespace
