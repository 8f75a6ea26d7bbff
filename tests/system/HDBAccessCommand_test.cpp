// The database application's rights command ("Access" of the data system):
// one table of kind x target x request arguments x signed in or guest over a
// small database application built from stored objects, whose access lists
// the test's own services judge, against the exact outcome.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "SettingsTestSupport.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "server/HServerException.h"
#include "system/HArgs.h"
#include "system/HQorinException.h"

using namespace settings_test;

namespace {

// Outcome of one call: "" allowed, "i:N" a plain int, "q:N" an
// HQorinException, "e:N" another HServerException, "s:TEXT" a thrown page
// name, "p:PAGE" a page switch.
std::string Outcome(const std::function<void()>& call) {
    // Handlers are tried in order, so the one for HServerException has to stay last: placed
    // earlier, it would also take the exceptions derived from it and report them as "e:". An
    // exception of a type not listed here leaves the function and fails the test.
    try {
        call();
    } catch (int code) {
        return "i:" + std::to_string(code);
    } catch (const char* text) {
        return std::string("s:") + text;
    } catch (const HSwitchPageException& e) {
        return std::string("p:") + e.GetPageName().GetText();
    } catch (const HQorinException& e) {
        return "q:" + std::to_string(e.GetCode());
    } catch (const HServerException& e) {
        return "e:" + std::to_string(e.GetCode());
    }
    return "";
}

// Holds a small application of two folders and four databases, and the hooks through which the
// data system asks about them. The hooks answer from the members and from the "Access" objects, so
// a test changes an outcome just by setting the request arguments and the login user before it
// invokes "Access".
class DBAccessTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        // The server is made before the system and, in TearDown, released after it, so the system
        // never outlives the server it runs under.
        server_ = std::make_unique<logintest::TestGeneralServer>();
        server_->SetMethod(HServer::kMethodGet);
        // The first user is the one signed in by the tests; the second exists to own a record that
        // the first did not create.
        userSpecs = {{{{"Name", "Taro"}}, {}}, {{{"Name", "Hanako"}}, {}}};
        MakeSystem();
        // The objects have to exist first, since the hooks registered next hand them out.
        BuildApplication();
        RegisterServices();
    }
    void TearDown() override {
        system_.reset();
        server_.reset();
        SettingsFixture::TearDown();
    }

    HObject* New(HObject* near) { return NewObjectOfClass("Object", near); }
    // An access list: valid or not, the bits it denies signed-in users and
    // guests, and its "Creator" bits.
    HObject* Access(HObject* owner, int valid, int deny, int guestDeny, int creator = 0) {
        HObject* access = New(owner);
        // The list is hung under its owner as "Access", the name the getDBAccess hook looks up.
        EXPECT_EQ(1, owner->SetObject("Access", access));
        access->SetInt("Valid", valid);
        access->SetInt("Deny", deny);
        access->SetInt("GuestDeny", guestDeny);
        access->SetInt("Creator", creator);
        return access;
    }

    void BuildApplication() {
        HObject* tamvik = Root("Tamvik");
        root_db_ = New(tamvik);
        ASSERT_EQ(1, tamvik->SetObject("DB", root_db_));
        HObject* folders = GetOrCreateChild(root_db_, "Folders", HTYPE_COLLECTION, "List");
        auto* list = static_cast<HCollection*>(folders->QueryType(HTYPE_COLLECTION));
        openFolder_ = New(folders);
        closedFolder_ = New(folders);
        ASSERT_EQ(1, list->Add(openFolder_));
        ASSERT_EQ(1, list->Add(closedFolder_));
        // 15 = 1 + 2 + 4 + 8 covers all the bits used by the lists here, for users and guests
        // alike. The open folder gets no list at all.
        Access(closedFolder_, 1, 15, 15);
        for (HObject* folder : {openFolder_, closedFolder_}) {
            // The folder's side of the relation has to be there before the databases are tied to
            // it through "Parent" below.
            GetOrCreateRelation(folder, "Databases", 2, "Parent", "Relation");
        }
        // 1: in the open folder, writing and deleting denied, creators may
        // write; 2: in the closed folder; 3: reading and writing denied, the
        // user administers it; 4: no access list.
        for (uint32_t id = 1; id <= 4; ++id) {
            HObject* database = New(tamvik);
            ASSERT_EQ(1, tamvik->SetObject(("Database" + std::to_string(id)).c_str(), database));
            // Each database has two places for a list: the one for records lies on "Inner", the
            // one for advanced rights on the database object itself.
            HObject* inner = New(database);
            ASSERT_EQ(1, database->SetObject("Inner", inner));
            databases_[id] = database;
        }
        auto* first = static_cast<HTarget*>(databases_[1]->QueryType(HTYPE_TARGET));
        auto* second = static_cast<HTarget*>(databases_[2]->QueryType(HTYPE_TARGET));
        // Databases 3 and 4 get no parent folder, so no folder's list can affect their outcomes.
        ASSERT_EQ(1, first->SetRelation("Parent", openFolder_, "Databases", 1));
        ASSERT_EQ(1, second->SetRelation("Parent", closedFolder_, "Databases", 1));
        // 10 = 2 + 8 denies writing (2) and deleting (8); reading (1) stays allowed. The creator
        // bits hold writing alone, so a user may write his own record but not delete it.
        Access(databases_[1]->GetObject("Inner"), 1, 10, 10, 2);
        // This list denies nothing. When access to database 2 is refused, the reason is therefore
        // the closed folder around it.
        Access(databases_[2]->GetObject("Inner"), 1, 0, 0);
        Access(databases_[3]->GetObject("Inner"), 1, 3, 3);
        // Record 5 belongs to the first user and record 6 to the second. "UID" is what tells a
        // record's creator from other users.
        for (auto [number, user] : {std::pair{5, userIDs[0]}, std::pair{6, userIDs[1]}}) {
            HObject* record = New(tamvik);
            record->SetDWord("UID", user);
            ASSERT_EQ(1, databases_[1]->GetObject("Inner")->SetObject(
                             ("R" + std::to_string(number)).c_str(), record));
        }
        // Advanced lists: 1 denies replacing, 3 gives nobody anything.
        advanced_[1] = Access(databases_[1], 1, 2, 2);
        advanced_[3] = Access(databases_[3], 0, 0, 0);
    }

    void RegisterServices() {
        // The lambdas keep a pointer to this fixture, so they may be called only as long as it
        // lives.
        HDataSystemHooks& hooks = HDataSystemContext::Instance().Hooks();
        hooks.dbApplicationRoot = [this] { return root_db_; };
        // An unknown ID gives null. The table shows what follows: reading a record of database 99
        // is a 501, while deleting that database passes.
        hooks.findDBDatabase = [this](uint32_t id) -> HObject* {
            auto it = databases_.find(id);
            return it != databases_.end() ? it->second : nullptr;
        };
        hooks.getDBAccess = [](HObject* object) { return object->GetObject("Access"); };
        hooks.isDBAccessValid = [](HObject* access) {
            return access->GetValue("Valid").GetInt() != 0;
        };
        // Returns the requested bits that are denied, 0 meaning allowed: a list with 10 asked for
        // 2 gives 2, asked for 1 gives 0. The login user is looked up at each call, so the same
        // list can judge a user and then a guest.
        hooks.isDBAccessDenied = [this](HObject* access, int32_t bits) {
            const char* which = system_->GetLoginUser() != nullptr ? "Deny" : "GuestDeny";
            return access->GetValue(which).GetInt() & bits;
        };
        // Depends on the database alone, not on who is signed in, so it also says yes for a guest.
        // The table still expects a guest to be sent to the login page.
        hooks.isDBDatabaseAdministrator = [this](HObject* db) { return db == databases_[3]; };
        // Databases 2 and 4 have no advanced list and give null. For database 4 this means that a
        // guest may use "CSV".
        hooks.getDBAdvancedAccessByID = [this](uint32_t id) -> HObject* {
            auto it = advanced_.find(id);
            return it != advanced_.end() ? it->second : nullptr;
        };
        hooks.canCreateDBFolder = [this] { return system_->GetLoginUser() != nullptr; };
        // Nobody may create a database, so a signed-in user is refused with 13794 even in the open
        // folder.
        hooks.canCreateDatabase = [] { return false; };
        // Number 7 was never stored and gives null. Writing it is refused like writing another
        // user's record.
        hooks.findDBRecord = [](HObject* inner, int32_t number) {
            return inner->GetObject(("R" + std::to_string(number)).c_str());
        };
    }

    std::string Id(HObject* object) { return std::to_string(object->GetOID()); }

    // "Access" "Read" "Folder" over the given request arguments, signed in
    // as `user` (null: a guest).
    std::string FolderRead(HTarget* user,
                           const std::vector<std::pair<std::string, std::string>>& request) {
        // The request arguments are shared with the system, so they are emptied before the call
        // and again after it.
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : request) Arg(name.c_str(), value.c_str());
        system_->SetLoginUser(user);
        HArgs args;
        args.Add(HValue("Read"));
        args.Add(HValue("Folder"));
        // Outcome turns every expected refusal into text, so the clean-up below is reached after a
        // refusal too.
        const std::string outcome = Outcome([&] { system_->Invoke("Access", &args); });
        GetCGIArgs().RemoveAll();
        system_->SetLoginUser(nullptr);
        return outcome;
    }

    std::unique_ptr<logintest::TestGeneralServer> server_;
    HObject* root_db_ = nullptr;
    HObject* openFolder_ = nullptr;
    HObject* closedFolder_ = nullptr;
    std::map<uint32_t, HObject*> databases_;
    std::map<uint32_t, HObject*> advanced_;
};

