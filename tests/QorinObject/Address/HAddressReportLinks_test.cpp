// Report links of company cards: the date check before the look-up, the
// newest-first order (read back from the file by the independent Python
// reader of the sorted lists), removal of the first of two links of one
// report, and cards that are no company cards.

#include "QorinObject/Address/HAddressReportLinks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AddressTestSupport.h"
#include "QorinObject/Address/HAddressStore.h"
#include "TestComponents.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HServerException.h"
#include "odb/HCollection.h"
#include "odb/HContainerList.h"

namespace {

using address_test::AddressStoreTest;

// Turns a server exception into its code and a normal return into 0; what the call itself returned
// is dropped, so results are checked in separate calls.
int32_t Code(const std::function<void()>& call) {
    try {
        call();
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// Calls QueryType on the object directly, so null must be ruled out before.
HCollection* AsCollection(HObject* object) {
    return static_cast<HCollection*>(object->QueryType(HTYPE_COLLECTION));
}

class ReportLinkTest : public AddressStoreTest {
protected:
    // The card has to be in the company set, because the link functions find it there by its ID.
    // EXPECT is used as the gtest ASSERT macros cannot stand in a function that returns a value.
    uint32_t AddCompany() {
        HObject* company = db.CreateObject("AddressCompany");
        EXPECT_EQ(1, AsCollection(GetAddressCards())->Add(company));
        return company->GetOID();
    }
    // The "RID" of the card's links in list order.
    std::vector<int32_t> Links(uint32_t cardID) {
        // A card without a "Reports" list gives an empty vector, the same as one whose links are
        // all gone.
        std::vector<int32_t> out;
        HObject* reports = GetCompanyCard(cardID)->GetObject("Reports");
        if (reports == nullptr) return out;
        HIterator* it = AsCollection(reports)->GetIterator();
        while (it->HasNext()) out.push_back(it->GetNext()->GetValue("RID").GetInt());
        return out;
    }
    // Commits and closes the store, reads the list with
    // tests/QorinObject/Address/address_reader.py (which checks the order)
    // and opens the store again.
    std::string ReadBack(uint32_t listOID) {
        // The order matters: commit, close, read, reopen. Pointers to stored objects taken before
        // the call must not be used after it, so callers keep IDs instead.
        EXPECT_EQ(1, db.Commit(0));
        EXPECT_EQ(1, db.Close());
        int status = -1;
        const std::string out = test_components::CommandOutput(
            std::string("python3 '") + std::getenv("QORIN_SOURCE_DIR") +
                "/tests/QorinObject/Address/address_reader.py' '" + m_path + "' " +
                std::to_string(listOID) + " 2>&1",
            &status);
        EXPECT_EQ(0, status) << out;
        EXPECT_EQ(1, db.Open(m_path.c_str(), HDatabase::kReadWrite));
        // The address root of the closed store is no longer valid, so both the fixture and the
        // system are given the newly loaded one.
        m_root = static_cast<HTarget*>(db.GetRoot()->GetObject("Address"));
        m_system->address = m_root;
        return out;
    }
};

TEST_F(ReportLinkTest, DateCheckedBeforeTheCard) {
    const uint32_t company = AddCompany();
    // HDate takes impossible parts without complaint, so it is up to the link function to refuse
    // them.
    const struct {
        const char* what;
        HDate date;
    } refused[] = {
        {"February 30", HDate(2010, 2, 30)},
        {"month 13", HDate(2010, 13, 1)},
        {"month 0", HDate(2010, 0, 1)},
        {"day 0", HDate(2010, 1, 0)},
        {"unset", HDate()},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(10401, Code([&] { AddAddressReportLink(company, r.date, 5); })) << r.what;
        // No card has this ID. With a good date the call answers 0, as checked below the loop, so
        // getting 10401 here shows that the date is tested first.
        EXPECT_EQ(10401, Code([&] { AddAddressReportLink(987654, r.date, 5); }))
            << r.what << ": refused before the card is looked up";
    }
    EXPECT_TRUE(Links(company).empty());
    EXPECT_EQ(0, AddAddressReportLink(987654, HDate(2010, 2, 28), 5)) << "no such card";
    // February 29 exists in 2012, so the check must know leap years and not merely cap the month
    // at 28 days.
    EXPECT_EQ(1, AddAddressReportLink(company, HDate(2012, 2, 29), 5)) << "a leap day";
}

TEST_F(ReportLinkTest, NewestFirstAndTheFirstLinkGoesFirst) {
    const uint32_t company = AddCompany();
    // The dates are added as March, May, April, so neither the order of adding nor its reverse
    // would give the expected 51, 41, 31.
    EXPECT_EQ(1, AddAddressReportLink(company, HDate(2010, 3, 1), 31));
    EXPECT_EQ(1, AddAddressReportLink(company, HDate(2010, 5, 1), 51));
    EXPECT_EQ(1, AddAddressReportLink(company, HDate(2010, 4, 1), 41));
    EXPECT_EQ((std::vector<int32_t>{51, 41, 31}), Links(company));

    HObject* link = FindAddressReportLink(company, 41);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(HValue::TYPE_INT, link->GetValue("RID").GetType());
    EXPECT_EQ(HValue::TYPE_DATE, link->GetValue("SetDate").GetType());
    EXPECT_EQ(0, link->GetValue("SetDate").GetDate().Compare(HDate(2010, 4, 1)));

    // The report linked twice: the newer link is the first in list order.
    EXPECT_EQ(1, AddAddressReportLink(company, HDate(2010, 6, 1), 31));
    // A second link to report 31 is kept beside the first and placed by its own date: June leads,
    // March stays last.
    EXPECT_EQ((std::vector<int32_t>{31, 51, 41, 31}), Links(company));
    // The ID of the June link is kept so that the check after the removal can tell which of the
    // two links went.
    const uint32_t newer = FindAddressReportLink(company, 31)->GetOID();
    EXPECT_EQ(0, FindAddressReportLink(company, 31)
                     ->GetValue("SetDate")
                     .GetDate()
                     .Compare(HDate(2010, 6, 1)));
    // One call removes one link, the first in list order. The June link goes and the March link of
    // the same report remains at the end.
    EXPECT_EQ(1, RemoveAddressReportLink(company, 31));
    EXPECT_EQ((std::vector<int32_t>{51, 41, 31}), Links(company));
    EXPECT_NE(newer, FindAddressReportLink(company, 31)->GetOID());
    // An unknown report is no error: removal answers 0 and the search null.
    EXPECT_EQ(0, RemoveAddressReportLink(company, 99)) << "no link of that report";
    EXPECT_EQ(nullptr, FindAddressReportLink(company, 99));

    // Without Python only the check of the stored file is left out; what was tested above still
    // counts.
    if (test_components::HavePython()) {
        // The list's ID is read before the store is closed, as the card and list objects do not
        // outlast that.
        const uint32_t list = GetCompanyCard(company)->GetObject("Reports")->GetOID();
        const std::string out = ReadBack(list);
        EXPECT_NE(out.find(" 2010-5-1\n"), std::string::npos) << out;
        // The place of each date in the output stands for its place in the list: May before April
        // before March.
        EXPECT_LT(out.find(" 2010-5-1\n"), out.find(" 2010-4-1\n")) << out;
        EXPECT_LT(out.find(" 2010-4-1\n"), out.find(" 2010-3-1\n")) << out;
        // The card is loaded from the reopened store here, so this order comes from the file and
        // not from objects kept in memory.
        EXPECT_EQ((std::vector<int32_t>{51, 41, 31}), Links(company)) << "as stored";
    }
}

// The person's ID is valid in the store but not in the company set. Adding and removing therefore
// answer 0 and finding answers null, as for an unknown ID, and no "Reports" list is created on the
// person.
TEST_F(ReportLinkTest, PersonCardsAreNoCompanyCards) {
    HObject* person = db.CreateObject("AddressPerson");
    ASSERT_EQ(1, AsCollection(GetPersonCards())->Add(person));
    const uint32_t id = person->GetOID();
    EXPECT_EQ(0, AddAddressReportLink(id, HDate(2010, 3, 1), 1));
    EXPECT_EQ(0, RemoveAddressReportLink(id, 1));
    EXPECT_EQ(nullptr, FindAddressReportLink(id, 1));
    EXPECT_EQ(nullptr, person->GetObject("Reports")) << "nothing changed";
}

}  // namespace
