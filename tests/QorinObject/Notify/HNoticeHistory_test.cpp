// The notice history list and its entries: limit and age trimming with
// reuse of recycled objects, the entry of an item found again, sort modes
// and "Reverse", the Shift_JIS-aware cut (checked with Python's cp932
// codec), the recency flag, and "URLParameter" parsed back by Python's
// urllib.parse.parse_qs and by headless chromium from a page of links.

#include "QorinObject/Notify/HNoticeHistory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "NotifyStoreSupport.h"
#include "QorinObject/Notify/HNoticeHistoryWriters.h"
#include "TestComponents.h"
#include "VESKTools/HSjis.h"
#include "VESKTools/HVector.h"
#include "odb/HDatabase.h"
#include "system/HArgs.h"
#include "VESKTools/HFile.h"
#include "VESKTools/HPageOutput.h"
#include "script/HScript.h"
#include "script/HScriptVariables.h"
#include "odb/HObjectCasts.h"
#include "server/HStringOps.h"

namespace {

using notify_test::CodeOf;
using notify_test::NotifyStoreTest;
namespace fs = std::filesystem;

// Checks the list of notice entries and the single entry as a page or a writer uses them. A write
// finds the item's entry or takes a spare or new object, clears and fills it, and puts it at the
// tail; trimmed and removed entries are emptied onto a spare list for reuse. Readers walk the list
// through an iterator that follows "Sort" and "Reverse". Since "Reverse" can read 1 after writes,
// tests that need list order set it to 0 first. The request time is fixed at kNow, so ages are
// exact, and the text and link results are checked by Python and a browser.
constexpr int32_t kNow = 1700000000;
constexpr int32_t kDay = 86400;

// Gives a value of the time stamp type; a plain integer would have another type, and the sort
// check further down counts such a value as 0 seconds.
HValue Stamp(int32_t seconds) {
    HValue value;
    value.SetTimeStamp(seconds);
    return value;
}

// Wraps a text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Passes raw bytes to Python as digits, so no command-line encoding can change them. The loop
// takes unsigned char because a byte such as 0x82 could be negative as a plain char and index
// before the table.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Adds a fixed request time and short ways to reach the user's notice list, its module and its
// spare list to the store fixture.
class NoticeHistoryTest : public NotifyStoreTest {
protected:
    void SetUp() override {
        NotifyStoreTest::SetUp();
        // Setting the time needs a working system, and a fatal failure in the base SetUp does not
        // end this function by itself.
        if (HasFatalFailure()) return;
        SetNow(kNow);
    }

    // The option takes the time as text, "ts." and the seconds, and must be accepted, as the age
    // trimming and the recency flag are measured against it.
    void SetNow(int32_t now) {
        ASSERT_EQ(system_->SetOption("TimeStamp", ("ts." + std::to_string(now)).c_str()), 1);
    }

    // Asks for the list anew on each call. Tests that change the module's "Limit" call it again
    // afterwards and use that answer.
    HNoticeHistoryList* List() {
        HObject* list = GetHistoryList("Notice");
        return dynamic_cast<HNoticeHistoryList*>(
            static_cast<HPersist*>(list->QueryType(HTYPE_PERSIST)));
    }
    HObject* NoticeModule() { return GetGeneralSystem()->GetObject("Personal")->GetObject("Notice"); }
    // Counts the emptied entries waiting for reuse. It uses the spare list without a null test, so
    // that list must exist when this is called.
    int32_t SpareCount() {
        return AsCollection(NoticeModule()->GetObject("RemovedList"))->GetCount();
    }

    // Writes a notice with fixed data and operation 1; type and oid name the item. What it leaves
    // at zero, such as "HistoryAID1", is set on the answered entry by the tests that need it.
    HNoticeHistory* Write(HNoticeHistoryList* list, int32_t type, uint32_t oid, int32_t stamp,
                          const char* subject = "subject", const char* modifier = "",
                          const HValue& eventTime = HValue()) {
        return list->WriteNotice(type, oid, subject, "data", eventTime, stamp, HValue(), 0, "",
                                 0, modifier, 0, 0, 1);
    }

    // The entries' "HistoryOID"s in the list's iteration order.
    std::vector<uint32_t> Walk(HNoticeHistoryList* list) {
        // Collects item numbers and not object numbers, so the expected orders can be written as
        // the numbers passed to Write.
        std::vector<uint32_t> out;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            out.push_back(it->GetNext()->GetValue("HistoryOID").GetDWord());
        }
        return out;
    }
};

// The limit alone does not remove an entry: the head must also be older than the days kept. Both
// cases fill the list to its limit of 100 and write one more notice.
TEST_F(NoticeHistoryTest, LimitAgeAndReuse) {
    struct Case {
        const char* name;
        // 3600 seconds is within the one day kept, so nothing is trimmed and the count reaches
        // 101. Two days is past it, so the head goes and its object returns as the new entry,
        // giving 100.
        int32_t age;          // age of the 100 entries already listed
        int32_t expectCount;  // after one more notice
        bool headReused;      // the new notice took the head's object
    };
    const Case cases[] = {
        {"recent entries: the list grows past its limit", 3600, 101, false},
        {"an old head is recycled first", 2 * kDay, 100, true},
    };
    // Moves each case to its own item numbers, 1 to 100 and 1000, then 2001 to 2100 and 3000, so a
    // write cannot match an item of the case before.
    uint32_t base = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HNoticeHistoryList* list = List();
        ASSERT_NE(list, nullptr);
        list->RemoveAll();
        EXPECT_EQ(list->GetLimit(), 100);
        EXPECT_EQ(list->GetSaveDays(), 1);
        for (uint32_t i = 1; i <= 100; ++i) Write(list, 1, base + i, kNow - c.age);
        ASSERT_EQ(list->GetCount(), 100);
        // The number is taken before the next write, because trimming may move this object and
        // hand it back as the new entry.
        const uint32_t head = list->GetHead()->GetOID();
        HNoticeHistory* added = Write(list, 1, base + 1000, kNow);
        // In the second case all 100 entries are old, yet one goes: with 99 left the list is below
        // its limit and the new one makes 100.
        EXPECT_EQ(list->GetCount(), c.expectCount);
        EXPECT_EQ(added->GetOID() == head, c.headReused);
        // Holds in both cases: a reused object is placed at the tail like a new one.
        EXPECT_EQ(list->GetTail(), added);
        base += 2000;
    }
}

