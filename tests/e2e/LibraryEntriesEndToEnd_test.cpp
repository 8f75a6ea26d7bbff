// Per-user database entries written by the database application into a
// generated installation, then the built repair program run over it: the
// entries the application makes carry their key as "DID", so the program
// has nothing to repair for their users and leaves their files byte for
// byte, while it repairs the generated entries of the other users as ever.
// The stored rows are read back by the independent Python reader.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/HDBDatabase.h"
#include "db/HDBLibraryEntries.h"
#include "e2e/RepairInstallation.h"
#include "odb/HCollection.h"
#include "odb/HObjectPath.h"
#include "odb/HTarget.h"
#include "server/HObjectPath.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"
#include "system/HQorinDataSystem.h"

namespace {

using repair_e2e::Frame;
using repair_e2e::Installation;
using repair_e2e::Result;

const char kBegin[] = "Begin restoration of the database notification";
const char kCompleted[] = "Completed restoration of the database notification";

// The suite's data system opened in this process on the installation, as a
// request of a signed-in user would open it.
class Session {
public:
    explicit Session(const std::string& root) {
        HServerContext::Instance().Reset();
        ResetGeneralObjects();
        RootDirectory() = (root + "/").c_str();
        SetStandardBaseDirectories();
        system_ = std::make_unique<HQorinDataSystem>();
        system_->SetDatabaseKind("Tamvik", 2);
        RegisterDBApplicationHooks();
    }
    ~Session() {
        system_->Close();
        system_.reset();
        ResetGeneralObjects();
        ResetBaseDirectories();
        HServerContext::Instance().Reset();
    }
    bool SignIn(uint32_t uid) {
        HObject* user = GetChildByOID(system_->GetObject("Users"), uid, 0);
        if (user == nullptr) return false;
        system_->SetLoginUser(static_cast<HTarget*>(user->QueryType(HTYPE_TARGET)));
        return true;
    }
    void Commit() { system_->Commit(); }

private:
    std::unique_ptr<HQorinDataSystem> system_;
};

std::vector<std::string> RowsOf(const std::vector<std::string>& lines, int uid) {
    std::vector<std::string> rows;
    const std::string prefix = "row " + std::to_string(uid) + " ";
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) rows.push_back(line);
    }
    return rows;
}

// The "DID"s of one page of the user's "Libraries" through the map's row
// set, and the key that opens the next page (empty on the last).
std::vector<uint32_t> LibrariesPage(const HValue& head, int rows, std::string* next) {
    HObject* libraries = GetPersonalRoot()->GetObject("DB")->GetObject("Libraries");
    HObject* rowSet = libraries->GetObject("RowSet");
    rowSet->SetValue("Rows", HValue(rows));
    rowSet->SetValue("Head", head);
    std::vector<uint32_t> keys;
    auto* page = static_cast<HCollection*>(rowSet->QueryType(HTYPE_COLLECTION));
    for (HIterator* it = page->GetIterator(); it->HasNext();) {
        keys.push_back(it->GetNext()->GetValue("DID").GetDWord());
    }
    const HValue& after = rowSet->GetValue("Next");
    *next = after.IsEmpty() ? "" : std::to_string(after.GetInt());
    return keys;
}

}  // namespace

TEST(LibraryEntriesEndToEnd, EntriesMadeByTheApplicationNeedNoRepair) {
    REQUIRE_DWORD_MAP();
    Installation site("--case mixed");
    {
        Session session(site.Root());
        // User 5 holds good entries 7 and 9; user 4 has no "DB" yet.
        ASSERT_TRUE(session.SignIn(5));
        EXPECT_EQ(7u, GetLibraryEntry(7)->GetValue("DID").GetDWord());
        SetVisibleMemo(30, 0);
        TouchViewAccessTime(30);
        TouchRecordAccessTime(30, 4);
        NewRecordNotice(30)->SetDWord("RNumber", 4);
        NewRecordNotice(30)->SetDWord("RNumber", 5);
        RemoveRecordNotice(30, 4);
        SetSmartViewField(30, HValue("F30"));
        SetAlreadyAccess(30);
        SetLibraryImageView(2);
        std::string next;
        // Maps list their highest keys first.
        EXPECT_EQ((std::vector<uint32_t>{30, 9}), LibrariesPage(HValue(), 2, &next));
        EXPECT_EQ("7", next);
        EXPECT_EQ((std::vector<uint32_t>{7}), LibrariesPage(HValue(7), 2, &next));
        EXPECT_EQ("", next);
        session.Commit();
    }
    {
        // One user per run, as for a request.
        Session session(site.Root());
        ASSERT_TRUE(session.SignIn(4));
        EXPECT_EQ(1, GetVisibleMemo(44, 1));
        session.Commit();
    }
    const std::vector<std::string> before = site.Read(true);
    const std::vector<std::string> states = site.Read(false);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ("user 4 entries 44:44", states[1]);
    EXPECT_EQ("user 5 entries 7:7,9:9,30:30", states[2]);

    const Result result = site.Run();
    EXPECT_EQ(0, result.status);
    // The generated users are repaired as in every run; users 4 and 5 are
    // not named and their files keep every row.
    EXPECT_EQ(Frame(site.Root(), "RepairDBNotification",
                    {kBegin, "Repaired personal database 3", "Repaired personal database 8",
                     "Repaired personal database 9", kCompleted}),
              site.Log());
    const std::vector<std::string> after = site.Read(true);
    EXPECT_EQ(RowsOf(before, 4), RowsOf(after, 4));
    EXPECT_EQ(RowsOf(before, 5), RowsOf(after, 5));
    EXPECT_FALSE(RowsOf(after, 5).empty());

    // The application reads its entries back after the run.
    Session session(site.Root());
    ASSERT_TRUE(session.SignIn(5));
    EXPECT_EQ(0, GetVisibleMemo(30, 1));
    EXPECT_FALSE(GetRecordAccessTime(30, 4).IsEmpty());
    EXPECT_EQ(nullptr, FindRecordNotice(30, 4));
    ASSERT_NE(nullptr, FindRecordNotice(30, 5));
    EXPECT_STREQ("F30", GetSmartViewField(30).GetText());
    EXPECT_EQ(2, GetLibraryImageView());
}
