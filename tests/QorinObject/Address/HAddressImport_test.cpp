// Card import: lines written by Python's csv module in cp932 (quoted
// fields, embedded commas and quotes, a short line), split into columns by
// the project's CSV reader and imported row by row; the column readers and
// the company users.

#include "QorinObject/Address/HAddressImport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CardTestSupport.h"
#include "QorinObject/Address/HAddressBooks.h"
#include "QorinObject/Address/HAddressCompanyCards.h"
#include "QorinObject/Address/HAddressCompanyList.h"
#include "QorinObject/Address/HAddressFormValues.h"
#include "QorinObject/Address/HAddressItemSettings.h"
#include "QorinObject/Address/HAddressKeys.h"
#include "QorinObject/Address/HAddressPersonCards.h"
#include "QorinObject/Address/HAddressStore.h"
#include "QorinObject/Address/HAddressStringRelation.h"
#include "VESKTools/HCSVReader.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HVector.h"
#include "odb/HMap.h"
#include "odb/HSQLiteDatabase.h"
#include "server/HObjectPath.h"

namespace {

using namespace address_test;

class ImportTest : public CardTest {
protected:
    void SetUp() override {
        CardTest::SetUp();
        m_users = GetOrCreateChild(db.GetRoot(), "Users", 5, "List");
        m_system->users = m_users;
    }
    HTarget* SystemUser(const char* name) {
        auto* user = static_cast<HTarget*>(NewObjectOfClass("Object", m_users));
        EXPECT_EQ(1, AsCollection(m_users)->Add(user));
        user->SetString("Name", name);
        return user;
    }
    // The records of a CSV file that Python's csv module writes in cp932
    // from the rows given as a Python literal.
    std::vector<std::unique_ptr<HStringList>> PythonCsv(const std::string& rows) {
        const std::string path = m_dir + "/import.csv";
        const std::string script =
            "import csv,sys\n"
            "rows = " + rows + "\n"
            "with open(sys.argv[1], 'w', encoding='cp932', newline='') as f:\n"
            "    csv.writer(f).writerows(rows)\n";
        std::ofstream(m_dir + "/write.py") << script;
        test_components::CommandOutput("python3 '" + m_dir + "/write.py' '" + path + "'");
        std::vector<std::unique_ptr<HStringList>> records;
        HCSVReader reader(path.c_str(), HFile::ModeRead);
        for (;;) {
            auto fields = std::make_unique<HStringList>();
            if (!reader.ReadRecord(fields.get())) break;
            records.push_back(std::move(fields));
        }
        return records;
    }
    HObject* CompanyBySign(const char* sign) { return FindAddressByKey(sign, false); }
    int32_t Companies() { return AsCollection(GetAddressCards())->GetCount(); }
    int32_t Persons() { return AsCollection(GetPersonCards())->GetCount(); }