TEST_F(NoticeHistoryTest, SaveDaysAndModuleLimit) {
    HNoticeHistoryList* list = List();
    // Zero and negative values are answered as one day, so a bad setting cannot make fresh entries
    // count as old. The lower-case name below must reach the same setting.
    list->SetValue("SaveDays", HValue(0));
    EXPECT_EQ(list->GetSaveDays(), 1);
    list->SetValue("SaveDays", HValue(-3));
    EXPECT_EQ(list->GetSaveDays(), 1);
    list->SetValue("savedays", HValue(3));
    EXPECT_EQ(list->GetSaveDays(), 3);
    list->SetValue("SaveDays", HValue(1));

    // "Limit" 0: every entry older than a day goes before the next notice.
    NoticeModule()->SetValue("Limit", HValue(0));
    list = List();
    EXPECT_EQ(list->GetLimit(), 0);
    // The second write finds the three-day-old head and recycles it, the third does the same with
    // the two-day-old one. At the fourth the head is 60 seconds old and stays, so 3 and 4 remain.
    Write(list, 1, 1, kNow - 3 * kDay);
    Write(list, 1, 2, kNow - 2 * kDay);
    Write(list, 1, 3, kNow - 60);
    Write(list, 1, 4, kNow);
    list->SetValue("Reverse", HValue(0));
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{3, 4}));
    // Notices 2 and 3 took back the objects of 1 and 2; 4 is new.
    EXPECT_EQ(SpareCount(), 0);
}

// An item is known by its type and number together. Writing type 7, item 5 again must answer the
// same object, refilled and moved to the tail.
TEST_F(NoticeHistoryTest, SameItemReusesItsEntry) {
    HNoticeHistoryList* list = List();
    HNoticeHistory* first = Write(list, 7, 5, kNow - 10);
    // These names do not start with "History", so they are stored as parameters. They must be gone
    // after the second write, or an old notice's parameters would end up in the new one's link.
    first->SetValue("Banner", HValue(1));
    first->SetValue("EndTime", HValue("x"));
    Write(list, 7, 6, kNow - 5);
    Write(list, 2, 5, kNow - 4);  // another type, same number: its own entry
    HNoticeHistory* again = Write(list, 7, 5, kNow, "changed");
    EXPECT_EQ(again, first);
    // The items are 7/5, 7/6 and 2/5; the fourth write adds none.
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetTail(), again);
    EXPECT_TRUE(again->GetValue("Banner").IsEmpty());
    EXPECT_TRUE(again->GetValue("EndTime").IsEmpty());
    EXPECT_STREQ(again->GetValue("HistorySubject").GetText(), "changed");
    EXPECT_EQ(again->GetValue("HistoryTimeStamp").GetInt(), kNow);
    // The search left the list newest first.
    EXPECT_EQ(list->GetReverse(), 1);
}

// Within one request a sorted list answers as the list order does: a second
// notice about an item rewrites its entry, a new entry is listed and a
// removed one is gone, whatever was walked before.
TEST_F(NoticeHistoryTest, SortedListFollowsWritesAndRemovals) {
    for (const char* sort : {"", "HistoryModifier", "HistorySubject", "HistoryEventTime",
                             "HistoryTimeStamp"}) {
        SCOPED_TRACE(sort);
        HNoticeHistoryList* list = List();
        // Set before the first write, so that the writes work on a sorted list and a sort kept
        // from an earlier walk would show as a wrong answer.
        list->SetValue("Sort", HValue(sort));
        list->SetValue("Reverse", HValue(0));
        // The first write walks the list (still empty) for the item.
        HNoticeHistory* first = Write(list, 7, 5, kNow - 30, "b", "Sato", Stamp(kNow - 30));
        Write(list, 7, 6, kNow - 20, "a", "Abe", Stamp(kNow - 20));
        // Text, name and times are all raised together to lie between those of 6 and 7, so every
        // mode, list order included, must give 6, 5, 7.
        HNoticeHistory* again = Write(list, 7, 5, kNow - 10, "c", "Ueda", Stamp(kNow - 10));
        EXPECT_EQ(again, first);
        EXPECT_EQ(list->GetCount(), 2);
        Write(list, 7, 7, kNow, "d", "Wada", Stamp(kNow));
        // Set again because the writes may have turned the order round.
        list->SetValue("Reverse", HValue(0));
        // Every order puts 6 first and 7 last: 5 was rewritten in between.
        EXPECT_EQ(Walk(list), (std::vector<uint32_t>{6, 5, 7}));

        // Removal takes the entry's object number, not the item's number 5, and the object is
        // emptied by it, so what is needed must be read first.
        const uint32_t removed = first->GetOID();
        ASSERT_TRUE(RemoveNoticeHistories(&removed, 1));
        std::vector<std::string> subjects;
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            subjects.push_back(it->GetNext()->GetValue("HistorySubject").GetText());
        }
        EXPECT_EQ(subjects, (std::vector<std::string>{"a", "d"})) << "no emptied row";
        // A sort's positions are those of the list as it now is.
        for (HIterator* it = list->GetIterator(); *sort != '\0' && it->HasNext();) {
            HObject* entry = it->GetNext();
            EXPECT_EQ(entry->GetValue("HistoryIndex").GetInt(),
                      entry->GetValue("HistoryOID").GetInt() == 6 ? 0 : 1);
        }
        // The next case starts from an empty list.
        std::vector<uint32_t> left;
        // The numbers are gathered first and the entries removed afterwards, so the list does not
        // change under the iterator.
        for (HIterator* it = list->GetIterator(); it->HasNext();) {
            HObject* entry = it->GetNext();
            left.push_back(static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->GetOID());
        }
        ASSERT_TRUE(RemoveNoticeHistories(left.data(), static_cast<int32_t>(left.size())));
    }
}

