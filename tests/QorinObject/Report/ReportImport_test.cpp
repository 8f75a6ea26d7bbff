// Report import: records written by Python's csv module, split by the
// project's CSV reader and imported one by one; the column layout with the
// form's "Partner" and "Time" on and off, the company and member lists, the
// road through the working draft and CreateReport, and who may import.

#include "QorinObject/Report/HReportImport.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Report/HReportDrafts.h"
#include "QorinObject/Report/HReportStore.h"
#include "ReportTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HServerException.h"
#include "odb/HMap.h"
#include "odb/HObjectCasts.h"
#include "odb/HRecord.h"
#include "odb/HTarget.h"
#include "server/HServer.h"
#include "server/HServerContext.h"

namespace {

using namespace report_test;

// Runs the step and turns an HServerException into its code; 0 means the step ended without one.
// Other exception types pass through. A value the step computes is dropped, so a result code that
// is returned rather than thrown also shows up here as 0.
int32_t CodeOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// A request run: the rights checks of page callers apply.
class PageRun {
public:
    // The server is registered for the lifetime of the object. The destructor clears the pointer
    // before m_server is destroyed, and it also runs when an ASSERT leaves the test early. It sets
    // null instead of the previous server, so nested runs would end the outer one as well.
    PageRun() { HServerContext::Instance().SetServer(&m_server); }
    ~PageRun() { HServerContext::Instance().SetServer(nullptr); }

private:
    HServer m_server;
};

// The fixture holds two company cards and a form with a "String" and a "File" item. The object IDs
// of the first card and the text item are kept, because the tests compare entries and read record
// items by ID.
class ReportImportTest : public ReportTest {
protected:
    // The login comes first, so the cards and form items are made by user 0. The keys "001" and
    // "0007" have different numbers of leading zeros, which the lookup of "007" in a later test
    // depends on.
    void SetUp() override {
        ReportTest::SetUp();
        Login(0);
        m_acme = Card("Acme", "001");
        Card("Zeta", "0007");
        m_topic = FormItem("String");
        FormItem("File");
    }
    // The card goes into two places: the card list, where it is found by object ID, and the sign
    // index, where it is found under the key as written, zeros included. A card missing from the
    // index could not be reached by a key such as "001".
    uint32_t Card(const char* name, const char* sign) {
        HObject* cards = GetAddressCards();
        HObject* card = NewObjectOfClass("AddressCompany", cards);
        EXPECT_EQ(Coll(cards)->Add(card), 1);
        card->SetValue("Name", HValue(name));
        card->SetValue("Sign", HValue(sign));
        EXPECT_EQ(AsMap(GetSignIndex())->Add(HValue(sign), card), 1);
        return card->GetOID();
    }
    // The returned object ID is also the key under which a report's record holds the value of this
    // form item, as the GetItem(m_topic) check shows.
    uint32_t FormItem(const char* type) {
        HObject* items = GetReportFormItems();
        HObject* item = NewObjectOfClass("Object", items);
        EXPECT_EQ(Coll(items)->Add(item), 1);
        item->SetValue("Type", HValue(type));
        return item->GetOID();
    }
    // Marks one fixed field of the form as switched off. Nothing here switches it on again, so
    // cases that need the field must run before this call.
    void Disable(const char* field) {
        GetOrCreateChild(GetReportForm(), field, HTYPE_TARGET, "Object")->SetValue("Disable", HValue(1));
    }
    // The rows are Python source text, pasted into a small script as a list literal, so the
    // quoting of the resulting file is that of Python's csv module. The stream is a temporary: it
    // is flushed and closed at the end of its statement, before python3 reads the script. Opening
    // with newline='' keeps Python from translating the line ends that csv writes itself.
    std::vector<std::unique_ptr<HStringList>> PythonCsv(const std::string& rows) {
        const std::string path = DataDirectory() + "/reports.csv";
        std::ofstream(DataDirectory() + "/write.py")
            << "import csv,sys\nrows = " << rows
            << "\nwith open(sys.argv[1], 'w', newline='') as f:\n    csv.writer(f).writerows(rows)\n";
        test_components::CommandOutput("python3 '" + DataDirectory() + "/write.py' '" + path + "'");
        std::vector<std::unique_ptr<HStringList>> records;
        HCSVReader reader(path.c_str(), HFile::ModeRead);
        // A new list is made for each read, since the vector takes ownership of the filled ones.
        // The list made for the read that fails at the end is dropped by the break.
        for (;;) {
            auto fields = std::make_unique<HStringList>();
            if (!reader.ReadRecord(fields.get())) break;
            records.push_back(std::move(fields));
        }
        return records;
    }
    int32_t Reports() { return Coll(GetReports())->GetCount(); }
    // The newest report (the highest object ID).
    HObject* LastReport() {
        // The whole collection is scanned, so the result does not depend on its order. Without
        // reports it is null, and callers must have made one first.
        HObject* last = nullptr;
        HIterator* it = Coll(GetReports())->GetIterator();
        while (it->HasNext()) {
            HObject* report = it->GetNext();
            if (last == nullptr || report->GetOID() > last->GetOID()) last = report;
        }
        return last;
    }
    // Reads a child list as pairs of ID and name. A missing list gives an empty vector, so the
    // comparison in the test fails with a message instead of crashing on a null pointer.
    std::vector<std::pair<uint32_t, std::string>> Entries(HObject* report, const char* list,
                                                          const char* id) {
        std::vector<std::pair<uint32_t, std::string>> out;
        HCollection* entries = Coll(report->GetObject(list));
        if (entries == nullptr) return out;
        HIterator* it = entries->GetIterator();
        while (it->HasNext()) {
            HObject* e = it->GetNext();
            out.emplace_back(e->GetValue(id).GetDWord(), e->GetValue("Name").GetText());
        }
        return out;
    }
    std::vector<uint32_t> Ids(HObject* list) {
        std::vector<uint32_t> out;
        HVector* v = Vec(list);
        // The null test is part of the loop condition, so a list that is not a vector gives an
        // empty result.
        for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetDWord());
        return out;
    }