    HObject* m_users = nullptr;
};

TEST_F(ImportTest, RowsFromPythonsCsvWriter) {
    if (!test_components::HavePython("csv")) GTEST_SKIP() << "python3 missing";
    SystemUser("a");
    HTarget* b = SystemUser("B");
    // Company rows: sign, name, section, yomi, zip, address, tel, fax, url
    // (then the member column with "Available" "Report").
    const auto rows = PythonCsv(
        "[['7', 'Acme, Inc.', '', '\\u30a2\\u30af\\u30e1', '100-0001', 'Tokyo \"East\"'],"
        " ['8', 'Bolt', '', 'bolt'],"
        " ['0042', 'Cee', '', 'cee'],"
        " ['042', 'Cee \"Q\"', '', 'cee'],"
        " ['', 'Zip Off', 'Sales', 'zip', 'Osaka', '06-1'],"
        " ['', 'Members', '', 'mem', '', '', '', '', '', ' a ; ; b '],"
        " ['', 'Members2', '', 'mem', '', '', '', '', '', 'a;b;nobody'],"
        " ['9', 'Short']]");
    ASSERT_EQ(8u, rows.size());
    HProperties options;
    options.Add("BID")->value.SetInt(0);
    GetSignSettings()->SetValue("Order", HValue(5));

    // Numbered signs: "7" becomes "00007"; the quoted comma and quotes
    // arrive whole.
    EXPECT_EQ(0, ImportCompanyRow(*rows[0], &options));
    HObject* acme = CompanyBySign("00007");
    ASSERT_NE(nullptr, acme);
    EXPECT_STREQ("Acme, Inc.", acme->GetValue("Name").GetText());
    EXPECT_STREQ("Tokyo \"East\"", acme->GetValue("Address").GetText());
    EXPECT_EQ(Bytes("83 41 83 4e 83 81"), acme->GetValue("Yomi").GetText());
    // Typed signs: "8" stays "8" (a "7" would find "00007" by the retry).
    GetSignSettings()->SetValue("Manual", HValue(1));
    EXPECT_EQ(0, ImportCompanyRow(*rows[1], &options));
    ASSERT_NE(nullptr, CompanyBySign("8"));
    EXPECT_STREQ("Bolt", CompanyBySign("8")->GetValue("Name").GetText());
    // "042" finds "0042" and changes it.
    EXPECT_EQ(0, ImportCompanyRow(*rows[2], &options));
    EXPECT_EQ(0, ImportCompanyRow(*rows[3], &options));
    EXPECT_STREQ("Cee \"Q\"", CompanyBySign("0042")->GetValue("Name").GetText());
    EXPECT_EQ(3, Companies());
    // A switched-off "Zip": the fifth column is the address.
    HTarget* zip = NewObject();
    ASSERT_EQ(1, Settings("Company")->SetObject("Zip", zip));
    zip->SetValue("Disable", HValue(1));
    EXPECT_EQ(0, ImportCompanyRow(*rows[4], &options));
    uint32_t id = FindImportCompany(0, "Zip Off", "Sales", options);
    ASSERT_NE(0u, id);
    HObject* zipOff = AsCollection(GetAddressCards())->Lookup(id);
    EXPECT_STREQ("Osaka", zipOff->GetValue("Address").GetText());
    EXPECT_STREQ("06-1", zipOff->GetValue("Tel").GetText());
    EXPECT_EQ(0u, FindImportCompany(0, "Zip Off", "Other", options));
    zip->RemoveValue("Disable");

    // Members: two of " a ; ; b "; an unknown third name stores nothing.
    options.Add("Available")->value.SetCString("report");
    EXPECT_EQ(0, ImportCompanyRow(*rows[5], &options));
    id = FindImportCompany(0, "Members", "", options);
    ASSERT_NE(0u, id);
    auto* users = static_cast<HVector*>(
        AsCollection(GetAddressCards())->Lookup(id)->GetObject("Users")->QueryType(HTYPE_VECTOR));
    EXPECT_EQ(2, users->GetCount());
    EXPECT_EQ(1, GetUserCompanyIndex(0, b->GetOID())->GetCount());
    EXPECT_EQ(15112, ImportCompanyRow(*rows[6], &options));
    EXPECT_EQ(0u, FindImportCompany(0, "Members2", "", options));
    // The short line lacks the reading: the company form refuses it.
    EXPECT_EQ(10204, ImportCompanyRow(*rows[7], &options));
    EXPECT_EQ(5, Companies());
    EXPECT_EQ(-1, ImportCompanyRow(*rows[7], nullptr));
}

TEST_F(ImportTest, PersonRows) {
    if (!test_components::HavePython("csv")) GTEST_SKIP() << "python3 missing";
    CreateAddressBook(Text("Book"));
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    // Person rows: last, first, last yomi, first yomi, post, tel, mail,
    // memo, then the company columns.
    const auto rows = PythonCsv(
        "[['Ito', 'Taro', 'ito', 'taro', '', '', 'ito@x.example'],"
        " ['Abe', '', 'abe', '', '', '', '', '', '5', 'Acme', '', 'acme'],"
        " ['Abe', '', 'abe', '', '', '', '', '', '', 'Acme', '', 'acme'],"
        " ['Private', '', 'p', '', '', '', '', '', '6', 'Dee', '', 'dee']]");
    ASSERT_EQ(4u, rows.size());
    HProperties options;
    EXPECT_EQ(0, ImportPersonRow(*rows[0], &options));
    EXPECT_EQ(1, Persons());
    EXPECT_EQ(0, Companies());  // no sign, no company name: no company
    EXPECT_EQ(0, ImportPersonRow(*rows[1], &options));
    EXPECT_EQ(0, ImportPersonRow(*rows[2], &options));  // matched by name
    EXPECT_EQ(1, Companies());
    EXPECT_EQ(3, Persons());
    // A private row for a book: 15123 and nothing of it stored.
    options.Add("BID")->value.SetInt(static_cast<int32_t>(book));
    options.Add("Private")->value.SetInt(1);
    EXPECT_EQ(15123, ImportPersonRow(*rows[3], &options));
    EXPECT_EQ(1, Companies());
    EXPECT_EQ(3, Persons());
    // A sign of a company of another book: 15124.
    HProperties bookOptions;
    bookOptions.Add("BID")->value.SetInt(static_cast<int32_t>(book));
    EXPECT_EQ(15124, ImportPersonRow(*rows[1], &bookOptions));
    EXPECT_EQ(3, Persons());
}

TEST_F(ImportTest, ABooksCompaniesAreFoundInThatBookWhateverTheRequestNames) {
    CreateAddressBook(Text("Book"));
    const uint32_t book = AsCollection(GetAddressBooks())->GetTail()->GetOID();
    auto company = [&](uint32_t in, const char* section) {
        NewRequest();
        Arg("CompanyName", "Acme");
        Arg("CompanySection", section);
        Arg("CompanyYomi", "acme");
        Arg("CompanyTel", "0");
        return CreateCompany(in, m_request, m_uploads, 0);
    };
    const uint32_t inBook = company(book, "Dev");
    const uint32_t inMain = company(0, "Dev");
    const uint32_t other = company(0, "Ops");
    ASSERT_EQ(3, Companies());
    HProperties options;
    // The request's own "BID" (none, the book's, the main book's) changes
    // nothing: the look-up takes its book from its argument.
    for (const char* bid : {"", "book", "0"}) {
        GetCGIArgs().RemoveAll();
        if (*bid != '\0') {
            AddArgument("BID", std::strcmp(bid, "book") == 0 ? std::to_string(book).c_str() : bid);
        }
        EXPECT_EQ(inBook, FindImportCompany(book, "Acme", "Dev", options)) << bid;
        EXPECT_EQ(inMain, FindImportCompany(0, "Acme", "Dev", options)) << bid;
        EXPECT_EQ(other, FindImportCompany(0, "Acme", "Ops", options)) << bid;
        EXPECT_EQ(0u, FindImportCompany(book, "Acme", "Ops", options)) << bid;
    }
    GetCGIArgs().RemoveAll();

    // A row for the book updates the book's card: no fourth card.
    HStringList row;
    for (const char* column : {"", "Acme", "Dev", "acme", "", "", "03-1"}) row.AddTailChars(column);
    options.Add("BID")->value.SetInt(static_cast<int32_t>(book));
    EXPECT_EQ(0, ImportCompanyRow(row, &options));
    CommitAndRun("true");
    EXPECT_EQ(3, Companies());
    HCollection* cards = AsCollection(GetAddressCards());
    EXPECT_STREQ("03-1", cards->Lookup(inBook)->GetValue("Tel").GetText());
    EXPECT_STREQ("0", cards->Lookup(inMain)->GetValue("Tel").GetText());
    EXPECT_STREQ("0", cards->Lookup(other)->GetValue("Tel").GetText());
}

TEST_F(ImportTest, CompanyUsersAndColumnReaders) {
    NewRequest();
    Arg("CompanyName", "Acme");
    Arg("CompanyYomi", "acme");
    const uint32_t id = CreateCompany(0, m_request, m_uploads, 0);
    HTarget* u5 = SystemUser("u5");
    HTarget* u7 = SystemUser("u7");
    HTarget* u9 = SystemUser("u9");
    auto members = [](std::initializer_list<HTarget*> users) {
        auto values = std::make_unique<HProperties>();
        for (HTarget* user : users) values->Add("Members")->value.SetInt(static_cast<int32_t>(user->GetOID()));
        return values;
    };
    SetCompanyUsers(id, *members({u5, u7}));
    EXPECT_EQ(1, GetUserCompanyIndex(0, u5->GetOID())->GetCount());
    SetCompanyUsers(id, *members({u7, u9, u7}));
    EXPECT_EQ(0, GetUserCompanyIndex(0, u5->GetOID())->GetCount());
    EXPECT_EQ(1, GetUserCompanyIndex(0, u7->GetOID())->GetCount());
    EXPECT_EQ(1, GetUserCompanyIndex(0, u9->GetOID())->GetCount());
    EXPECT_EQ(501, Code([&] { SetCompanyUsers(987654, *members({})); }));

    // Readers: past the last column nothing is appended; a huge column is
    // read whole; an unknown member keeps the members before it.
    HStringList columns;
    columns.AddTailChars("  x  ");
    columns.AddTailChars(std::string(1 << 20, 'y').c_str());
    columns.AddTailChars("u5; nobody; u9");
    HProperties values;
    HPosition position = columns.GetHeadPosition();
    ReadImportColumn(columns, position, "A", values);
    ReadImportItemColumn(columns, position, 12, values);
    EXPECT_EQ(0, ReadImportMembersColumn(columns, position, values));
    ReadImportColumn(columns, position, "B", values);
    EXPECT_EQ(1, ReadImportMembersColumn(columns, position, values));
    EXPECT_EQ(3, values.GetCount());
    EXPECT_STREQ("x", values.Find("A", nullptr)->value.GetText());
    EXPECT_EQ(1 << 20, static_cast<int>(strlen(values.Find("12", nullptr)->value.GetText())));
    EXPECT_EQ(nullptr, values.Find("B", nullptr));
    // A row of 10,000 columns: the columns after the row's last are ignored.
    HStringList wide;
    for (int i = 0; i < 10000; ++i) wide.AddTailChars(i == 1 ? "Wide" : i == 3 ? "wide" : "z");
    HProperties options;
    EXPECT_EQ(0, ImportCompanyRow(wide, &options));
    EXPECT_NE(0u, FindImportCompany(0, "Wide", "z", options));
    EXPECT_EQ(u5, FindUserByName("U5"));
    EXPECT_EQ(nullptr, FindUserByName("u6"));
}

// One of two stores that run the same steps side by side: its own file and
// address root, made the run's "Address" while it works.
struct TwinStore {
    explicit TwinStore(const std::string& file) : path(file) {
        EXPECT_EQ(1, db.Create(path.c_str(), HDatabase::kReadWrite));
        root = db.CreateObject("Object");
        EXPECT_EQ(1, db.GetRoot()->SetObject("Address", root));
    }
    // Every stored row, "oid:hex bytes" in object-ID order, read by SQLite
    // from the closed file.
    std::vector<std::string> Rows() {
        if (db.IsOpen()) {
            EXPECT_EQ(1, db.Close());
        }
        std::vector<std::string> rows;
        sqlite3* file = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr));
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(file, "SELECT oid, object_data FROM vesk_main ORDER BY oid",
                                                -1, &select, nullptr));
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
            const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
            std::string row = std::to_string(sqlite3_column_int64(select, 0)) + ":";
            for (int i = 0; i < sqlite3_column_bytes(select, 1); ++i) {
                static const char kHex[] = "0123456789abcdef";
                row += kHex[bytes[i] >> 4];
                row += kHex[bytes[i] & 15];
            }
            rows.push_back(row);
        }
        sqlite3_finalize(select);
        sqlite3_close(file);
        return rows;
    }
    std::string path;
    HSQLiteDatabase db;
    HObject* root = nullptr;
};