// Four entries are written so that each sort gives another order. Alpha and alpha, like abe and
// Abe, are equal without case and keep their list order, as in 2, 4 and 2, 3. Entry 2 has no event
// time and comes last in that mode. An unknown sort name behaves as the time stamp mode.
TEST_F(NoticeHistoryTest, SortModesAndReverse) {
    HNoticeHistoryList* list = List();
    // HistoryOID, subject, modifier, event time, time stamp.
    Write(list, 2, 1, kNow - 30, "beta", "Yamada", Stamp(500));
    Write(list, 2, 2, kNow - 10, "Alpha", "abe", HValue());
    Write(list, 2, 3, kNow - 20, "gamma", "Abe", Stamp(100));
    Write(list, 2, 4, kNow - 40, "alpha", "Ito", Stamp(300));
    list->SetValue("Reverse", HValue(0));
    const struct {
        const char* sort;
        std::vector<uint32_t> order;
    } cases[] = {
        {"", {1, 2, 3, 4}},
        {"historysubject", {2, 4, 1, 3}},
        {"HistoryModifier", {2, 3, 4, 1}},
        {"HistoryEventTime", {3, 4, 1, 2}},
        {"HistoryTimeStamp", {4, 1, 3, 2}},
        {"Anything", {4, 1, 3, 2}},
        {"", {1, 2, 3, 4}},
    };
    // The empty mode stands first and last in the table, so the last case shows that sorting left
    // the list's own order as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort);
        list->SetValue("Sort", HValue(c.sort));
        EXPECT_EQ(Walk(list), c.order);
        list->SetValue("Reverse", HValue(1));
        // The reverse walk must be the exact mirror, equal keys included: by subject it gives 3,
        // 1, 4, 2.
        std::vector<uint32_t> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(Walk(list), reversed);
        list->SetValue("Reverse", HValue(0));
    }
    // "HistoryIndex" is the position in the list, not in the sorted walk. The items were written
    // in the order 1 to 4, so item 4 has index 3 even where it is walked second.
    list->SetValue("Sort", HValue("HistorySubject"));
    for (HIterator* it = list->GetIterator(); it->HasNext();) {
        HObject* entry = it->GetNext();
        // The list position of the first build.
        EXPECT_EQ(entry->GetValue("HistoryIndex").GetInt(),
                  static_cast<int32_t>(entry->GetValue("HistoryOID").GetInt() - 1));
    }
}

// Texts are kept up to 100 bytes and then marked with three dots. A two-byte character that starts
// on the hundredth byte is kept whole, so 99 letters and that character store 101 bytes plus the
// dots.
TEST_F(NoticeHistoryTest, TextsAreCutWithoutSplittingACharacter) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    HNoticeHistoryList* list = List();
    const std::string ascii99(99, 'a');
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {ascii99 + "\x82\xA0" + "tail", ascii99 + "\x82\xA0..."},
        {std::string(100, 'b'), std::string(100, 'b')},
        {std::string(101, 'c'), std::string(100, 'c') + "..."},
        {std::string(98, 'd') + "\x82\xA0\x82\xA2", std::string(98, 'd') + "\x82\xA0..."},
    };
    uint32_t oid = 1;
    for (const auto& c : cases) {
        // Calls the list directly to put the long text into subject and data alike. The item
        // number grows, so each text gets an entry of its own.
        HNoticeHistory* entry = list->WriteNotice(1, oid++, c.text.c_str(), c.text.c_str(),
                                                  HValue(), kNow, HValue(), 0, "", 0, "", 0, 0, 0);
        const std::string subject = entry->GetValue("HistorySubject").GetText();
        EXPECT_EQ(subject, c.stored);
        EXPECT_EQ(std::string(entry->GetValue("HistoryData").GetText()), c.stored);
        // The kept bytes decode strictly as cp932: no character was split.
        const std::string kept = subject.size() > 3 && subject.substr(subject.size() - 3) == "..."
                                     ? subject.substr(0, subject.size() - 3)
                                     : subject;
        // Python's strict decoding raises an error on half a character, and its message would then
        // differ from the expected byte count and True.
        const std::string out = test_components::CommandOutput(
            "python3 -c " +
            Quote("import sys; b=bytes.fromhex(sys.argv[1]); s=b.decode('cp932'); "
                  "print(len(b), s.encode('cp932')==b)") +
            " " + Hex(kept) + " 2>&1");
        EXPECT_EQ(out, std::to_string(kept.size()) + " True\n");
    }
    // The head is the first case: 99 letters, 2 bytes and 3 dots make 104.
    EXPECT_EQ(list->GetHead()->GetValue("HistorySubject").GetString().GetLength(), 104);
}