    uint32_t m_acme = 0;
    uint32_t m_topic = 0;
};

TEST_F(ReportImportTest, ColumnsFollowTheFormsPartnerAndTime) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    struct Case {
        bool fixedFieldsOn;
        const char* row;
        bool isPrivate;
    };
    // The first row has 13 columns, the second 10: the partner after the companies and the two
    // times after the date are left out. The "File" item takes no column, so "topic" is followed
    // directly by the private mark and the users to notify. The mark "x" makes the report private,
    // a blank does not.
    const Case cases[] = {
        {true,
         "['Visit', 'taro', 'grp', '2026/1/5 9:00', ' 001/Alpha ; ;/Branch', 'Mr. Ito', "
         "'Hanako;Ghost', '2026/1/6', '9:00', '10:30', 'topic', 'x', 'Jiro;Nobody']",
         true},
        {false,
         "['Visit', 'taro', 'grp', '2026/1/5 9:00', ' 001/Alpha ; ;/Branch', "
         "'Hanako;Ghost', '2026/1/6', 'topic', ' ', 'Jiro;Nobody']",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The form stays changed for the rest of the test, which is why the case with the fields
        // switched on stands first in the table.
        if (!c.fixedFieldsOn) {
            Disable("Partner");
            Disable("Time");
        }
        const auto records = PythonCsv(std::string("[") + c.row + "]");
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(ImportReportRecord(*records[0], 1), 0);
        HObject* report = LastReport();
        EXPECT_STREQ(report->GetValue("Subject").GetText(), "Visit");
        // The user is found although the record writes "taro" and the other tests "Taro";
        // "Creator" keeps the spelling of the record.
        EXPECT_EQ(report->GetValue("UID").GetDWord(), UserID(0));
        EXPECT_STREQ(report->GetValue("Creator").GetText(), "taro");
        EXPECT_STREQ(report->GetValue("Group").GetText(), "grp");
        int32_t stamp = 0;
        // The expected stamp is built by HMakeTime from the parts of "2026/1/5 9:00", so the
        // fourth column sets the creation time, apart from the report's own date in "SetDate".
        ASSERT_EQ(HMakeTime(stamp, 2026, 1, 5, 9, 0, 0), 1);
        EXPECT_EQ(report->GetValue("CTime").GetInt(), stamp);
        EXPECT_EQ(report->GetValue("SetDate").GetDate(), HDate(2026, 1, 6));
        EXPECT_STREQ(AsRecord(report)->GetItem(m_topic).GetText(), "topic");
        EXPECT_EQ(!report->GetValue("Private").IsEmpty(), c.isPrivate);
        if (c.fixedFieldsOn) {
            EXPECT_STREQ(report->GetValue("Partner").GetText(), "Mr. Ito");
            EXPECT_EQ(report->GetValue("EndTime").GetTime().Compare(HTime(10, 30, 0)), 0);
        } else {
            EXPECT_TRUE(report->GetValue("Partner").IsEmpty());
        }
        // Companies and members as the record names them; the card's
        // "LongName" replaces the name written with its key.
        HObject* acme = Coll(GetAddressCards())->Lookup(m_acme);
        // " 001/Alpha ; ;/Branch" is split at the semicolons. The first part is trimmed and its
        // key 001 finds the card, the blank part makes no entry, and "/Branch" has no key, so it
        // stays a plain name with ID 0.
        EXPECT_EQ(Entries(report, "Companies", "CID"),
                  (std::vector<std::pair<uint32_t, std::string>>{
                      {m_acme, acme->GetValue("LongName").GetText()}, {0, "Branch"}}));
        // "Ghost" matches no user but is kept as a name with ID 0. The users to notify are treated
        // differently: "Nobody" leaves no trace in the lists checked below.
        EXPECT_EQ(Entries(report, "Members", "UID"),
                  (std::vector<std::pair<uint32_t, std::string>>{{UserID(1), "Hanako"}, {0, "Ghost"}}));
        // Subscribed: the writer and the users to notify, not the members
        // attached afterwards; the listed user is notified.
        EXPECT_EQ(Ids(report->GetObject("Subscribes")), (std::vector<uint32_t>{UserID(0), UserID(2)}));
        EXPECT_EQ(Ids(report->GetObject("Notify")), std::vector<uint32_t>{UserID(2)});
        // New notifications are put at the front, so this also holds in the second pass, when the
        // user already has the report of the first one.
        EXPECT_EQ(Ids(FindReportUser(UserID(2))->GetObject("Notified")).front(), report->GetOID());
        // Only the matched card is linked to the report.
        EXPECT_NE(acme->GetObject("Reports"), nullptr);
        // The working draft keeps the record's values, without members and companies.
        EXPECT_EQ(Vec(GetDraftReport()->GetObject("Members"))->GetCount(), 0);
    }
}