// The import and the company operations of a form checked once (the form's
// keys handed on, the members' copies of the company text set only where
// they change) against the full operations that check the form again and
// a store that writes every person card at each commit: same answers, and
// the two files hold the same rows byte for byte. Seeded steps mix good and
// damaged company forms (no name, no or a bad reading, a refused URL, a
// taken sign, a required field left empty), new persons, and CSV rows cut
// short or carrying the same damage.
TEST_F(ImportTest, CheckedFormsStoreWhatTheFullOperationsStore) {
    TwinStore full(m_dir + "/full.db");
    TwinStore checked(m_dir + "/checked.db");
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::vector<std::string> names = {"Acme", "Bolt", "Cee", "Acme ", "", "  "};
    const std::vector<std::string> yomis = {"acme", "bolt", "cee", "", "1bad"};
    const std::vector<std::string> urls = {"", "http://x.example/", "javascript:alert(1)"};
    const std::vector<std::string> signs = {"", "", "7", "00007", "12", "abc"};
    struct Step {
        int kind = 0;  // 0: company form, 1: person, 2: CSV row
        bool modify = false;
        uint32_t target = 0;
        HProperties form;
        HStringList row;
        bool necessaryTel = false;
    };
    std::vector<Step> steps(160);
    for (Step& step : steps) {
        step.kind = static_cast<int>(next(3));
        step.target = next(8);
        step.modify = next(3) != 0;
        step.necessaryTel = next(10) == 0;
        const std::string& name = names[next(names.size())];
        const std::string& yomi = yomis[next(yomis.size())];
        if (step.kind == 0) {
            step.form.Add("CompanyName")->value.SetCString(name.c_str());
            step.form.Add("CompanyYomi")->value.SetCString(yomi.c_str());
            step.form.Add("CompanySection")->value.SetCString(next(2) == 0 ? "" : "Dev");
            step.form.Add("CompanyURL")->value.SetCString(urls[next(urls.size())].c_str());
            step.form.Add("CompanySign")->value.SetCString(signs[next(signs.size())].c_str());
            step.form.Add("CompanyTel")->value.SetCString(next(3) == 0 ? "" : "03-1");
        } else if (step.kind == 1) {
            step.form.Add("LastName")->value.SetCString(("P" + std::to_string(next(50))).c_str());
            step.form.Add("LastYomi")->value.SetCString(yomi.c_str());
            step.form.Add("Mail")->value.SetCString(("p" + std::to_string(next(9)) + "@x.example").c_str());
        } else {
            const std::vector<std::string> columns = {
                "R" + std::to_string(next(9)), "First", yomi, "", "", "", "r@x.example", "",
                signs[next(signs.size())], name, next(2) == 0 ? "" : "Dev", yomis[next(yomis.size())],
                "", "", "03-2"};
            const size_t count = next(4) == 0 ? next(static_cast<uint32_t>(columns.size())) : columns.size();
            for (size_t i = 0; i < count; ++i) step.row.AddTailChars(columns[i].c_str());
        }
    }

    std::vector<std::vector<int32_t>> answers(2);
    for (int side = 0; side < 2; ++side) {
        TwinStore& store = side == 0 ? full : checked;
        m_system->address = store.root;
        std::vector<uint32_t> companies;
        HMultiPart uploads;
        HProperties options;
        for (size_t i = 0; i < steps.size(); ++i) {
            Step& step = steps[i];
            GetOrCreateChild(GetCompanyRoot(), "Tel", 2, "Object")
                ->SetValue("Necessary", HValue(step.necessaryTel ? 1 : 0));
            const uint32_t company = companies.empty() ? 0 : companies[step.target % companies.size()];
            int32_t answer = 0;
            if (step.kind == 0) {
                const bool modify = step.modify && company != 0;
                uint32_t made = 0;
                answer = Code([&] {
                    if (side == 0) {
                        CheckCompanyRequest(step.form);
                        if (modify) {
                            ModifyCompany(company, step.form, uploads);
                        } else {
                            made = CreateCompany(0, step.form, uploads, 0);
                        }
                    } else {
                        const HCheckedCompanyForm keys = CheckCompanyForm(step.form);
                        if (modify) {
                            ModifyCheckedCompany(company, step.form, uploads, keys);
                        } else {
                            made = CreateCheckedCompany(0, step.form, uploads, keys);
                        }
                    }
                });
                if (made != 0) companies.push_back(made);
            } else if (step.kind == 1) {
                answer = Code([&] { CreatePerson(0, step.form, uploads, step.modify ? company : 0, 0, 0); });
            } else {
                answer = ImportPersonRow(step.row, &options);
            }
            answers[side].push_back(answer);
            if (i % 9 == 8 || i + 1 == steps.size()) {
                if (side == 0) {
                    HIterator* it = AsCollection(GetPersonCards())->GetIterator();
                    while (it != nullptr && it->HasNext()) {
                        static_cast<HPersist*>(AsTarget(it->GetNext()))->SetModified();
                    }
                }
                ASSERT_EQ(1, store.db.Commit(0));
            }
        }
    }
    m_system->address = m_root;
    EXPECT_EQ(answers[0], answers[1]);
    // The damage was met: refused forms and rows of several kinds.
    std::set<int32_t> codes(answers[0].begin(), answers[0].end());
    for (int32_t code : {0, 10204, 14003, 14005, 15102}) EXPECT_EQ(1u, codes.count(code)) << code;
    const std::vector<std::string> fullRows = full.Rows();
    EXPECT_GT(fullRows.size(), 100u);
    EXPECT_EQ(fullRows, checked.Rows());
}