// The recency flag is worked out on reading. An age of 432000 seconds, five days of 86400, still
// counts as recent, one second more does not, and a time ahead of now does.
TEST_F(NoticeHistoryTest, RecentFlagFlagsAndOwnValues) {
    HNoticeHistoryList* list = List();
    const struct {
        int32_t age;
        int32_t recent;
    } cases[] = {{431999, 1}, {432000, 1}, {432001, 0}, {-5, 1}};
    uint32_t oid = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // Entries this old stay listed although one day is kept, because four entries are far
        // below the limit.
        HNoticeHistory* entry = Write(list, 3, oid++, kNow - c.age);
        EXPECT_EQ(entry->GetValue("HistoryCheckTimeStamp").GetInt(), c.recent);
        entry->SetValue("HistoryCheckTimeStamp", HValue(7));  // ignored
        EXPECT_EQ(entry->GetValue("HistoryCheckTimeStamp").GetInt(), c.recent);
    }
    HNoticeHistory* entry = Write(list, 3, 99, kNow);
    // Without a time stamp the flag is 0, not 1.
    entry->RemoveValue("HistoryTimeStamp");
    EXPECT_EQ(entry->GetValue("HistoryCheckTimeStamp").GetInt(), 0);

    // The "Is" names are answered from the entry's type, 3 here, the type the mail writer gives,
    // and are matched without case.
    EXPECT_EQ(entry->GetValue("IsMail").GetInt(), 1);
    EXPECT_EQ(entry->GetValue("ismail").GetInt(), 1);
    EXPECT_EQ(entry->GetValue("IsCalendar").GetInt(), 0);
    EXPECT_EQ(entry->GetValue("IsLibrary").GetInt(), 0);

    // History names are own properties, others parameters.
    entry->SetString("HistoryDatabaseType", "db");
    entry->SetString("Key", "k1");
    EXPECT_STREQ(entry->GetValue("HistoryDatabaseType").GetText(), "db");
    EXPECT_TRUE(entry->GetParameter("HistoryDatabaseType").IsEmpty());
    EXPECT_STREQ(entry->GetParameter("Key").GetText(), "k1");
    // Calling the base class's GetValue passes by the entry's own look-up, which shows that "Key"
    // is not stored on the entry.
    EXPECT_TRUE(entry->HTarget::GetValue("Key").IsEmpty());
    // The index can be set and read through the entry, but the base class does not find it, so it
    // is not among the stored properties.
    entry->SetValue("HistoryIndex", HValue(42));
    EXPECT_EQ(entry->GetValue("HistoryIndex").GetInt(), 42);
    EXPECT_TRUE(entry->HTarget::GetValue("HistoryIndex").IsEmpty());

    HArgs args;
    args.Add(HValue("HistoryOID"));
    // The method answers the entry's own "History" values. A parameter such as "Key" gives an
    // empty value, and so does an unknown method name.
    EXPECT_EQ(entry->Invoke("OwnWorkFlowParameter", &args).GetInt(), 99);
    HArgs parameter;
    parameter.Add(HValue("Key"));
    EXPECT_TRUE(entry->Invoke("OwnWorkFlowParameter", &parameter).IsEmpty());
    EXPECT_TRUE(entry->Invoke("Other", &args).IsEmpty());

    // Clearing must drop the own properties and the parameters alike, since a spare object is
    // filled again for another item.
    entry->Clear();
    EXPECT_TRUE(entry->GetValue("HistoryOID").IsEmpty());
    EXPECT_TRUE(entry->GetValue("Key").IsEmpty());
}

// The parameters must survive being joined into one query: the values hold &, =, # and quotes that
// would split or end it if they were not escaped.
TEST_F(NoticeHistoryTest, URLParameterKeepsEachValueWhole) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    HNoticeHistoryList* list = List();
    HNoticeHistory* plain = Write(list, 10, 1, kNow);
    EXPECT_STREQ(plain->GetValue("URLParameter").GetText(), "");
    // A parameter with an empty text adds nothing, not even its name.
    plain->SetValue("Empty", HValue(""));
    EXPECT_STREQ(plain->GetValue("URLParameter").GetText(), "");

    HNoticeHistory* entry = Write(list, 10, 2, kNow);
    entry->SetString("AppName", "a&x=1#\"");
    entry->SetString("URL", "http://host/p?q=1&r=2");
    entry->SetValue("NID", HValue(7));
    entry->SetString("Key", "\x83\x65\x83\x58\x83\x67 x");  // "テスト x" in Shift_JIS
    entry->SetString("Blank", "");
    const std::string text = entry->GetValue("URLParameter").GetText();
    // None of these characters may appear unescaped, since the text is placed inside a quoted link
    // of a page.
    EXPECT_EQ(text.find_first_of("\"#<> "), std::string::npos) << text;
    // Blank values are kept by the parser, so an empty "Blank=" in the text would show up as a
    // fifth name. The printed list also fixes the order, which is that in which the parameters
    // were set.
    const std::string out = test_components::CommandOutput(
        "python3 -c " +
        Quote("import sys, urllib.parse as u; "
              "d=u.parse_qs(sys.argv[1], keep_blank_values=True, encoding='cp932'); "
              "print(sorted(d.items()) == sorted({'AppName':['a&x=1#\"'], "
              "'URL':['http://host/p?q=1&r=2'], 'NID':['7'], "
              "'Key':['\\u30c6\\u30b9\\u30c8 x']}.items()), list(d))") +
        " " + Quote(text) + " 2>&1");
    EXPECT_EQ(out, "True ['AppName', 'URL', 'NID', 'Key']\n");
}

