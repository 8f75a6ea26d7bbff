// Mail size totals and limits: formatting, the 64-bit halves with their
// capped copy and the migration of older data, the quota rule, the limit
// texts, and the recount over a folder element map checked against a
// Python sum over the stored rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "MailLogicTestSupport.h"
#include "QorinObject/Mail/HMailAccount.h"
#include "QorinObject/Mail/HMailSettings.h"
#include "QorinObject/Mail/HMailSize.h"
#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "odb/HMap.h"
#include "server/HObjectPath.h"

namespace {

using mail_logic_test::Raised;

// The shift is done in 64 bits, so that products such as 5 * kGiB do not overflow.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

// The totals and their markers live in the personal mail settings, so each test needs the login
// made in SetUp.
class MailSizeTest : public mail_logic_test::MailLogicTest {
protected:
    void SetUp() override {
        MailLogicTest::SetUp();
        Login(0);
    }
    // Splits each total into the low and high 32 bits that the setters take. 5000000000 becomes
    // low 705032704 and high 1, as 4294967296 + 705032704 gives the total again.
    void SetTotals(uint64_t received, uint64_t sent) {
        SetReceivedTotal(static_cast<uint32_t>(received), static_cast<uint32_t>(received >> 32));
        SetSentTotal(static_cast<uint32_t>(sent), static_cast<uint32_t>(sent >> 32));
    }
    std::string Formatted() {
        HString text;
        FormatTotalMailSize(text);
        return text.GetText();
    }
    // A missing argument reads as "(none)", which keeps it apart from an argument that is present
    // but empty.
    std::string Arg(const char* name) {
        HProperty* item = GetCGIArgs().Find(name, nullptr);
        return item != nullptr ? item->value.GetText() : "(none)";
    }
};

// The text shows the sum of both totals. Below 1024 it is in bytes, then in KB and MB rounded up:
// 1000 + 536 is 1536 bytes and gives "2KB", and one byte over a MiB gives "2MB". From a GiB on it
// has two decimals, so 3 GiB and 2 GiB give "5.00GB".
TEST_F(MailSizeTest, TotalTexts) {
    struct Case {
        uint64_t received;
        uint64_t sent;
        const char* text;
    } cases[] = {
        {0, 0, "0byte"},           {1023, 0, "1023byte"},      {0, 1024, "1KB"},
        {1000, 536, "2KB"},        {kMiB - 1, 0, "1024KB"},    {kMiB, 0, "1MB"},
        {kMiB + 1, 0, "2MB"},      {3 * kGiB, 2 * kGiB, "5.00GB"},
        {kGiB + kGiB / 4, 0, "1.25GB"},
    };
    for (const Case& c : cases) {
        SetTotals(c.received, c.sent);
        EXPECT_EQ(c.text, Formatted()) << c.received << "+" << c.sent;
    }
}

TEST_F(MailSizeTest, HalvesCapAndMigration) {
    HObject* settings = GetPersonalMailSettings();
    // Older data: only the capped copy.
    settings->SetInt("ReceptSize", 1000);
    // This read is what fills the two halves from the capped copy, so it has to come before the
    // checks of the halves.
    EXPECT_EQ(1000u, GetReceivedTotal());
    EXPECT_EQ(1000, settings->GetValue("_ReceptSizeLowPart").GetInt());
    EXPECT_EQ(0, settings->GetValue("_ReceptSizeHighPart").GetInt());
    EXPECT_EQ(0u, GetSentTotal());
    // Reading a total that was never stored also writes its halves, so the high half is now a
    // present 0.
    EXPECT_FALSE(settings->GetValue("_SentSizeHighPart").IsEmpty());

    // The received total is above 2147483647, so its copy stops there while the halves keep the
    // full number. The sent total is one below the cap and is copied unchanged.
    SetTotals(5000000000ull, 2147483646ull);
    EXPECT_EQ(5000000000ull, GetReceivedTotal());
    EXPECT_EQ(2147483647, settings->GetValue("ReceptSize").GetInt());
    EXPECT_EQ(2147483646, settings->GetValue("SentSize").GetInt());
    // A copy that stands exactly at the cap may stand for a larger total, so this value already
    // asks for a recount.
    SetTotals(0, 2147483647ull);
    EXPECT_EQ(2147483647, settings->GetValue("SentSize").GetInt());
    EXPECT_TRUE(NeedsSizeNormalisation());
    // The marker says that the recount was done. It alone turns the answer to false, as the totals
    // have not changed.
    settings->SetInt("_NormalizeTotalSize", 1);
    EXPECT_FALSE(NeedsSizeNormalisation());
    // The marker is removed so that the last check depends on the totals only: one below the cap
    // needs no recount.
    settings->RemoveValue("_NormalizeTotalSize");
    SetTotals(2147483646ull, 0);
    EXPECT_FALSE(NeedsSizeNormalisation());
}

TEST_F(MailSizeTest, AddingAndSubtractingNeverWraps) {
    SetTotals(100, 50);
    // The first flag chooses the received total over the sent one and the second flag subtracts.
    // The call returns the new value of the chosen total, here 100 + 30.
    EXPECT_EQ(130u, AddMailSize(true, false, 30));
    EXPECT_EQ(120u, AddMailSize(true, false, -10));  // sign-extended
    // 120 - 500 stops at 0 and does not wrap round to a huge number.
    EXPECT_EQ(0u, AddMailSize(true, true, 500));
    EXPECT_EQ(0u, GetReceivedTotal());
    // Subtracting a negative size adds: 50 - (-10) is 60.
    EXPECT_EQ(60u, AddMailSize(false, true, -10));
    // The low half is full, so adding 5 must carry into the high half: the sum is 0x100000004,
    // with a high half of 1.
    SetTotals(0xFFFFFFFFull, 0);
    EXPECT_EQ(0x100000000ull + 4, AddMailSize(true, false, 5));
    EXPECT_EQ(1, GetPersonalMailSettings()->GetValue("_ReceptSizeHighPart").GetInt());
    // The sum of two largest totals stays at the largest 64-bit number.
    SetTotals(~uint64_t{0}, ~uint64_t{0});
    EXPECT_EQ(~uint64_t{0}, GetTotalMailSize());
}

TEST_F(MailSizeTest, QuotaAroundOneMebibyte) {
    // The limit counts MiB and is held against received plus sent. 0 and values above 100 mean no
    // limit. A sum equal to the limit is still within it, while one byte more is not: 60 + 41 MiB
    // is 101 and breaks a limit of 100.
    struct Case {
        int32_t limit;
        uint64_t received;
        uint64_t sent;
        bool within;
    } cases[] = {
        {0, 5 * kGiB, 0, true},        {200, 5 * kGiB, 0, true},     {101, 2 * kMiB, 0, true},
        {1, kMiB, 0, true},            {1, kMiB + 1, 0, false},      {1, 0, kMiB + 1, false},
        {1, kMiB / 2, kMiB / 2, true}, {1, kMiB / 2, kMiB / 2 + 1, false},
        {100, 100 * kMiB, 0, true},    {100, 60 * kMiB, 41 * kMiB, false},
    };
    for (const Case& c : cases) {
        SetTotals(c.received, c.sent);
        // The same rule is asked in four ways, which must agree. The first two take the limit as a
        // number.
        EXPECT_EQ(c.within, CheckMailQuota(c.limit)) << c.limit << " " << c.received << "+" << c.sent;
        EXPECT_EQ(c.within, IsWithinLimit(c.limit));
        // The last two calls read the limit from the system settings, so it has to be stored
        // before they are asked.
        GetSystemMailSettings()->SetInt("UserLimit", c.limit);
        EXPECT_EQ(c.within, IsWithinUserLimit());
        EXPECT_EQ(c.within, IsWithinUserLimitFor(GetSystemMailSettings()));
    }
}

TEST_F(MailSizeTest, LimitsWithDefaultsAndTexts) {
    // Starting from -1 shows that the call really writes both defaults.
    int32_t send = -1;
    int32_t receive = -1;
    GetMailLimits(&send, &receive);
    EXPECT_EQ(512, send);
    EXPECT_EQ(1024, receive);
    // Either result may be left out by passing null.
    GetMailLimits(nullptr, nullptr);
    // The texts are put into the request arguments. A limit of 1024 KB is the first that is shown
    // in MB.
    FormatMailLimits(GetCGIArgs());
    EXPECT_EQ("512KB", Arg("SendLimit"));
    EXPECT_EQ("1MB", Arg("ReceiveLimit"));

    SetArgs({{"UserLimit", "10"}, {"SendLimit", "0"}, {"ReceiveLimit", "2048"}});
    StoreMailLimits(GetCGIArgs());
    GetMailLimits(&send, &receive);
    // A stored 0 is kept and does not fall back to the default of 512.
    EXPECT_EQ(0, send);
    EXPECT_EQ(2048, receive);
    EXPECT_EQ(10, GetSystemMailSettings()->GetValue("UserLimit").GetInt());
    FormatMailLimits(GetCGIArgs());
    EXPECT_EQ("\x96\xb3\x90\xa7\x8c\xc0", Arg("SendLimit"));  // "無制限"
    EXPECT_EQ("2MB", Arg("ReceiveLimit"));
    // The arguments already held a "SendLimit" of "0" from the request. Formatting must replace
    // it, because a second entry of that name would leave two values to choose from. Names are
    // compared without regard to case.
    int count = 0;
    for (HPosition pos = GetCGIArgs().GetHeadPosition(); pos != nullptr;) {
        if (HStrCmpNoCase(GetCGIArgs().GetNext(pos)->name.GetText(), "SendLimit") == 0) ++count;
    }
    EXPECT_EQ(1, count);
    // 1025 KiB is shown in whole MiB, rounded down.
    SetArgs({{"SendLimit", "1025"}, {"ReceiveLimit", "1023"}});
    StoreMailLimits(GetCGIArgs());
    FormatMailLimits(GetCGIArgs());
    EXPECT_EQ("1MB", Arg("SendLimit"));
    // 1023 is below one MiB, so it stays in KB.
    EXPECT_EQ("1023KB", Arg("ReceiveLimit"));
    // Absent arguments empty the limits again.
    EXPECT_TRUE(GetSystemMailSettings()->GetValue("UserLimit").IsEmpty());

    // Storing limits is refused with 10104 for a request without administrator rights.
    BecomeNonAdministratorRequest(0, 1);
    EXPECT_EQ("ServerException 10104", Raised([&] { StoreMailLimits(GetCGIArgs()); }));
}

TEST_F(MailSizeTest, RecountMatchesThePythonSumOfTheStoredElements) {
    // The expected sums come from a separate reader in Python, so the test is skipped where Python
    // or the source directory is not at hand.
    if (!test_components::HavePython("sqlite3,struct")) GTEST_SKIP() << "python3 missing";
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    if (!test_components::Available(source != nullptr, "QORIN_SOURCE_DIR")) GTEST_SKIP();
    EXPECT_FALSE(NormalizeTotalSize());  // no element map yet
    HObject* cabinet = GetOrCreateChild(Personal(), "Cabinet", 0, "Object");
    HObject* elements = GetOrCreateChild(cabinet, "Elements", HTYPE_MAP, "TimeStampMap");
    auto* map = static_cast<HMap*>(elements->QueryType(HTYPE_MAP));
    const char* types[] = {"Mail", "SentMail", "Message", "Mail", "SentMail"};
    constexpr int kElements = 20000;
    // The types repeat every five elements. Two of the five are "Mail" and two are "SentMail";
    // "Message" must be counted in neither total.
    for (int i = 0; i < kElements; ++i) {
        HObject* element = NewObjectOfClass("Object", elements);
        // Three elements in a row share one time stamp: i = 0, 1 and 2 all get 1700000000. The map
        // has to accept equal keys and the recount must not miss any of them.
        const int32_t stamp = 1700000000 + i / 3;
        element->SetString("ElementType", types[i % 5]);
        element->SetTimeStamp("CTime", stamp);
        // Sizes up to about 2^31, so that the sums need more than 32 bits.
        element->SetDWord("Size", static_cast<uint32_t>((i * 2654435761u) % 2147483647u));
        HValue key;
        key.SetTimeStamp(stamp);
        ASSERT_EQ(1, map->Add(key, element)) << i;
    }
    // A total at the cap is the state that calls for a recount. It is also wrong for these
    // elements, so the recount has to replace it.
    SetTotals(2147483647ull, 0);
    NextRun(true);
    ASSERT_TRUE(NormalizeTotalSize());
    const uint64_t received = GetReceivedTotal();
    const uint64_t sent = GetSentTotal();
    EXPECT_EQ(1, GetPersonalMailSettings()->GetValue("_NormalizeTotalSize").GetInt());
    EXPECT_FALSE(NeedsSizeNormalisation());
    // Python opens the database file itself, so the run is committed before the script reads it.
    NextRun(true);

    // The script walks all rows, skips records of other classes than "Object" and adds up the
    // sizes by element type. The mask makes it take each size as an unsigned 32-bit number.
    const std::string script =
        "import sqlite3, sys\n"
        "sys.path.insert(0, sys.argv[2])\n"
        "from record_reader import Reader\n"
        "sums = {'Mail': 0, 'SentMail': 0}\n"
        "for (blob,) in sqlite3.connect(sys.argv[1]).execute('SELECT object_data FROM vesk_main'):\n"
        "    r = Reader(bytes(blob))\n"
        "    r.take('<iI')\n"
        "    if r.text() != 'Object':\n"
        "        continue\n"
        "    props = {}\n"
        "    for _ in range(r.take('<i')[0]):\n"
        "        key = r.text()\n"
        "        props[key] = r.value()\n"
        "    kind = props.get('ElementType', '').replace('string ', '')\n"
        "    if kind in sums:\n"
        "        sums[kind] += int(props['Size'].split()[1]) & 0xFFFFFFFF\n"
        "print(sums['Mail'], sums['SentMail'])\n";
    // The stream in the next line is a temporary and closes at the end of its statement, so the
    // script is complete on disk before Python starts.
    const std::string scriptPath = DataDirectory() + "/sum.py";
    { std::ofstream(scriptPath) << script; }
    // Error output is joined to the result, so a Python failure shows up in the comparison below.
    const std::string out = test_components::CommandOutput(
        "python3 '" + scriptPath + "' '" + PersonalPath(0) + "' '" + source + "/tests/odb' 2>&1");
    EXPECT_EQ(std::to_string(received) + " " + std::to_string(sent) + "\n", out);
    // Guards the test data: a sum that fits in 32 bits would not show whether the high half is
    // used.
    EXPECT_GT(received, uint64_t{0xFFFFFFFF});
}

}  // namespace