// Person rows imported with the form checked once, its fields read once
// and the companies' person search rebuilt from kept member shares, against
// the rows imported with the form checked and read again when the card is
// made and every member read again: same answers, and the two files hold the same rows byte for
// byte. Seeded rows mix good ones and refused ones (no name, no or a bad reading, a required field
// left blank), new and known companies, short rows, private rows, commits between them.
TEST_F(ImportTest, PersonRowsStoreTheSameThroughTheShortPaths) {
    TwinStore full(m_dir + "/full.db");
    TwinStore shortened(m_dir + "/short.db");
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::vector<std::string> lasts = {"Ito", "Abe", "", " ", "Sato"};
    const std::vector<std::string> yomis = {"ito", "abe", "sato", "", "1bad"};
    const std::vector<std::string> companies = {"Acme", "Bolt", "Cee", ""};
    struct Row {
        HStringList columns;
        bool isPrivate = false;
        bool necessaryTel = false;
    };
    std::vector<Row> rows(200);
    for (Row& row : rows) {
        row.isPrivate = next(6) == 0;
        row.necessaryTel = next(12) == 0;
        const std::string company = companies[next(companies.size())];
        const std::vector<std::string> columns = {
            lasts[next(lasts.size())],
            next(2) == 0 ? "" : "F" + std::to_string(next(5)),
            yomis[next(yomis.size())],
            "",
            "",
            next(3) == 0 ? "" : "03-" + std::to_string(next(9)),
            "m" + std::to_string(next(7)) + "@x.example, n@y.example",
            "",
            "",
            company,
            "",
            company.empty() ? "" : yomis[next(3)]};
        const size_t count =
            next(8) == 0 ? next(static_cast<uint32_t>(columns.size())) : columns.size();
        for (size_t i = 0; i < count; ++i) row.columns.AddTailChars(columns[i].c_str());
    }
    std::vector<std::vector<int32_t>> answers(2);
    for (int side = 0; side < 2; ++side) {
        TwinStore& store = side == 0 ? full : shortened;
        m_system->address = store.root;
        SetImportPersonCheckedOnce(side == 1);
        SetCompanySearchMemberShares(side == 1);
        SetPersonFormReadOnce(side == 1);
        for (size_t i = 0; i < rows.size(); ++i) {
            GetOrCreateChild(GetPersonRoot(), "Tel", 2, "Object")
                ->SetValue("Necessary", HValue(rows[i].necessaryTel ? 1 : 0));
            HProperties options;
            if (rows[i].isPrivate) options.Add("Private")->value.SetInt(1);
            answers[side].push_back(ImportPersonRow(rows[i].columns, &options));
            if (i % 13 == 12) {
                ASSERT_EQ(1, store.db.Commit(0));
            }
        }
        ASSERT_EQ(1, store.db.Commit(0));
    }
    SetImportPersonCheckedOnce(true);
    SetCompanySearchMemberShares(true);
    SetPersonFormReadOnce(true);
    m_system->address = m_root;
    EXPECT_EQ(answers[0], answers[1]);
    std::set<int32_t> codes(answers[0].begin(), answers[0].end());
    for (int32_t code : {0, 10204, 14003}) EXPECT_EQ(1u, codes.count(code)) << code;
    const std::vector<std::string> fullRows = full.Rows();
    EXPECT_GT(fullRows.size(), 100u);
    EXPECT_EQ(fullRows, shortened.Rows());
}