// An entry whose damaged record names itself as its "Parameters" (found by
// fuzzing the stored entries: reading a parameter asked the entry back
// without end): parameters read and write as the child's own properties.
TEST_F(NoticeHistoryTest, AnEntryNamingItselfAsItsParametersStaysReadable) {
    HNoticeHistory* entry = Write(List(), 10, 3, kNow);
    // The proper child is removed first, so that the item added below is the one found under this
    // name. It carries the entry's own object number, and following it leads back to the entry.
    entry->RemoveObject("Parameters");
    auto* item = new HObjectItem();
    item->name = "Parameters";
    item->oid = entry->GetOID();
    entry->GetObjects().Add(item);
    EXPECT_TRUE(entry->GetValue("page").IsEmpty());
    entry->SetValue("page", HValue("Message"));
    EXPECT_STREQ(entry->GetValue("page").GetText(), "Message");
    // The entry's own values are still read as before, untouched by the parameter written through
    // the loop.
    EXPECT_EQ(entry->GetValue("HistoryOID").GetDWord(), 3u);
}

// Follows the parameters through a whole page: the script engine fills the template, the browser
// loads the result and lists each link's query, and Python compares that with the values set at
// the start.
TEST_F(NoticeHistoryTest, LinksOfAPageKeepTheirQueries) {
    REQUIRE_COMPONENT(test_components::HaveChromium(), "chromium");
    HNoticeHistoryList* list = List();
    HNoticeHistory* entry = Write(list, 10, 1, kNow);
    // Placed unescaped in the link, this value would close the attribute, open a script element,
    // add a second "page" and cut off the rest at the #.
    entry->SetString("AppName", "x\"><script>document.title='hit'</script>&page=Admin#");
    entry->SetString("URL", "http://h/?a=1&b=2");
    HNoticeHistory* second = Write(list, 10, 2, kNow);
    second->SetString("Key", "k'1&x=1");
    // Puts the first notice's link first, which the comparison at the end relies on.
    list->SetValue("Reverse", HValue(0));
    // The list rendered by a page template, one link per notice, its query
    // made of "page" and the notice's parameters.
    const std::string text =
        "<html><head><title>t</title></head><body>\n"
        "'for each $n in $notices\n"
        "<a href=\"https://qorin.example/cgi?page=Notify&$n.URLParameter\">n</a>\n"
        "'next\n"
        "<pre id=\"out\"></pre><script>document.getElementById('out').textContent = "
        "encodeURIComponent(JSON.stringify(Array.from(document.links).map("
        "a => Array.from(new URL(a.href).searchParams))));</script></body></html>\n";
    const std::string templateFile = root_ + "/notices.tpl";
    notify_test::WriteAll(templateFile, text);
    // The engine is a single shared instance, so it is emptied before loading. The template is
    // loaded first, the list is then bound to the name the template loops over, and the run comes
    // last.
    HScript::Instance().Reset();
    HStdioFile in;
    ASSERT_TRUE(in.Open(templateFile.c_str(), HFile::ModeRead | HFile::TypeText));
    HScript::Instance().Load(&in);
    in.Close();
    SetVariableObject("notices", list);
    // Output is captured just for this run. Capture is switched off again afterwards because the
    // output object is shared with other tests.
    HPageOutput::Instance().SetCapture(true);
    HPageOutput::Instance().ClearCaptured();
    HScript::Instance().Run();
    const std::string page = HPageOutput::Instance().TakeCaptured().GetText();
    HPageOutput::Instance().SetCapture(false);
    HScript::Instance().Reset();
    const std::string file = root_ + "/notices.html";
    notify_test::WriteAll(file, page);
    std::string dom;
    // The text comes from the browser after the page's script has run, so the queries are read as
    // the browser splits them.
    ASSERT_TRUE(test_components::ChromiumDom(file, root_, &dom));
    const size_t open = dom.find("<pre id=\"out\">");
    const size_t close = dom.find("</pre>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << dom;
    // The opening tag is 14 characters long. The script wrote its result percent-encoded, so the
    // result holds no markup and the first closing tag is the end of it.
    const std::string json = dom.substr(open + 14, close - open - 14);
    // Only the page's own script element: the data made none.
    size_t scripts = 0;
    // Counted in the browser's document rather than in the page's source, so an element created by
    // a broken-out value would be seen.
    for (size_t at = dom.find("<script"); at != std::string::npos; at = dom.find("<script", at + 1)) {
        ++scripts;
    }
    EXPECT_EQ(scripts, 1u) << dom;
    // On a mismatch Python prints the queries it received instead of False, so the failure shows
    // what went wrong.
    const std::string out = test_components::CommandOutput(
        "python3 -c " +
        Quote("import sys, json, urllib.parse as u; got=json.loads(u.unquote(sys.argv[1])); "
              "print(got == [[['page','Notify'],['AppName','x\"><script>document.title=\\'hit\\'</script>"
              "&page=Admin#'],['URL','http://h/?a=1&b=2']], "
              "[['page','Notify'],['Key',\"k'1&x=1\"]]] or got)") +
        " " + Quote(json) + " 2>&1");
    EXPECT_EQ(out, "True\n");
}

// The look-up rules differ by type. Type 11 also compares "HistoryAID1", type 8 wants "DID" or
// "TID" to equal the third number, and an entry written with item number 0 is found by its own
// object number.
TEST_F(NoticeHistoryTest, RemovalsSearchesAndOtherModules) {
    HNoticeHistoryList* list = List();
    HNoticeHistory* a = Write(list, 11, 8, kNow);
    a->SetValue("HistoryAID1", HValue(3));
    HNoticeHistory* b = Write(list, 8, 4, kNow);
    b->SetValue("TID", HValue(9));
    HNoticeHistory* c = Write(list, 3, 0, kNow);
    // The entry holds 3 in "HistoryAID1", so asking with 4 misses although type and item agree.
    EXPECT_EQ(list->FindNotice(11, 8, 3, 0), a);
    EXPECT_EQ(list->FindNotice(11, 8, 4, 0), nullptr);
    // The project entry is found through its TID of 9; a third number of 0 does not match, even
    // though type and item number do.
    EXPECT_EQ(list->FindNotice(8, 4, 9, 0), b);
    EXPECT_EQ(list->FindNotice(8, 4, 0, 0), nullptr);
    list->SetValue("Reverse", HValue(0));
    EXPECT_EQ(list->FindNotice(3, c->GetOID(), 0, 0), c);  // by its own object ID
    // This look-up leaves the direction as it was set.
    EXPECT_EQ(list->GetReverse(), 0);

    const uint32_t ids[] = {a->GetOID(), b->GetOID()};
    EXPECT_TRUE(RemoveNoticeHistories(ids, 2));
    EXPECT_EQ(list->GetCount(), 1);
    // Both removed objects wait on the spare list, and just the mail entry is still listed.
    EXPECT_EQ(SpareCount(), 2);
    EXPECT_TRUE(a->GetValue("HistoryOID").IsEmpty());  // emptied, kept for reuse
    // The entry has already left the list, so removing it a second time raises error 501.
    EXPECT_EQ(CodeOf([&] { RemoveNoticeHistories(ids, 1); }), 501);

    // "Agent" (and any other name): a new empty entry at the tail, no trim.
    NoticeModule()->SetValue("Limit", HValue(1));
    // The new entry leaves the two spare objects alone, as the count below shows, and carries no
    // type, since there is no writer to fill it.
    HObject* agent = AddNoticeHistory("Agent", 1, 2, 3, kNow);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(List()->GetCount(), 2);
    EXPECT_EQ(List()->GetTail(), agent);
    EXPECT_TRUE(agent->GetValue("HistoryDataType").IsEmpty());
    EXPECT_EQ(SpareCount(), 2);

    // Other modules keep a plain list.
    HObject* other = GetHistoryList("Todo");
    // For another module name the list is of the plain class, so the casts in List() are for
    // "Notice".
    EXPECT_STREQ(static_cast<HPersist*>(other->QueryType(HTYPE_PERSIST))->GetClassName(), "List");

    // The history belongs to the login user, so without one both fetching the list and adding a
    // notice raise error 10102.
    system_->SetLoginUser(nullptr);
    EXPECT_EQ(CodeOf([] { GetHistoryList("Notice"); }), 10102);
    EXPECT_EQ(CodeOf([] { AddNoticeHistory("Mail", 1, 0, 0, 0); }), 10102);
}

}  // namespace