TEST_F(DBAccessTest, EveryKindAndTargetForUsersAndGuests) {
    // The folders' OIDs are known at run time only; request names such as "Open" followed by the
    // OID are therefore put together here.
    const std::string open = Id(openFolder_), closed = Id(closedFolder_);
    struct Case {
        std::vector<std::string> call;  // kind, target, record number
        std::vector<std::pair<std::string, std::string>> request;
        bool signedIn;
        std::string outcome;
    };
    // In database 1 writing is denied but granted to creators. A write without a record number
    // passes, number 5 passes as the user's own, and 6 and 7 are refused. A refused guest usually
    // gets the "DBLogin" page where a signed-in user gets a number, but "XML" answers a guest with
    // the number 13875 as well.
    const Case cases[] = {
        {{}, {}, false, ""},
        {{"read", "DATABASE"}, {{"DID", "1"}}, true, ""},
        {{"Read", "Other"}, {}, false, ""},
        // Record rights.
        {{"Read", "Record"}, {{"DID", "1"}}, true, ""},
        {{"Read", "Record"}, {{"DID", "3"}}, true, ""},  // the administrator reads
        {{"Write", "Record"}, {{"DID", "3"}}, true, "i:13723"},
        {{"Write", "Record"}, {{"DID", "3"}}, false, "s:DBLogin"},
        {{"Write", "Record"}, {{"DID", "1"}}, true, ""},  // creators may write
        {{"Write", "Record", "5"}, {{"DID", "1"}}, true, ""},
        {{"Write", "Record", "6"}, {{"DID", "1"}}, true, "i:13723"},
        {{"Write", "Record", "7"}, {{"DID", "1"}}, true, "i:13723"},
        {{"Delete", "Record", "5"}, {{"DID", "1"}}, true, "i:13725"},
        {{"Create", "Record"}, {{"DID", "1"}}, true, ""},
        {{"Read", "Record"}, {{"DID", "4"}}, false, ""},
        {{"Read", "Record"}, {{"DID", "2"}}, true, "q:13792"},
        {{"Read", "Record"}, {{"DID", "2"}}, false, "s:DBLogin"},
        {{"Read", "Record"}, {{"DID", "99"}}, true, "e:501"},
        {{"Read", "Record"}, {{"DID", "4294967297"}}, true, "e:501"},  // no wrap to 1
        // Folder reading.
        {{"Read", "Folder"}, {{"Open" + open, "x"}}, true, ""},
        {{"Read", "Folder"}, {{"Open" + closed, "x"}}, true, "q:13790"},
        {{"Read", "Folder"}, {{"Open" + open, "x"}, {"plus" + closed, "x"}}, false, "s:DBLogin"},
        // Every folder the request names is checked, not only the last.
        {{"Read", "Folder"}, {{"Plus" + closed, "x"}, {"Open" + open, "x"}}, true, "q:13790"},
        {{"Read", "Folder"}, {{"Plus", ""}, {"Open" + closed, "x"}}, true, "q:13790"},
        {{"Read", "Folder"}, {{"Plus", ""}, {"Open" + open, "x"}}, true, ""},
        {{"Read", "Folder"}, {{"Plus", closed}}, true, "q:13790"},
        {{"Read", "Folder"}, {{"MINUS", closed}}, false, "s:DBLogin"},
        {{"Read", "Folder"}, {{"Minus", open}}, true, ""},
        {{"Read", "Folder"}, {}, true, ""},
        // Folder and database writing and creating.
        {{"Write", "Folder"}, {{"ID", open}}, true, ""},
        {{"Write", "Folder"}, {{"ID", open}}, false, "s:DBLogin"},
        {{"Write", "Folder"}, {{"ID", closed}}, true, "q:13790"},
        {{"Write", "Database"}, {{"DID", "1"}}, true, "q:13776"},
        {{"Write", "Database"}, {{"DID", "1"}}, false, "s:DBLogin"},
        {{"Write", "Database"}, {{"DID", "3"}}, true, ""},
        {{"Write", "Database"}, {{"DID", "2"}}, true, "q:13792"},
        {{"Create", "Database"}, {{"ID", open}}, true, "q:13794"},
        {{"Create", "Database"}, {{"ID", open}}, false, "s:DBLogin"},
        {{"Delete", "Database"}, {{"DID", "99"}}, true, ""},
        // Advanced rights.
        {{"Advanced", "CSV"}, {{"DID", "4"}}, false, ""},
        {{"Advanced", "CSV"}, {{"DID", "1"}}, true, ""},
        {{"Advanced", "replace"}, {{"DID", "1"}}, true, "i:13872"},
        {{"Advanced", "Replace"}, {{"DID", "1"}}, false, "s:DBLogin"},
        {{"Advanced", "CSV"}, {{"DID", "3"}}, true, "i:13871"},
        {{"Advanced", "DeleteAll"}, {{"DID", "3"}}, true, "i:13873"},
        {{"Advanced", "ReLookup"}, {{"DID", "3"}}, true, "i:13874"},
        {{"Advanced", "RecordCopy"}, {{"DID", "3"}}, true, "i:13876"},
        {{"Advanced", "CSV"}, {{"DID", "3"}}, false, "s:DBLogin"},
        {{"Advanced", "Other"}, {{"DID", "3"}}, true, ""},
        {{"Advanced", "XML"}, {{"DID", "1"}}, true, ""},
        {{"Advanced", "XML"}, {{"DID", "3"}}, true, "i:13875"},
        {{"Advanced", "XML"}, {{"DID", "3"}}, false, "q:13875"},
        {{"Advanced", "XML"}, {{"DID", "2"}}, false, "q:13875"},
        {{"Advanced", "XML"}, {{"DID", "2"}}, true, "q:13792"},
        // Command line and the general system's kinds.
        {{"CommandLine", "x"}, {}, true, "i:10103"},
        {{"Login"}, {}, false, "p:Login"},
        {{"Login"}, {}, true, ""},
    };
    HTarget* taro =
        static_cast<HTarget*>(GetChildByOID(Root("Users"), userIDs[0], 0)->QueryType(HTYPE_TARGET));
    for (const Case& c : cases) {
        // Arguments and login user are set anew for each row, so that the rows do not depend on
        // their order.
        GetCGIArgs().RemoveAll();
        for (const auto& [name, value] : c.request) Arg(name.c_str(), value.c_str());
        system_->SetLoginUser(c.signedIn ? taro : nullptr);
        HArgs args;
        for (size_t i = 0; i < c.call.size(); ++i) {
            HValue value;
            // The third argument is a record number and is passed as an integer; the kind and the
            // target stay text.
            if (i == 2) {
                value.SetInt(std::stoi(c.call[i]));
            } else {
                value.SetCString(c.call[i].c_str());
            }
            args.Add(value);
        }
        std::string call;
        // Spells out the call and its request for the failure message, as the rows have no names
        // of their own.
        for (const auto& part : c.call) call += part + " ";
        for (const auto& [name, value] : c.request) call += name + "=" + value + " ";
        EXPECT_EQ(c.outcome, Outcome([&] { system_->Invoke("Access", &args); }))
            << call << (c.signedIn ? "(signed in)" : "(guest)");
    }
    GetCGIArgs().RemoveAll();
    system_->SetLoginUser(nullptr);

    // The call refused with 10103 in the table passes once the server reports a command line. It
    // comes last because the flag stays set on this test's server.
    server_->SetCommandLine(true);
    HArgs args;
    args.Add(HValue("CommandLine"));
    EXPECT_EQ("", Outcome([&] { system_->Invoke("Access", &args); }));
}