// The card operations with the settings objects kept from one operation to
// the next, with the company form's fields read once for its checks and
// its field step, and with both, each against the same operations looking
// every settings object up anew and reading the form again: same answers,
// and the files hold the same rows byte for byte.
// Between the seeded operations the settings change (fields switched off,
// which shifts the import columns, or made necessary; item definitions
// added), the store commits, drops and reloads its objects, or unloads a
// settings object.
TEST_F(ImportTest, KeptSettingsAndFormsReadOnceStoreWhatFreshLookupsStore) {
    // Kept settings, company form read once.
    const std::vector<std::pair<bool, bool>> sides = {
        {false, false}, {true, false}, {false, true}, {true, true}};
    std::vector<std::unique_ptr<TwinStore>> stores;
    for (size_t side = 0; side < sides.size(); ++side) {
        stores.push_back(std::make_unique<TwinStore>(m_dir + "/side" + std::to_string(side) + ".db"));
    }
    uint32_t seed = 23;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::vector<std::string> names = {"Acme", "Bolt", "Cee", "", " Acme "};
    const std::vector<std::string> urls = {"", "http://x.example/", "javascript:alert(1)"};
    const std::vector<std::string> yomis = {"acme", "bolt", "cee", "", "1bad"};
    const std::vector<const char*> personFields = {"Tel", "Memo", "Post"};
    const std::vector<const char*> companyFields = {"Section", "Tel", "Zip"};
    struct Step {
        int kind = 0;  // 0 company form, 1 new person, 2 changed person, 3 person row,
                       // 4 company row, 5 field setting, 6 item, 7 commit, 8 reload, 9 unload
        uint32_t pick = 0;
        uint32_t flags = 0;
        HProperties form;
        HStringList row;
    };
    std::vector<Step> steps(260);
    for (Step& step : steps) {
        step.kind = static_cast<int>(next(10));
        step.pick = next(1000);
        step.flags = next(4);
        const std::string& name = names[next(names.size())];
        const std::string& yomi = yomis[next(yomis.size())];
        if (step.kind == 0) {
            step.form.Add("CompanyName")->value.SetCString(name.c_str());
            step.form.Add("CompanyYomi")->value.SetCString(yomi.c_str());
            step.form.Add("CompanySection")->value.SetCString(next(2) == 0 ? "" : "Dev");
            step.form.Add("CompanyTel")->value.SetCString(next(3) == 0 ? "" : "03-1");
            step.form.Add("CompanyURL")->value.SetCString(urls[next(urls.size())].c_str());
            step.form.Add("CompanyZip")->value.SetCString(next(2) == 0 ? "" : " 100 ");
        } else if (step.kind == 1 || step.kind == 2) {
            step.form.Add("LastName")->value.SetCString(("P" + std::to_string(next(50))).c_str());
            step.form.Add("LastYomi")->value.SetCString(yomi.c_str());
            step.form.Add("Tel")->value.SetCString(next(3) == 0 ? "" : "03-3");
            step.form.Add("Mail")->value.SetCString(("p" + std::to_string(next(9)) + "@x.example").c_str());
        } else if (step.kind == 3 || step.kind == 4) {
            const std::vector<std::string> columns = {
                "R" + std::to_string(next(9)), "First", yomi, "", "", "03-4", "r@x.example", "memo",
                "", name, next(2) == 0 ? "" : "Dev", yomis[next(yomis.size())], "", "", "03-2", "", "",
                "x", "y"};
            const size_t start = step.kind == 4 ? 8 : 0;
            const size_t count = next(4) == 0 ? next(static_cast<uint32_t>(columns.size())) : columns.size();
            for (size_t i = start; i < count; ++i) step.row.AddTailChars(columns[i].c_str());
        }
    }

    std::vector<std::vector<int64_t>> answers(sides.size());
    for (size_t side = 0; side < sides.size(); ++side) {
        TwinStore& store = *stores[side];
        m_system->addressStore = &store.db;
        SetAddressSettingsKept(sides[side].first);
        SetCompanyFormReadOnce(sides[side].second);
        // Committed first: settings found in objects with IDs are kept.
        ASSERT_EQ(1, store.db.Commit(0));
        std::vector<uint32_t> companies;
        std::vector<uint32_t> persons;
        HMultiPart uploads;
        HProperties options;
        for (Step& step : steps) {
            const uint32_t company = companies.empty() ? 0 : companies[step.pick % companies.size()];
            int64_t answer = 0;
            switch (step.kind) {
                case 0:
                    answer = Code([&] {
                        if (step.flags != 0 && company != 0) {
                            ModifyCompany(company, step.form, uploads);
                        } else {
                            companies.push_back(CreateCompany(0, step.form, uploads, 0));
                        }
                    });
                    break;
                case 1:
                    answer = Code([&] {
                        persons.push_back(CreatePerson(0, step.form, uploads, step.flags != 0 ? company : 0,
                                                       step.flags == 3 ? 1 : 0, 0));
                    });
                    break;
                case 2:
                    if (persons.empty()) break;
                    answer = Code([&] { ModifyPerson(persons[step.pick % persons.size()], step.form, uploads); });
                    break;
                case 3:
                case 4:
                    answer = step.kind == 3 ? ImportPersonRow(step.row, &options)
                                            : ImportCompanyRow(step.row, &options);
                    break;
                case 5: {
                    const bool person = step.pick % 2 == 0;
                    const auto& fields = person ? personFields : companyFields;
                    answer = SetFieldSettings(person ? 1 : 0, fields[step.pick / 2 % fields.size()],
                                              step.flags == 1 ? 1 : 0, step.flags == 2 ? 1 : 0, 0, 0);
                    break;
                }
                case 6:
                    // Never necessary: the rows and forms carry no item values.
                    answer = AddCardItem(static_cast<int32_t>(step.pick % 2),
                                         Text("Item" + std::to_string(step.pick)), Text("Text"), 0,
                                         HValue());
                    break;
                case 7:
                    answer = store.db.Commit(0);
                    break;
                case 8:
                    answer = store.db.CommitAndReload(0);
                    break;
                default: {
                    answer = store.db.Commit(0);
                    HObject* root = store.db.GetRoot()->GetObject("Address");
                    HObject* settings = root->GetObject(step.pick % 2 == 0 ? "Person" : "Company");
                    auto* persist = settings == nullptr
                                        ? nullptr
                                        : static_cast<HPersist*>(settings->QueryType(HTYPE_PERSIST));
                    if (persist != nullptr) answer += 10 * persist->Unload();
                    break;
                }
            }
            answers[side].push_back(answer);
        }
        ASSERT_EQ(1, store.db.Commit(0));
    }
    SetAddressSettingsKept(true);
    SetCompanyFormReadOnce(true);
    m_system->addressStore = nullptr;
    m_system->address = m_root;
    for (size_t side = 1; side < sides.size(); ++side) EXPECT_EQ(answers[0], answers[side]) << side;
    // Refused and stored operations of several kinds were met.
    std::set<int64_t> codes(answers[0].begin(), answers[0].end());
    for (int64_t code : {0, 1, 10204, 14003, 14005}) EXPECT_EQ(1u, codes.count(code)) << code;
    EXPECT_GT(std::count(answers[0].begin(), answers[0].end(), 0), 20);
    const std::vector<std::string> freshRows = stores[0]->Rows();
    EXPECT_GT(freshRows.size(), 60u);
    for (size_t side = 1; side < sides.size(); ++side) EXPECT_EQ(freshRows, stores[side]->Rows()) << side;
}