// The list answers look-ups from an index of its entries and keeps the sort
// of each mode while no entry changes; both must answer exactly what a walk
// over the entries answers. Random writes, key fields changed behind the
// list's back, removals, parameters, entries unloaded and read again, and
// sort changes, each followed by look-ups checked against a walk from the
// tail and by sorted walks checked for order and completeness.
TEST_F(NoticeHistoryTest, LookUpsAndKeptSortsAnswerAsAWalk) {
    // The list is fetched before the module is used and again after the limit is set, so the steps
    // below run with a limit of 12 and trim often.
    List();
    NoticeModule()->SetValue("Limit", HValue(12));
    HNoticeHistoryList* list = List();
    HDatabase* database = GetGeneralSystem()->GetDatabase("Personal");
    // The fixed seed makes a failing step come back when the same build runs again.
    std::mt19937 random(71);
    // Gives a number from 0 to n - 1; n must be above 0.
    auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    // Types 2, 8 and 11 have matching rules of their own, while 1 and 5 stand for the plain rule
    // of type and number.
    const int32_t types[] = {1, 2, 5, 8, 11};
    // The texts include two that are equal without case, an empty one and one with a two-byte
    // character, the cases where a text sort can go wrong.
    const char* const texts[] = {"alpha", "Alpha", "beta", "", "\x82\xa0z", "gamma"};
    // A look-up depends on these fields, so changing one directly on an entry must be noticed by
    // the index.
    const char* const keyFields[] = {"HistoryDataType", "HistoryOID", "HistoryAID1", "HistoryAID2"};

    // The walk FindNotice stands for: from the tail, the first entry that
    // loads and is the item's under the rules of its type.
    auto walked = [&](int32_t type, uint32_t oid, uint32_t aid1, uint32_t aid2) -> HObject* {
        HPtrList& items = list->GetItems().GetList();
        for (HPosition pos = items.GetTailPosition(); pos != nullptr;) {
            HObject* entry = list->Lookup(static_cast<HCollectionItem*>(items.GetPrev(pos))->oid);
            // An entry that cannot be loaded is passed over, so the look-up must do so as well.
            if (entry == nullptr || entry->GetValue("HistoryDataType").GetInt() != type) continue;
            const uint32_t id = entry->GetValue("HistoryOID").GetDWord();
            const uint32_t a1 = entry->GetValue("HistoryAID1").GetDWord();
            // The plain rule needs a number that is not 0. Type 2 replaces it by both extra
            // numbers and ignores the item's, and type 11 replaces it by the first extra number
            // with the item's, where 0 may match 0.
            bool match = id != 0 && id == oid;
            if (type == 2) match = a1 != 0 && a1 == aid1 && entry->GetValue("HistoryAID2").GetDWord() == aid2;
            if (type == 11) match = a1 == aid1 && id == oid;
            if (type == 8) {
                match = match && aid1 != 0 &&
                        (entry->GetValue("DID").GetDWord() == aid1 || entry->GetValue("TID").GetDWord() == aid1);
            }
            if (match) return entry;
        }
        return nullptr;
    };
    // Picks a random listed entry by stepping from the head. It answers null for an empty list or
    // an entry that does not load, so its callers test the result.
    auto listed = [&]() -> HObject* {
        const int32_t count = list->GetCount();
        if (count == 0) return nullptr;
        HPersistItems<HCollectionItem>& items = list->GetItems();
        HPosition pos = items.GetHeadPosition();
        for (int32_t i = pick(count); i > 0; --i) items.GetNext(pos);
        return list->Lookup(items.GetAt(pos)->oid);
    };
    // The sort key of a sorted mode: text for 0 and 3, else (empty, seconds).
    auto before = [](int32_t mode, HObject* a, HObject* b) {
        if (mode == 0 || mode == 3) {
            const char* name = mode == 0 ? "HistoryModifier" : "HistorySubject";
            HString ta(a->GetValue(name).GetText()), tb(b->GetValue(name).GetText());
            // Empty texts first; others by the comparison without case.
            if ((ta.GetLength() == 0) != (tb.GetLength() == 0)) return ta.GetLength() == 0;
            // Identical texts skip the comparison and fall through to the list position, as do
            // texts that differ in case alone.
            if (std::string(ta.GetText()) != tb.GetText()) {
                const int32_t order = HMbsCompareNoCase(ta.GetText(), tb.GetText());
                if (order != 0) return order < 0;
            }
        } else {
            auto date = [mode](HObject* e) -> const HValue& {
                // The event time mode reads "HistoryEventTime" for types from 2 up and
                // "HistoryCTime" below, so type 1 is ordered by another field than its neighbours.
                if (mode == 2) return e->GetValue("HistoryTimeStamp");
                return e->GetValue(e->GetValue("HistoryDataType").GetInt() >= 2 ? "HistoryEventTime"
                                                                               : "HistoryCTime");
            };
            const HValue& da = date(a);
            const HValue& db = date(b);
            // Empty dates come last, the opposite of empty texts, which come first.
            if (da.IsEmpty() != db.IsEmpty()) return db.IsEmpty();
            // A value that is not a time stamp counts as 0 seconds; the steps below do store texts
            // in "HistoryTimeStamp".
            auto seconds = [](const HValue& v) {
                return v.GetType() == HValue::TYPE_TIMESTAMP ? v.GetInt() : 0;
            };
            if (!da.IsEmpty() && seconds(da) != seconds(db)) return seconds(da) < seconds(db);
        }
        // The list position decides between equal keys. Two entries have different positions, so
        // the order is strict and neighbours can be checked with it.
        return a->GetValue("HistoryIndex").GetInt() < b->GetValue("HistoryIndex").GetInt();
    };
    // The order of the names is the mode number that the comparison above expects: modifier 0,
    // event time 1, time stamp 2, subject 3.
    const char* const sorts[] = {"HistoryModifier", "HistoryEventTime", "HistoryTimeStamp",
                                 "HistorySubject"};
    // Fills the list up to its limit with twelve different item numbers, with ages from none to
    // two days, so old and fresh heads both occur later.
    for (uint32_t oid = 1; oid <= 12; ++oid) {
        Write(list, types[pick(5)], oid, kNow - pick(3) * kDay, texts[pick(6)], texts[pick(6)],
              Stamp(kNow - pick(50)));
    }

    for (int32_t step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        list->SetValue("Sort", HValue(""));
        // The first step is forced into the sorted walk, so a sort has been built before anything
        // changes. After that three draws in eight write a notice.
        switch (step == 0 ? 7 : pick(8)) {
            case 0:
            case 1:
            case 2: {
                HValue event;
                if (pick(4) != 0) event = Stamp(kNow - pick(50));
                HValue cTime = pick(2) ? Stamp(kNow - pick(50)) : HValue();
                // Just six item numbers are used, so writes often hit an entry that is already
                // listed and move it.
                list->WriteNotice(types[pick(5)], 1 + pick(6), texts[pick(6)], "data", event,
                                  kNow - pick(3) * kDay + pick(100), cTime, 0, "", 0,
                                  texts[pick(6)], pick(3), pick(2), 1);
                break;
            }
            case 3:
                if (HObject* entry = listed()) {
                    const char* field = keyFields[pick(4)];
                    // One time in four the field is removed, otherwise it gets a small value, so
                    // that entries start or stop matching and several can match at once.
                    if (pick(4) == 0) entry->RemoveValue(field);
                    else entry->SetValue(field, HValue(std::string(field) == "HistoryDataType" ? types[pick(5)] : pick(4)));
                }
                break;
            case 4:
                if (pick(2) == 0) {
                    // These are parameters, not own properties, and type 8 is looked up by them,
                    // so the index must follow them as well.
                    if (HObject* entry = listed()) entry->SetValue(pick(2) ? "DID" : "TID", HValue(pick(3)));
                    break;
                }
                // A spare entry filled, then put back on the list by hand after
                // a look-up.
                if (HObject* entry = listed()) {
                    const uint32_t oid = static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->GetOID();
                    ASSERT_TRUE(RemoveNoticeHistories(&oid, 1));
                }
                if (HCollection* spare = AsCollection(NoticeModule()->GetObject("RemovedList"));
                    spare != nullptr && spare->GetCount() > 0) {
                    HObject* entry = spare->GetTail();
                    entry->SetValue("HistoryDataType", HValue(types[pick(5)]));
                    entry->SetValue("HistoryOID", HValue(1 + pick(6)));
                    entry->SetValue("HistoryAID1", HValue(pick(3)));
                    // The answer is not used; the look-up makes the list work out its index while
                    // the entry is still outside, so the link below has to update it.
                    list->FindNotice(1, 1, 0, 0);
                    auto* spareList = dynamic_cast<HContainerList*>(spare);
                    ASSERT_NE(spareList, nullptr);
                    // The object is taken off the spare list before it is linked into the notice
                    // list.
                    ASSERT_TRUE(spareList->Unlink(entry));
                    ASSERT_TRUE(list->Link(entry));
                }
                break;
            case 5:
                if (HObject* entry = listed(); entry != nullptr && pick(3) == 0) {
                    const uint32_t oid = static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->GetOID();
                    ASSERT_TRUE(RemoveNoticeHistories(&oid, 1));
                } else if (HObject* other = listed()) {
                    // Name and value are drawn separately, so a subject may receive a time stamp
                    // and a time stamp field a text. The sorts must stay in order with such values
                    // too.
                    other->SetValue(pick(2) ? "HistorySubject" : "HistoryTimeStamp",
                                    pick(2) ? HValue(texts[pick(6)]) : Stamp(kNow - pick(50)));
                }
                break;
            case 6:
                // Stored and dropped from memory: read again on the next use.
                ASSERT_TRUE(database->Commit(0));
                // The commit above comes first because unloading drops the copy in memory, and
                // changes not yet stored would be lost.
                if (HObject* entry = listed()) static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->Unload();
                break;
            default: {
                const int32_t mode = pick(4);
                list->SetValue("Sort", HValue(sorts[mode]));
                std::vector<HObject*> order;
                for (HIterator* it = list->GetIterator(); it->HasNext();) order.push_back(it->GetNext());
                std::vector<uint32_t> ids;
                for (HObject* entry : order) ids.push_back(static_cast<HPersist*>(entry->QueryType(HTYPE_PERSIST))->GetOID());
                // The sorted walk lists the entries listed now.
                std::vector<uint32_t> expected;
                // Read straight from the stored items and not through the iterator, so the
                // comparison does not rest on the sort being tested.
                HPtrList& items = list->GetItems().GetList();
                for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
                    const uint32_t oid = static_cast<HCollectionItem*>(items.GetNext(pos))->oid;
                    if (list->Lookup(oid) != nullptr) expected.push_back(oid);
                }
                std::vector<uint32_t> sortedIds(ids);
                // Both sides are put in number order because this compares which entries were
                // walked; their sequence is checked below.
                std::sort(sortedIds.begin(), sortedIds.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(sortedIds, expected);
                // FindNotice leaves "Reverse" set.
                const bool reverse = list->GetReverse() != 0;
                // Checks neighbouring pairs, which is enough for the whole walk as the comparison
                // is a strict order.
                for (size_t i = 1; i < order.size(); ++i) {
                    EXPECT_TRUE(reverse ? before(mode, order[i], order[i - 1])
                                        : before(mode, order[i - 1], order[i]))
                        << sorts[mode] << " at " << i;
                }
                list->SetValue("Sort", HValue(""));
            }
        }
        // Six look-ups follow every step, 2400 in all. The ranges start at 0 and reach beyond what
        // some entries hold, so both hits and misses are compared.
        for (int32_t query = 0; query < 6; ++query) {
            const int32_t type = types[pick(5)];
            const uint32_t oid = pick(7), aid1 = pick(4), aid2 = pick(3);
            HObject* expected = walked(type, oid, aid1, aid2);
            EXPECT_EQ(list->FindNotice(type, oid, aid1, aid2), expected)
                << "type " << type << " item " << oid << " " << aid1 << " " << aid2;
        }
    }
}

// An empty text compares equal to any text without case, which is no order:
// empty subjects and modifiers sort first, in list order.
TEST_F(NoticeHistoryTest, EmptyTextsSortFirst) {
    HNoticeHistoryList* list = List();
    const char* const subjects[] = {"b", "", "A", "", "a", "c"};
    for (uint32_t oid = 1; oid <= 6; ++oid) {
        // The modifiers are the subjects read backwards: items 1 to 6 get c, a, empty, A, empty
        // and b.
        Write(list, 2, oid, kNow, subjects[oid - 1], subjects[6 - oid]);
    }
    list->SetValue("Reverse", HValue(0));
    list->SetValue("Sort", HValue("HistorySubject"));
    // The empty subjects of 2 and 4 lead, then A of 3 and a of 5 tie and keep list order, then b
    // of 1 and c of 6.
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{2, 4, 3, 5, 1, 6}));
    list->SetValue("Sort", HValue("HistoryModifier"));
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{3, 5, 2, 4, 6, 1}));
}