TEST_F(ReportImportTest, RecordsThatMakeNoReport) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    // Each record spoils one thing: an unknown key, a key with one zero too few, a member column
    // without names, and a missing date column.
    const auto records = PythonCsv(R"([
        ['S', 'Taro', '', '', '999/X', 'p', 'Hanako', '2026/1/6'],
        ['S', 'Taro', '', '', '007', 'p', 'Hanako', '2026/1/6'],
        ['S', 'Taro', '', '', '001', 'p', ' ; ', '2026/1/6'],
        ['S', 'Taro', '', '', '001', 'p', 'Hanako']])");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(ImportReportRecord(*records[0], 1), 16712);
    // A key found only with a leading '0' added is not found.
    EXPECT_EQ(ImportReportRecord(*records[1], 1), 16712);
    EXPECT_EQ(ImportReportRecord(*records[2], 1), 10204);
    // This record gave 16712 above. With 0 as the second argument the result is -1, so the company
    // error is not what is reported.
    EXPECT_EQ(ImportReportRecord(*records[0], 0), -1);
    EXPECT_EQ(Reports(), 0);
    // A record that ends before its date fails validation.
    EXPECT_EQ(CodeOf([&] { ImportReportRecord(*records[3], 1); }), 10401);
    EXPECT_EQ(Reports(), 0);
}

TEST_F(ReportImportTest, WriterWithoutUserAndTheImportRight) {
    REQUIRE_COMPONENT(test_components::PythonHas("csv"), "python3 with csv");
    const auto records = PythonCsv(R"([
        ['S', 'Stranger', '', '', '', 'p', 'Hanako', '2026/1/6'],
        ['S', 'Taro', '', '', '', 'p', 'Hanako', '2026/1/6'],
        ['S', 'Hanako', '', '', '', 'p', 'Hanako', '2026/1/6']])");
    ASSERT_EQ(ImportReportRecord(*records[0], 1), 0);
    HObject* report = LastReport();
    // Outside a page run a writer without a user is accepted. The report then has user ID 0 and
    // the name as text, and no per-user record is made for ID 0.
    EXPECT_EQ(report->GetValue("UID").GetInt(), 0);
    EXPECT_STREQ(report->GetValue("Creator").GetText(), "Stranger");
    EXPECT_EQ(FindReportUser(0), nullptr);
    // On a page, a user who is no report manager imports only his own.
    GetReportStore()->SetValue("Authorize", HValue(1));
    Login(1);
    PageRun page;
    // The refusal is a return value here. It applies to the record of another user and also to the
    // one whose writer is unknown, and the count stays at the one report made before.
    EXPECT_EQ(ImportReportRecord(*records[1], 1), 10103);
    EXPECT_EQ(ImportReportRecord(*records[0], 1), 10103);
    EXPECT_EQ(Reports(), 1);
    EXPECT_EQ(ImportReportRecord(*records[2], 1), 0);
    EXPECT_EQ(LastReport()->GetValue("UID").GetDWord(), UserID(1));
}

}  // namespace