// Rows and card operations with the rows' values looked up through an
// index, the name-key lists found by their first byte and a new person's
// company text set without making its share anew, against the same steps
// walking the values, comparing every name in full and reading the person
// again: same answers, same person search texts of the company touched
// after every step, and the files hold the same rows byte for byte. Seeded
// steps: person rows good and refused (no name, a bad reading, a private
// row for a book) for a few companies that grow past the length whose
// shares are kept per list, company forms carrying name-key lists under
// names of every case (and an empty name), new, changed and relinked
// persons, an item definition, commits and reloads.
TEST_F(ImportTest, IndexedRowsAndKeptSharesStoreWhatTheWalksStore) {
    TwinStore walked(m_dir + "/walked.db");
    TwinStore kept(m_dir + "/kept.db");
    uint32_t seed = 31;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Readings take letters only.
    auto reading = [&next](const char* head) {
        return std::string(head) + static_cast<char>('a' + next(26)) + static_cast<char>('a' + next(26));
    };
    const std::vector<std::string> names = {"Acme", "The Bolt", "Cee Inc", "", "acme"};
    const std::vector<std::string> yomis = {"acme", "bolt", "cee", "", "1bad"};
    const std::vector<std::pair<std::string, std::string>> lists = {
        {"Prefix", "the "}, {"prefixSUFFIX", " inc"}, {"PREFIX", "ac"}, {"", "x"},
        {"Prefixes", "ce"}, {"Qrefix", "the "}};
    struct Step {
        int kind = 0;  // 0-4 person row, 5 company form, 6 new person, 7 changed
                       // person, 8 relinked person, 9 item, 10 commit, 11 reload
        uint32_t pick = 0;
        uint32_t flags = 0;
        HProperties form;
        std::vector<std::string> columns;
    };
    std::vector<Step> steps(600);
    for (Step& step : steps) {
        step.kind = static_cast<int>(next(12));
        step.pick = next(1000);
        step.flags = next(6);
        const std::string& name = names[next(names.size())];
        const std::string& yomi = yomis[next(yomis.size())];
        if (step.kind <= 4) {
            const std::vector<std::string> rowNames = {"Acme", "The Bolt", "Acme", "Cee Inc", ""};
            step.columns = {next(9) == 0 ? "" : "R" + std::to_string(next(60)), "First",
                            next(9) == 0 ? "1bad" : reading("r"), "", "", "03-4",
                            "r" + std::to_string(next(30)) + "@x.example", "memo", "",
                            rowNames[next(rowNames.size())], "", yomis[next(3)]};
            if (next(6) == 0) step.columns.resize(next(static_cast<uint32_t>(step.columns.size())));
        } else if (step.kind == 5) {
            step.form.Add("CompanyName")->value.SetCString(name.c_str());
            step.form.Add("CompanyYomi")->value.SetCString(yomi.c_str());
            step.form.Add("CompanyTel")->value.SetCString(next(2) == 0 ? "" : "03-1");
            for (uint32_t n = next(4); n > 0; --n) {
                const auto& list = lists[next(lists.size())];
                step.form.Add(list.first.c_str())->value.SetCString(list.second.c_str());
            }
        } else if (step.kind <= 8) {
            step.form.Add("LastName")->value.SetCString(("P" + std::to_string(next(50))).c_str());
            step.form.Add("LastYomi")->value.SetCString(next(8) == 0 ? "" : reading("p").c_str());
            step.form.Add("Mail")->value.SetCString(("p" + std::to_string(next(9)) + "@x.example").c_str());
        }
    }

    std::vector<std::vector<std::string>> traces(2);
    for (int side = 0; side < 2; ++side) {
        TwinStore& store = side == 0 ? walked : kept;
        // Asked of the store at each look-up: a reload replaces the root.
        m_system->addressStore = &store.db;
        SetAddressFormIndexed(side == 1);
        SetNameKeyListsByFirstByte(side == 1);
        SetCompanyTextKeepsShares(side == 1);
        SetCompanySearchSharesJoinedOnce(side == 1);
        SetSearchTextsSized(side == 1);
        HMultiPart uploads;
        HProperties options;
        HProperties privateOptions;
        privateOptions.Add("Private")->value.SetInt(1);
        for (const auto& list : lists) options.Add(list.first.c_str())->value.SetCString(list.second.c_str());
        for (Step& step : steps) {
            std::vector<uint32_t> companies;
            std::vector<uint32_t> persons;
            for (HIterator* it = AsCollection(GetAddressCards())->GetIterator(); it != nullptr && it->HasNext();) {
                companies.push_back(it->GetNext()->GetOID());
            }
            for (HIterator* it = AsCollection(GetPersonCards())->GetIterator(); it != nullptr && it->HasNext();) {
                persons.push_back(it->GetNext()->GetOID());
            }
            const uint32_t company = companies.empty() ? 0 : companies[step.pick % companies.size()];
            // Now and then the newest person: one that a row just added.
            std::sort(persons.begin(), persons.end());
            const uint32_t person = persons.empty()      ? 0
                                    : step.pick % 2 == 0 ? persons.back()
                                                         : persons[step.pick / 2 % persons.size()];
            int64_t answer = 0;
            if (step.kind <= 4) {
                // The item columns follow the memo.
                HStringList row;
                for (size_t i = 0; i < step.columns.size(); ++i) {
                    if (i == 8) {
                        for (int32_t n = AsCollection(GetAddressItemList(1))->GetCount(); n > 0; --n) {
                            row.AddTailChars(n == 1 ? "v" : "");
                        }
                    }
                    row.AddTailChars(step.columns[i].c_str());
                }
                answer = ImportPersonRow(row, step.flags == 0 ? &privateOptions : &options);
            } else if (step.kind == 5) {
                answer = Code([&] {
                    if (step.flags < 4 && company != 0) {
                        ModifyCompany(company, step.form, uploads);
                    } else {
                        CreateCompany(0, step.form, uploads, 0);
                    }
                });
            } else if (step.kind == 6) {
                answer = Code([&] {
                    CreatePerson(0, step.form, uploads, step.flags != 0 ? company : 0, step.flags == 1 ? 1 : 0, 0);
                });
            } else if (step.kind == 7 && person != 0) {
                answer = Code([&] { ModifyPerson(person, step.form, uploads); });
            } else if (step.kind == 8 && person != 0) {
                answer = Code([&] { SetPersonCompany(person, step.flags == 0 ? 0 : company); });
            } else if (step.kind == 9 && step.pick < 60) {
                answer = AddCardItem(1, Text("Item" + std::to_string(step.pick)), Text("Text"), 0, HValue());
            } else if (step.kind == 10) {
                answer = store.db.Commit(0);
            } else if (step.kind == 11) {
                answer = store.db.CommitAndReload(0);
            }
            std::string trace = std::to_string(answer);
            HObject* card = company == 0 ? nullptr : AsCollection(GetAddressCards())->Lookup(company);
            if (card != nullptr) {
                trace += ":" + std::string(card->GetValue("SearchPerson").GetText());
                trace += ":" + std::string(card->GetValue("SearchCompany").GetText());
            }
            traces[side].push_back(trace);
        }
        ASSERT_EQ(1, store.db.Commit(0));
    }
    SetAddressFormIndexed(true);
    SetNameKeyListsByFirstByte(true);
    SetCompanyTextKeepsShares(true);
    SetCompanySearchSharesJoinedOnce(true);
    SetSearchTextsSized(true);
    m_system->addressStore = nullptr;
    m_system->address = m_root;
    ASSERT_EQ(traces[0].size(), traces[1].size());
    for (size_t i = 0; i < traces[0].size(); ++i) EXPECT_EQ(traces[0][i], traces[1][i]) << i;
    // Stored and refused steps of several kinds were met, and companies
    // long enough to keep their shares per list.
    std::set<std::string> codes;
    for (const std::string& trace : traces[0]) codes.insert(trace.substr(0, trace.find(':')));
    for (const char* code : {"0", "1", "10204", "14003"}) EXPECT_EQ(1u, codes.count(code)) << code;
    size_t longest = 0;
    for (const std::string& trace : traces[0]) {
        longest = std::max<size_t>(longest, std::count(trace.begin(), trace.end(), '\n'));
    }
    EXPECT_GT(longest, 5u * 32);
    const std::vector<std::string> walkedRows = walked.Rows();
    EXPECT_GT(walkedRows.size(), 200u);
    EXPECT_EQ(walkedRows, kept.Rows());
}