// A tree button ("Plus" or "Minus" with a folder of its own) added to a
// request that opens a closed folder does not open it, in either order, for
// a signed-in user (13790) or a guest (the login page).
TEST_F(DBAccessTest, PlusOrMinusNeverOpensAClosedFolder) {
    HTarget* taro =
        static_cast<HTarget*>(GetChildByOID(Root("Users"), userIDs[0], 0)->QueryType(HTYPE_TARGET));
    const std::string open = Id(openFolder_), closed = Id(closedFolder_);
    // If the closed folder had the OID 1, the button itself would name it, and the cases below
    // would no longer show what "Open" alone decides.
    ASSERT_NE("1", closed);
    // The button's own folder 1 is no closed folder: alone it passes.
    for (const char* button : {"Plus", "Minus"}) {
        EXPECT_EQ("", FolderRead(taro, {{button, "1"}})) << button;
        EXPECT_EQ("", FolderRead(taro, {{button, "1"}, {"Open" + open, "1"}})) << button;
        // Both orders are tried, since a check that stopped at the first folder named, or kept
        // just the last, would pass one of them.
        for (bool buttonFirst : {true, false}) {
            std::vector<std::pair<std::string, std::string>> request = {{button, "1"},
                                                                         {"Open" + closed, "1"}};
            if (!buttonFirst) std::swap(request[0], request[1]);
            const std::string order = std::string(button) + (buttonFirst ? " first" : " last");
            EXPECT_EQ("q:13790", FolderRead(taro, request)) << order;
            EXPECT_EQ("s:DBLogin", FolderRead(nullptr, request)) << order;
        }
    }
}

}  // namespace