// Every stored property of every company and person card, sorted by card
// and name, each with its value's type.
std::string CardProperties() {
    std::vector<std::string> cards;
    for (HObject* set : {GetAddressCards(), GetPersonCards()}) {
        for (HIterator* it = AsCollection(set)->GetIterator(); it != nullptr && it->HasNext();) {
            HTarget* card = AsTarget(it->GetNext());
            std::vector<std::string> values;
            HHashMapStringToValue& map = card->GetProperties().m_map;
            for (HPosition pos = map.GetStartPosition(); pos != nullptr;) {
                auto* assoc = map.GetNextAssocNode(pos);
                const HValue& value = assoc->value;
                std::string text = value.GetType() == HValue::TYPE_STRING
                                       ? std::string(value.GetText())
                                       : std::to_string(value.GetInt());
                values.push_back(std::string(assoc->key.GetText()) + "=" +
                                 std::to_string(value.GetType()) + ":" + text);
            }
            std::sort(values.begin(), values.end());
            std::string line = std::to_string(card->GetOID()) + "{";
            for (const std::string& value : values) line += value + ";";
            cards.push_back(line + "}");
        }
    }
    std::sort(cards.begin(), cards.end());
    std::string all;
    for (const std::string& card : cards) all += card + "\n";
    return all;
}

// Person rows that name their companies again, imported with an unchanged
// company's field step left out, the name key that found a company handed
// to its form check, the members' company stamps known from the last walk
// and the members' keys read in place when a new member is placed, against
// the same steps writing every value, making the key again, walking every
// member and copying each key: same answers, the same stored properties of
// every card after every step, and the files hold the same rows byte for
// byte. Seeded steps: person and company rows for a few companies (found
// by name and section or by sign), mostly with the values the company has,
// sometimes with a changed telephone, reading or address, a refused URL or
// reading, an empty company cell or a short row; repeated persons, private
// rows; persons changed, relinked to another company or none, deleted; a
// company form with a "Remove" value; the request time moved back and
// forth; the company "Tel" made necessary and back; commits and reloads.
TEST_F(ImportTest, RowsNamingTheirCompaniesAgainStoreWhatFullStepsStore) {
    TwinStore full(m_dir + "/full.db");
    TwinStore known(m_dir + "/known.db");
    uint32_t seed = 47;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    struct Company {
        const char* name;
        const char* section;
        const char* yomi;
    };
    // "ACME" files under Acme's name key: found by Acme's sign, it changes
    // the name alone.
    const std::vector<Company> companies = {{"Acme", "", "acme"},
                                            {"Acme", "Dev", "acmedev"},
                                            {"Bolt", "", "bolt"},
                                            {"ACME", "", "acme"},
                                            {"", "", ""}};
    struct Step {
        int kind = 0;  // 0-5 person row, 6 company row, 7-8 changed person, 9 relinked
                       // person, 10 deleted person, 11 company form, 12-13 time, 14 "Tel"
                       // setting or commit, 15 reload
        uint32_t pick = 0;
        std::vector<std::string> columns;
        HProperties form;
    };
    // First a member stamped at another time, then the newest member, each
    // met again by its company's stamps of the first time, then stamps met
    // at another time with no member added (kind, pick): rows of Acme with
    // its own values, times (pick even: the first), changed persons (pick
    // even: the newest, odd here: the oldest), company rows of Acme.
    const std::vector<std::pair<int, uint32_t>> opening = {{0, 2}, {0, 2}, {12, 1}, {7, 1}, {12, 0},
                                                           {0, 2}, {0, 2}, {12, 1}, {7, 0}, {12, 0},
                                                           {0, 2}, {6, 0}, {12, 1}, {6, 0}};
    std::vector<Step> steps(opening.size() + 500);
    for (size_t i = 0; i < opening.size(); ++i) {
        steps[i].kind = opening[i].first;
        steps[i].pick = opening[i].second;
        steps[i].columns = {"", "Acme", "", "acme", "", "", "03-1", "", ""};
        if (steps[i].kind == 0) {
            const std::vector<std::string> person = {"P" + std::to_string(i), "F", "pa", "", "", "",
                                                     "p@x.example",           ""};
            steps[i].columns.insert(steps[i].columns.begin(), person.begin(), person.end());
        }
        steps[i].form.Add("LastName")->value.SetCString("Q");
        steps[i].form.Add("LastYomi")->value.SetCString("q");
    }
    for (size_t i = opening.size(); i < steps.size(); ++i) {
        Step& step = steps[i];
        step.kind = static_cast<int>(next(16));
        step.pick = next(1000);
        const Company& company = companies[next(companies.size())];
        // Mostly the company's own values; now and then one changed.
        const uint32_t change = next(30);
        const std::string yomi = change == 0   ? ""
                                 : change == 1 ? "1bad"
                                 : change == 2 ? "zz"
                                               : company.yomi;
        const std::string zip = change == 3 ? "100-0001" : "";
        const std::string tel = change == 4 ? "03-9" : change == 5 ? "" : "03-1";
        const std::string url = change == 6   ? "javascript:x"
                                : change == 7 ? "http://x.example/"
                                              : "";
        const std::string sign = next(5) == 0 ? "1" : "";
        std::vector<std::string> companyColumns = {
            sign, company.name, company.section, company.name[0] == '\0' ? "" : yomi, zip, "", tel,
            "",   url};
        if (step.kind <= 5) {
            step.columns = {"P" + std::to_string(next(12)),
                            next(2) == 0 ? "" : "F",
                            "p" + std::string(1, 'a' + next(26)),
                            "",
                            "",
                            "",
                            "p" + std::to_string(next(5)) + "@x.example",
                            ""};
            step.columns.insert(step.columns.end(), companyColumns.begin(), companyColumns.end());
            if (next(10) == 0)
                step.columns.resize(next(static_cast<uint32_t>(step.columns.size())));
        } else if (step.kind == 6) {
            step.columns = companyColumns;
        } else if (step.kind <= 8) {
            step.form.Add("LastName")->value.SetCString(("Q" + std::to_string(next(5))).c_str());
            step.form.Add("LastYomi")->value.SetCString(next(6) == 0 ? "" : "q");
            step.form.Add("Mail")->value.SetCString("q@x.example");
        } else if (step.kind == 11) {
            step.form.Add("CompanyName")->value.SetCString("Bolt");
            // The same reading key, stored as typed.
            step.form.Add("CompanyYomi")->value.SetCString(next(2) == 0 ? "bolt" : " bolt ");
            step.form.Add("CompanyTel")->value.SetCString("03-1");
            if (next(2) == 0) step.form.Add("Remove")->value.SetCString("7");
        }
    }

    std::vector<std::vector<std::string>> traces(2);
    for (int side = 0; side < 2; ++side) {
        TwinStore& store = side == 0 ? full : known;
        m_system->addressStore = &store.db;
        SetUnchangedCompanyLeft(side == 1);
        SetImportNameKeyOnce(side == 1);
        SetCompanyStampsKept(side == 1);
        SetPersonListKeysReadInPlace(side == 1);
        m_system->SetOption("TimeStamp", "ts.1700000000");
        HMultiPart uploads;
        HProperties options;
        HProperties privateOptions;
        privateOptions.Add("Private")->value.SetInt(1);
        const int32_t time = 1700000000;
        for (Step& step : steps) {
            std::vector<uint32_t> cards;
            std::vector<uint32_t> persons;
            for (HIterator* it = AsCollection(GetAddressCards())->GetIterator();
                 it != nullptr && it->HasNext();) {
                cards.push_back(it->GetNext()->GetOID());
            }
            for (HIterator* it = AsCollection(GetPersonCards())->GetIterator();
                 it != nullptr && it->HasNext();) {
                persons.push_back(it->GetNext()->GetOID());
            }
            const uint32_t card = cards.empty() ? 0 : cards[step.pick % cards.size()];
            // Now and then the newest person: one that a row just added.
            std::sort(persons.begin(), persons.end());
            const uint32_t person = persons.empty()      ? 0
                                    : step.pick % 2 == 0 ? persons.back()
                                                         : persons[step.pick / 2 % persons.size()];
            HStringList row;
            for (const std::string& column : step.columns) row.AddTailChars(column.c_str());
            int64_t answer = 0;
            switch (step.kind) {
                case 6:
                    answer = ImportCompanyRow(row, &options);
                    break;
                case 7:
                case 8:
                    if (person != 0)
                        answer = Code([&] { ModifyPerson(person, step.form, uploads); });
                    break;
                case 9:
                    if (person != 0)
                        answer =
                            Code([&] { SetPersonCompany(person, step.pick % 3 == 0 ? 0 : card); });
                    break;
                case 10:
                    if (person != 0) answer = DeletePerson(person);
                    break;
                case 11:
                    answer = Code([&] {
                        if (card != 0) ModifyCompany(card, step.form, uploads);
                    });
                    break;
                case 12:
                case 13:
                    // Back and forth: a member stamped at another time meets
                    // stamps of this time again.
                    answer = m_system->SetOption(
                        "TimeStamp", ("ts." + std::to_string(time + 60 * (step.pick % 2))).c_str());
                    break;
                case 14:
                    answer = step.pick % 2 == 0
                                 ? SetFieldSettings(0, "Tel", 0, step.pick % 4 / 2, 0, 0)
                                 : store.db.Commit(0);
                    break;
                case 15:
                    answer = step.pick % 3 == 0 ? store.db.CommitAndReload(0) : store.db.Commit(0);
                    break;
                default:
                    answer = ImportPersonRow(row, step.pick % 7 == 0 ? &privateOptions : &options);
                    break;
            }
            traces[side].push_back(std::to_string(answer) + "\n" + CardProperties());
        }
        ASSERT_EQ(1, store.db.Commit(0));
    }
    SetUnchangedCompanyLeft(true);
    SetImportNameKeyOnce(true);
    SetCompanyStampsKept(true);
    SetPersonListKeysReadInPlace(true);
    HSetCurrentTime(0);
    m_system->addressStore = nullptr;
    m_system->address = m_root;
    ASSERT_EQ(traces[0].size(), traces[1].size());
    for (size_t i = 0; i < traces[0].size(); ++i) EXPECT_EQ(traces[0][i], traces[1][i]) << i;
    // Stored and refused rows of several kinds were met.
    std::set<std::string> codes;
    for (const std::string& trace : traces[0]) codes.insert(trace.substr(0, trace.find('\n')));
    for (const char* code : {"0", "1", "10204", "14003", "14005"})
        EXPECT_EQ(1u, codes.count(code)) << code;
    const std::vector<std::string> fullRows = full.Rows();
    EXPECT_GT(fullRows.size(), 100u);
    EXPECT_EQ(fullRows, known.Rows());
}

}  // namespace
