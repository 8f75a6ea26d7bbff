// Filters and spam filing: the text-test table against a reference written
// in Python, condition sets, message recipients, targets in Trash, what is
// refused before anything is stored, the stored flags as an independent
// reader sees them, and the spam check over mails built with Python's email
// package and read with the mail library's header reader.

#include "QorinObject/MyFolder/HMyFolderFilters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QorinObject/Cabinet/HFolder.h"
#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderRemoval.h"
#include "QorinObject/MyFolder/HMyFolderSpam.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "VESKTools/HItems.h"
#include "maillib/MimePart.h"
#include "odb/HRecord.h"

namespace {

using message_test::AsCollection;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;

// The system clock is pinned to this second in the set-up, so filing gets the same time on each
// run.
constexpr int32_t kNow = 1700000000;

// The members only point at their texts, so whoever builds a row must keep the strings alive while
// it is used; the random test keeps them in condTexts for that reason.
struct Condition {
    const char* type;
    const char* text;
    const char* expr;
};

void Arg(HCGIArgs& args, const char* name, const HValue& value) { args.Add(name)->value = value; }

// Numbers the rows from 0 the way the filter functions read them: two rows give a "ConditionCount"
// of 2 and the names "Type0", "Text0", "Expr0", "Type1", "Text1" and "Expr1".
void Conditions(HCGIArgs& args, const std::vector<Condition>& conditions) {
    Arg(args, "ConditionCount", HValue(static_cast<int32_t>(conditions.size())));
    for (size_t i = 0; i < conditions.size(); ++i) {
        const std::string n = std::to_string(i);
        Arg(args, ("Type" + n).c_str(), HValue(conditions[i].type));
        Arg(args, ("Text" + n).c_str(), HValue(conditions[i].text));
        Arg(args, ("Expr" + n).c_str(), HValue(conditions[i].expr));
    }
}

// Two digits for each byte, so "\x83\x41" becomes "8341". This keeps double-byte characters intact
// in the tab-separated case file, and leaves "-" free to stand for a missing string, since an
// empty one gives an empty field.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The byte has to be unsigned: as a signed char 0x83 is negative, and the shifted value would
    // index before the start of the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Tests build filters from arguments with AddFilter(), make unfiled mails with Mail(), let
// FileElementByFilters() place them and ask FolderOf() where they landed. Each mail takes a new
// time from ctime_, so no two made by the helpers share one.
class MyFolderFiltersTest : public myfolder_test::MyFolderTest {
protected:
    void SetUp() override {
        MyFolderTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(system_->SetOption("TimeStamp", ("ts." + std::to_string(kNow)).c_str()), 1);
    }

    // The mail is stored but lies in no folder until a test files it. Headers left out are set to
    // empty texts, not left missing.
    HTarget* Mail(const char* subject, const char* from, const char* to = "", const char* cc = "") {
        HTarget* mail = NewElement("Mail", ++ctime_);
        mail->SetString("Subject", subject);
        mail->SetString("From", from);
        mail->SetString("To", to);
        mail->SetString("CC", cc);
        return mail;
    }

    // An orFlag of "1" lets any one condition suffice and "0" asks for all of them; null leaves
    // "OR" out of the arguments altogether. A folderID of 0 asks for a new folder named like the
    // filter. By default the filter takes mails and not messages.
    uint32_t AddFilter(const char* name, uint32_t folderID, const std::vector<Condition>& conditions,
                       const char* orFlag, int32_t mail = 1, int32_t message = 0) {
        HCGIArgs args;
        Arg(args, "Name", HValue(name));
        Conditions(args, conditions);
        if (orFlag != nullptr) Arg(args, "OR", HValue(orFlag));
        Arg(args, "FilterMail", HValue(mail));
        Arg(args, "FilterMessage", HValue(message));
        return AddMyFolderFilter(args, folderID);
    }

    // Gives the OID and not the pointer, since filters are told their folder by OID.
    uint32_t Folder(const char* name) {
        HObject* made = NewObjectOfClass("MyFolder", GetMyFolderList());
        EXPECT_EQ(AsCollection(GetMyFolderList())->Add(made), 1);
        made->SetString("Name", name);
        return made->GetOID();
    }

    // Gives 0 for an element that lies in no folder, which the spam tests use to show that a mail
    // was left alone.
    uint32_t FolderOf(HObject* element) {
        HTarget* folder = GetElementFolder(element);
        return folder != nullptr ? folder->GetOID() : 0;
    }

    // Raised before each use. Starting 100000 seconds back keeps the times of all mails made here
    // before kNow.
    int32_t ctime_ = kNow - 100000;
};

// Puts each combination of value, text and operator through MatchFilterText() and writes the same
// case to a file for the reference. That makes 8 * 12 * 9 = 864 cases, and two more with a missing
// value or text. The answers are then compared as one string of lines.
TEST_F(MyFolderFiltersTest, TextTestsFollowTheReferenceTable) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string a = "\x83\x41";      // katakana A; its trail byte is 'A'
    const std::string di = "\x83\x61";     // katakana DI; its trail byte is 'a'
    const std::string so = "\x83\x5c";     // katakana SO; its trail byte is '\'
    // Chosen so that a search byte by byte gives wrong answers: it would find "A" inside
    // "\x83\x41" and "\" inside "\x83\x5c", where the second byte is only half of a character.
    const std::vector<std::string> values = {"", "REPORT", "Monthly report", "shop@example.jp",
                                             a + "BC", a, "x" + so + "y", "Report"};
    const std::vector<std::string> texts = {"", "report", "Report", "REPORT", "A", "a", "Mon",
                                            "\\", di, a, "shop", "x"};
    // Besides the five operators, the list holds other spellings of two of them, one that does not
    // exist, and "-", which is passed on as a null pointer.
    const std::vector<std::string> exprs = {"CO", "NCO", "SA", "NSA", "BE", "co", "Sa", "XX", "-"};
    const std::string cases = root_ + "/text_cases.tsv";
    // Holds one answer for each line written to the file, in the same order. Nothing else ties an
    // answer to its case, so a case added to one must be added to the other.
    std::vector<bool> ours;
    {
        // Lives in this block only, so that its destructor has flushed and closed the file before
        // the Python script reads it.
        std::ofstream out(cases);
        for (const std::string& v : values) {
            for (const std::string& t : texts) {
                for (const std::string& e : exprs) {
                    out << Hex(v) << '\t' << Hex(t) << '\t' << e << '\n';
                    ours.push_back(MatchFilterText(v.c_str(), t.c_str(), e == "-" ? nullptr : e.c_str()));
                }
            }
        }
        // A missing value or text never matches.
        out << "-\t" << Hex("a") << "\tNCO\n" << Hex("a") << "\t-\tNCO\n";
        ours.push_back(MatchFilterText(nullptr, "a", "NCO"));
        ours.push_back(MatchFilterText("a", nullptr, "NCO"));
    }
    const std::string reference = message_test::RunCommand(
        "python3 '" + message_test::Source() +
        "/tests/QorinObject/MyFolder/filter_text_reference.py' '" + cases + "'");
    std::string mine;
    for (bool hit : ours) mine += hit ? "1\n" : "0\n";
    // Checked first, and fatally: a script that did not run prints too few lines, which is then
    // told apart from wrong answers.
    ASSERT_EQ(std::count(reference.begin(), reference.end(), '\n'), static_cast<long>(ours.size()));
    EXPECT_EQ(mine, reference);
    // The rules the table must show, spelled out.
    EXPECT_TRUE(MatchFilterText("x", "", "NCO"));
    // By these rules an empty text is contained in an empty value and in no other, so "CO" holds
    // for "" but not for "x", and "NCO" is the reverse. A plain substring search would find the
    // empty text everywhere.
    EXPECT_FALSE(MatchFilterText("", "", "NCO"));
    EXPECT_TRUE(MatchFilterText("", "", "CO"));
    EXPECT_FALSE(MatchFilterText("x", "", "CO"));
    EXPECT_TRUE(MatchFilterText("REPORT", "Report", "SA"));
    EXPECT_FALSE(MatchFilterText("REPORT", "report", "CO"));
    EXPECT_FALSE(MatchFilterText(a.c_str(), "A", "CO"));
    // The two characters differ only in their second byte, 0x41 against 0x61. "SA" ignores case,
    // as the "Report" line shows, but lower-casing each byte would wrongly make these two equal.
    EXPECT_FALSE(MatchFilterText(a.c_str(), di.c_str(), "SA"));
}

TEST_F(MyFolderFiltersTest, AllOrAnyConditionFiles) {
    const uint32_t both = Folder("Both");
    const uint32_t either = Folder("Either");
    // Added before "either", which matters for the first case: that mail meets both conditions and
    // so fits both filters, and the earlier filter in the list gets it.
    AddFilter("both", both, {{"Subject", "invoice", "CO"}, {"From", "shop", "CO"}}, "0");
    AddFilter("either", either, {{"Subject", "invoice", "CO"}, {"From", "shop", "CO"}}, "1");
    const uint32_t inbox = GetInboxFolder()->GetOID();
    // When no filter holds, the mail goes to Inbox. The last case differs from the first only in
    // capitals, which "CO" does not overlook.
    struct Case {
        const char* subject;
        const char* from;
        uint32_t folder;
    } cases[] = {
        {"Your invoice", "shop@example.jp", both},
        {"Your invoice", "friend@example.jp", either},
        {"Hello", "shop@example.jp", either},
        {"Hello", "friend@example.jp", inbox},
        {"Your INVOICE", "SHOP@example.jp", inbox},
    };
    for (const Case& c : cases) {
        HTarget* mail = Mail(c.subject, c.from);
        FileElementByFilters(mail);
        EXPECT_EQ(FolderOf(mail), c.folder) << c.subject << " / " << c.from;
    }
    // Two of the five mails landed here, both unread, so filing by filters keeps the count up as
    // well.
    EXPECT_EQ(GetMyFolderByID(either)->GetValue("UnreadCount").GetInt(), 2);
}

TEST_F(MyFolderFiltersTest, ChangedFiltersTakeEffectAtOnce) {
    const uint32_t first = Folder("First");
    const uint32_t second = Folder("Second");
    const uint32_t id = AddFilter("f", first, {{"Subject", "alpha", "CO"}}, "0");
    HTarget* mail = Mail("alpha", "x");
    FileElementByFilters(mail);
    EXPECT_EQ(FolderOf(mail), first);
    // Filing many elements reads the filters once; a change between two
    // filings, a new filter, a relinked folder and a reloaded database are
    // all seen by the next one.
    HObject* filter = GetChildByOID(GetFilterList(), id, HTYPE_TARGET);
    // Changed directly on the stored object and not through ModifyMyFolderFilter(), so a prepared
    // form of the filters cannot count on that function to announce changes.
    filter->SetString("Text0", "beta");
    HTarget* alpha = Mail("alpha", "x");
    FileElementByFilters(alpha);
    EXPECT_EQ(FolderOf(alpha), GetInboxFolder()->GetOID());
    // The first filter now looks for "beta", so only this new one can take an "alpha" mail.
    AddFilter("g", second, {{"Subject", "alpha", "CO"}}, "0");
    HTarget* again = Mail("alpha", "x");
    FileElementByFilters(again);
    EXPECT_EQ(FolderOf(again), second);
    // Only the folder link changes here, not the conditions: "beta" mails now go to Second where
    // they would have gone to First.
    LinkFilterFolder(GetChildByOID(GetFilterList(), id, HTYPE_TARGET), second, "f");
    HTarget* beta = Mail("beta", "x");
    FileElementByFilters(beta);
    EXPECT_EQ(FolderOf(beta), second);
    // Called for what it does to the database; the dump it returns is not needed here.
    CommittedPersonalDatabase();
    HTarget* later = Mail("beta", "x");
    FileElementByFilters(later);
    EXPECT_EQ(FolderOf(later), second);
}

// The folder choice answers a substring test from the bytes present in the
// mail's texts where it can. Reference: each filter in list order through
// MatchFilterConditions, which scans every text; seeded random filters and
// mails over a few bytes, double-byte characters among them, so that first
// bytes are often absent, present only as a trail byte, or present.
TEST_F(MyFolderFiltersTest, FolderChoiceAgreesWithTheScanningTest) {
    // "A" and "a" are also the second bytes of two of the double-byte pieces, so a byte can be
    // present in a mail without being there as a character of its own.
    const std::vector<std::string> pieces = {"a", "b", "A", "x", "-", "\x83\x41", "\x83\x61",
                                             "\x82\xa0"};
    // Conditions are drawn from the first four names only. "Other", which is none of the texts a
    // mail is tested by, comes in through the extra condition below.
    const char* types[] = {"Subject", "From", "To", "CC", "Other"};
    const char* exprs[] = {"CO", "NCO", "SA", "NSA", "BE"};
    // The seed is fixed and the generator's sequence is laid down by the C++ standard. Draws are
    // reduced with % because the standard distributions may differ between libraries, so a failing
    // mail number comes back on the next run.
    std::mt19937 random(20261216);
    // Gives from least to most pieces, both ends included: text(2, 3) has two or three. Pieces are
    // characters and not bytes, so three double-byte ones make six bytes.
    auto text = [&](int least, int most) {
        std::string out;
        for (int n = least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
             n > 0; --n) {
            out += pieces[random() % pieces.size()];
        }
        return out;
    };
    // Kept in the order the filters were added, which is the order in which the expected answer
    // tries them.
    struct Stored {
        uint32_t id;
        uint32_t folder;
    };
    std::vector<Stored> filters;
    for (int f = 0; f < 40; ++f) {
        std::vector<std::string> condTexts;
        std::vector<Condition> conditions;
        // Filters that hold for a few mails each: a substring test of two or
        // three characters first; any condition after it in an all-of
        // filter, only such substring tests in an any-of filter.
        const bool any = random() % 5 == 0;
        const int count = 1 + static_cast<int>(random() % 3);
        // All texts are drawn before any row is built. The rows keep c_str() pointers, and a
        // vector that grew afterwards could move its strings and leave those pointers dangling.
        for (int c = 0; c < count; ++c) condTexts.push_back(c == 0 || any ? text(2, 3) : text(0, 2));
        for (int c = 0; c < count; ++c) {
            const char* expr = c == 0 || any ? "CO" : exprs[random() % std::size(exprs)];
            conditions.push_back({types[random() % 4], condTexts[static_cast<size_t>(c)].c_str(),
                                  expr});
        }
        // About one filter in eight also gets a condition on a kind no mail has, in all-of and
        // any-of filters alike, to see that both ways of choosing treat it the same.
        if (random() % 8 == 0) conditions.push_back({"Other", "a", "NCO"});
        // Each filter has a folder of its own, so the folder chosen tells which filter held.
        const uint32_t folder = Folder(("F" + std::to_string(f)).c_str());
        filters.push_back({AddFilter(("f" + std::to_string(f)).c_str(), folder, conditions,
                                     any ? "1" : "0"),
                           folder});
    }
    std::set<uint32_t> chosen;
    for (int m = 0; m < 400; ++m) {
        const std::string subject = text(0, 8), from = text(0, 6), to = text(0, 6), cc = text(0, 4);
        HTarget* mail = Mail(subject.c_str(), from.c_str(), to.c_str(), cc.c_str());
        // The answer when no filter holds. The loop stops at the first one that does, since a
        // later filter must not override an earlier one.
        uint32_t expected = GetInboxFolder()->GetOID();
        for (const Stored& stored : filters) {
            HObject* filter = GetChildByOID(GetFilterList(), stored.id, HTYPE_TARGET);
            if (MatchFilterConditions(true, false, subject.c_str(), from.c_str(), to.c_str(),
                                      cc.c_str(), 0, 0, filter)) {
                expected = stored.folder;
                break;
            }
        }
        EXPECT_EQ(FindFilterFolder(mail)->GetOID(), expected) << "mail " << m;
        chosen.insert(expected);
    }
    // Inbox and many filters' folders are chosen: the comparison covers
    // filters that hold and filters that do not.
    EXPECT_TRUE(chosen.count(GetInboxFolder()->GetOID()) != 0);
    // There are 41 possible answers, the 40 filters' folders and Inbox. If nearly all mails ended
    // in the same few, agreement between the two ways would prove little.
    EXPECT_GE(chosen.size(), 10U);
}

TEST_F(MyFolderFiltersTest, MessageRecipientsAndCopies) {
    HObject* message = NewPrivateMessage(users_[1], {users_[0], users_[2]});
    // Names are kept by user ID. The "To" condition of a message is tested against these names,
    // which is why changing one below changes where the next copy goes.
    HRecord* names = AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"));
    names->SetItem(users_[0], HValue("Suzuki Taro"));
    names->SetItem(users_[2], HValue("Tanaka Jiro"));
    const uint32_t notSato = Folder("NotSato");
    const uint32_t copies = Folder("Copies");
    // "NCO" with an empty text holds for any "CC" that is not empty. This filter comes first in
    // the list and takes messages too, so it would catch the copies below, whose "CC" is
    // "anything", if that value were tested for messages.
    AddFilter("cc", copies, {{"CC", "", "NCO"}}, "1", 1, 1);
    AddFilter("no sato", notSato, {{"To", "Sato", "NCO"}}, "0", 0, 1);
    // Files a new element for the same message on each call, so a second delivery sees the names
    // as they are by then. "EID" is what leads from the element to the message.
    auto deliver = [&] {
        HTarget* element = NewElement("Message", ++ctime_);
        element->SetInt("DBID", 0);
        element->SetInt("EID", static_cast<int32_t>(message->GetOID()));
        element->SetString("CC", "anything");
        FileElementByFilters(element);
        return FolderOf(element);
    };
    EXPECT_EQ(deliver(), notSato);  // and the CC condition never held
    // One recipient whose name contains the filter's text is enough to make "NCO" fail, although
    // the other name does not contain it.
    names->SetItem(users_[2], HValue("Sato Hanako"));
    EXPECT_EQ(deliver(), GetInboxFolder()->GetOID());
    // A mail is not taken by a message-only filter; the CC filter takes it.
    HTarget* mail = Mail("s", "f", "t", "c");
    FileElementByFilters(mail);
    EXPECT_EQ(FolderOf(mail), copies);
}

TEST_F(MyFolderFiltersTest, TrashTargetsAndOlderFilters) {
    const uint32_t trash = GetTrashFolder()->GetOID();
    AddFilter("junk", trash, {{"Subject", "junk", "CO"}}, "0");
    // While the trash is off, a filter that leads there is passed over as if it did not hold: the
    // mail goes to Inbox and no error is raised.
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    HTarget* skipped = Mail("junk offer", "x");
    FileElementByFilters(skipped);
    EXPECT_EQ(FolderOf(skipped), GetInboxFolder()->GetOID());
    // With no value stored the trash counts as used, so removing it is enough to switch the filter
    // on again.
    GetPersonalCabinet()->RemoveValue("UseTrash");
    HTarget* junk = Mail("junk offer", "x");
    FileElementByFilters(junk);
    EXPECT_EQ(FolderOf(junk), trash);
    // The mail went straight to the trash and never lay in another folder, so "FID" names Inbox as
    // the folder it came from.
    EXPECT_EQ(junk->GetValue("FID").GetInt(), static_cast<int32_t>(GetInboxFolder()->GetOID()));

    // An older single-rule filter, and flags stored as texts by older data.
    const uint32_t old = Folder("Old");
    // Put together by hand because the older form has no numbered conditions: the text lies under
    // "Subject", its operator under "SubjectExpr", and there is no "ConditionCount".
    HObject* filter = NewObjectOfClass("Object", GetFilterList());
    ASSERT_EQ(AsCollection(GetFilterList())->Add(filter), 1);
    filter->SetString("Name", "old");
    filter->SetString("Subject", "weekly");
    filter->SetString("SubjectExpr", "BE");
    filter->SetString("From", "boss");
    // Flags kept as texts must work like numbers. "0" is a text that is not empty and still has to
    // mean off, which the change of "Mail" below shows.
    filter->SetString("Mail", "1");
    filter->SetString("Message", "0");
    LinkFilterFolder(filter, old, "old");
    HTarget* weekly = Mail("weekly notes", "boss@example.jp");
    // The sender fits here too, but "BE" asks for the text at the very beginning, and "the weekly
    // notes" has it four characters in.
    HTarget* notWeekly = Mail("the weekly notes", "boss@example.jp");
    EXPECT_EQ(FindFilterFolder(weekly)->GetOID(), old);
    EXPECT_EQ(FindFilterFolder(notWeekly)->GetOID(), GetInboxFolder()->GetOID());
    filter->SetString("Mail", "0");
    EXPECT_EQ(FindFilterFolder(weekly)->GetOID(), GetInboxFolder()->GetOID());
}

// Tries five bad changes on one good filter and looks after each whether its name and first
// condition are still the old ones. The second part covers a filter that asks for a folder of its
// own.
TEST_F(MyFolderFiltersTest, RefusalsChangeNothing) {
    const uint32_t work = Folder("Work");
    const uint32_t id = AddFilter("keep", work, {{"Subject", "a", "CO"}}, "1");
    // One more than the 1000 conditions a filter may have.
    std::vector<Condition> many(1001, Condition{"Subject", "x", "CO"});
    struct Case {
        const char* what;
        const char* name;
        int32_t mail, message;
        uint32_t folder;
        const std::vector<Condition>* conditions;
        int32_t code;
    };
    const std::vector<Condition> one = {{"Subject", "b", "CO"}};
    // A name made only of full-width spaces counts as blank. It gives 10204, the same code as a
    // filter that takes neither mails nor messages.
    const Case cases[] = {
        {"full-width blank name", "\x81\x40\x81\x40", 1, 0, work, &one, 10204},
        {"neither mails nor messages", "n", 0, 0, work, &one, 10204},
        {"message filter into Trash", "n", 0, 1, GetTrashFolder()->GetOID(), &one, 14606},
        {"too many conditions", "n", 1, 0, work, &many, 14607},
        {"unknown folder", "n", 1, 0, 999999, &one, 501},
    };
    for (const Case& c : cases) {
        HCGIArgs args;
        Arg(args, "Name", HValue(c.name));
        Conditions(args, *c.conditions);
        Arg(args, "FilterMail", HValue(c.mail));
        Arg(args, "FilterMessage", HValue(c.message));
        EXPECT_EQ(CodeOf([&] { ModifyMyFolderFilter(id, args, c.folder); }), c.code) << c.what;
        // The new name and the new text both differ from "keep" and "a", so a refusal that came
        // after part of the change was stored would show in one of them.
        HObject* filter = GetChildByOID(GetFilterList(), id, HTYPE_TARGET);
        EXPECT_STREQ(filter->GetValue("Name").GetText(), "keep") << c.what;
        EXPECT_STREQ(filter->GetValue("Text0").GetText(), "a") << c.what;
    }
    // Folder 0: a new folder below Root, named like the filter.
    GetRootFolder();
    // Counted after Root has been fetched, so that a Root made by that call could not pass for the
    // filter's new folder.
    const int32_t before = AsCollection(GetMyFolderList())->GetCount();
    const uint32_t made = AddFilter("Invoices", 0, {{"Subject", "invoice", "CO"}}, nullptr);
    EXPECT_EQ(AsCollection(GetMyFolderList())->GetCount(), before + 1);
    auto* filter = static_cast<HTarget*>(
        GetChildByOID(GetFilterList(), made, HTYPE_TARGET)->QueryType(HTYPE_TARGET));
    HObject* linked = filter->GetRelationOfKind("Folder", 1);
    ASSERT_NE(linked, nullptr);
    auto* folder = static_cast<HTarget*>(linked->QueryType(HTYPE_TARGET));
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder->GetValue("Name").GetText(), "Invoices");
    // Being in the list is not enough: the new folder also has to hang below Root.
    EXPECT_EQ(HFolder::ParentOf(folder)->GetOID(), GetRootFolder()->GetOID());
    EXPECT_EQ(DeleteMyFolderFilter(made), 1);
    // The filter left is "keep": the refused changes added none, and the deletion took only the
    // new one.
    EXPECT_EQ(AsCollection(GetFilterList())->GetCount(), 1);
}

// Each bad add is tried with an existing folder and with folder 0. The second kind would create a
// folder as well as a filter, so both lists are counted after every refusal.
TEST_F(MyFolderFiltersTest, RefusedAddsStoreNothing) {
    const uint32_t work = Folder("Work");
    const uint32_t kept = AddFilter("keep", work, {{"Subject", "a", "CO"}}, "1");
    const uint32_t list = GetFilterList()->GetOID();
    const int32_t folders = AsCollection(GetMyFolderList())->GetCount();
    struct Case {
        const char* what;
        const char* name;
        const char* count;
        uint32_t folder;
        int32_t code;
    };
    const Case cases[] = {
        {"blank name", "  ", nullptr, work, 10204},
        {"blank name, new folder", "  ", nullptr, 0, 10204},
        {"1001 conditions", "n", "1001", work, 14607},
        {"1001 conditions, new folder", "n", "1001", 0, 14607},
    };
    for (const Case& c : cases) {
        HCGIArgs args;
        args.Add("Name")->value.SetText(c.name);
        args.Add("FilterMail")->value.SetText("1");
        // The count is sent without any condition rows behind it, so "1001" has to be refused from
        // the number alone. Null leaves the argument out, which makes the blank name the only
        // thing wrong.
        if (c.count != nullptr) args.Add("ConditionCount")->value.SetText(c.count);
        EXPECT_EQ(CodeOf([&] { AddMyFolderFilter(args, c.folder); }), c.code) << c.what;
        EXPECT_EQ(AsCollection(GetFilterList())->GetCount(), 1) << c.what;
        EXPECT_EQ(AsCollection(GetMyFolderList())->GetCount(), folders) << c.what;
    }
    // As committed: the list holds the one filter added before.
    const std::string dump = CommittedPersonalDatabase();
    // In the dump a member is written as the list's OID, " List member " and the member's OID.
    // Counting this prefix therefore counts what was committed, and an entry left by a refused add
    // would raise it above one.
    const std::string member = std::to_string(list) + " List member ";
    size_t members = 0;
    for (size_t at = dump.find(member); at != std::string::npos; at = dump.find(member, at + 1)) {
        ++members;
    }
    EXPECT_EQ(members, 1u) << dump;
    // The line end belongs to the search: without it, OID 12 would also be found in a line for
    // 123.
    EXPECT_NE(dump.find(member + std::to_string(kept) + "\n"), std::string::npos) << dump;
}

TEST_F(MyFolderFiltersTest, StoredFlagsAsAnIndependentReaderSeesThem) {
    const uint32_t work = Folder("Work");
    const uint32_t filter = AddFilter("plain", work, {{"Subject", "a", "CO"}}, "1");
    HTarget* mail = Mail("s", "spammer <bad@example.jp>");
    const uint32_t spam = AddSenderToSpamFilter(mail->GetOID())->GetOID();
    const std::string dump = CommittedPersonalDatabase();
    // The line end closes the value, so that "int 1" is not found in "int 10".
    auto line = [&](uint32_t oid, const std::string& rest) {
        return dump.find(std::to_string(oid) + " Object value " + rest + "\n") != std::string::npos;
    };
    // The types are checked as well as the values, because the two kinds of filter differ: "Mail"
    // is the int 1 on a plain filter and the text '1' on the spam filter, while "OR" is a text on
    // both.
    EXPECT_TRUE(line(filter, "OR string '1'")) << dump;
    EXPECT_TRUE(line(filter, "Mail int 1")) << dump;
    EXPECT_TRUE(line(filter, "Message int 0")) << dump;
    EXPECT_TRUE(line(filter, "ConditionCount int 1")) << dump;
    EXPECT_TRUE(line(spam, "OR string '1'")) << dump;
    EXPECT_TRUE(line(spam, "Mail string '1'")) << dump;
    EXPECT_TRUE(line(spam, "Message string '0'")) << dump;
    EXPECT_TRUE(line(spam, "Enabled string '1'")) << dump;
    // Only the address is kept as the condition's text; the display name in front of it is
    // dropped.
    EXPECT_TRUE(line(spam, "Text0 string 'bad@example.jp'")) << dump;
}

// --- Spam. ------------------------------------------------------------------------

class MyFolderSpamTest : public MyFolderFiltersTest {
protected:
    // A mail made by Python's email package, its headers stored on a new
    // element the way received mails keep them: single headers by name,
    // "Received" as "Received:Count" and "Received:<i>".
    HTarget* ReceivedMail(const std::string& hops, const char* subject) {
        const std::string file = root_ + "/mail.eml";
        // The script splits hops at "|" and adds one "Received" header for each part, so "a|b"
        // gives two. Hops and subject are passed in single quotes and must not contain any. The
        // line ends are set to CRLF, as mail has them in transit.
        message_test::RunCommand(
            "python3 -c \"import sys; from email.message import EmailMessage; m=EmailMessage(); "
            "[m.__setitem__('Received', h) for h in sys.argv[2].split('|')]; "
            "m['From']='Sender <sender@example.jp>'; m['To']='me@example.jp'; "
            "m['Subject']=sys.argv[3]; m.set_content('body'); "
            "open(sys.argv[1],'wb').write(m.as_bytes(policy=m.policy.clone(linesep='\\r\\n')))\" '" +
            file + "' '" + hops + "' '" + subject + "'");
        // Opened as binary so that the CRLF line ends reach the parser unchanged on every
        // platform.
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(text.empty());
        MimePart part;
        MimeMessageInit(&part);
        EXPECT_EQ(MimePartLoad(&part, text.c_str(), static_cast<int32_t>(text.size()), 3), 1);
        HTarget* element = NewElement("Mail", ++ctime_);
        for (const char* name : {"Subject", "From", "To"}) {
            MimeBuffer value;
            MimeBufferInit(&value);
            // A header the mail lacks sets nothing on the element, so it stays a missing value and
            // does not become an empty text.
            if (MimePartGetHeader(&part, name, &value, nullptr)) {
                element->SetString(name, reinterpret_cast<const char*>(value.data));
            }
            MimeBufferFree(&value);
        }
        // The reader moves this position on with each call, so the same name yields the next
        // "Received" header every time. Three hops become "Received:0" to "Received:2" with a
        // count of 3.
        int32_t position = 0;
        int32_t count = 0;
        for (;;) {
            MimeBuffer value;
            MimeBufferInit(&value);
            const bool found = MimePartGetHeader(&part, "Received", &value, &position) != 0;
            if (found) {
                element->SetString(("Received:" + std::to_string(count++)).c_str(),
                                   reinterpret_cast<const char*>(value.data));
            }
            // Freed before leaving the loop, because the last round has initialised a buffer too
            // although it finds no header.
            MimeBufferFree(&value);
            if (!found) break;
        }
        element->SetInt("Received:Count", count);
        MimeMessageFree(&part);
        return element;
    }

    // The object is handed straight to FileMailBySpamFilter() and is not added to the filter list
    // here, so it stands apart from the user's own filters.
    HObject* SystemConditions(const std::vector<Condition>& conditions, const char* orFlag) {
        HObject* system = NewObjectOfClass("Object", GetMyFolderList());
        HCGIArgs args;
        Conditions(args, conditions);
        StoreFilterConditions(system, args, 0, true);
        system->SetString("OR", orFlag);
        return system;
    }
};

TEST_F(MyFolderSpamTest, HeaderConditionsFileBeforeThePersonalFilter) {
    if (!test_components::HavePython()) GTEST_SKIP() << "python3 is missing";
    // The name is in lower case although the stored headers are "Received:<i>", since header names
    // ignore case. The text occurs only in the second of three hops, so looking at the first one
    // would not be enough.
    HObject* system = SystemConditions({{"received", "relay.bad.example", "CO"}}, "0");
    HTarget* spam = ReceivedMail("from a.example by b.example|from relay.bad.example by a.example|"
                                 "from c.example by relay.example",
                                 "hello");
    ASSERT_EQ(spam->GetValue("Received:Count").GetInt(), 3);
    EXPECT_NE(std::string(spam->GetValue("Received:1").GetText()).find("relay.bad"),
              std::string::npos);
    EXPECT_EQ(FileMailBySpamFilter(spam, system), 1);
    EXPECT_EQ(FolderOf(spam), GetTrashFolder()->GetOID());
    EXPECT_EQ(spam->GetValue("FID").GetInt(), static_cast<int32_t>(GetInboxFolder()->GetOID()));

    HTarget* clean = ReceivedMail("from a.example by b.example|from good.example by a.example", "hi");
    // 0 means that no spam condition held and the mail was not filed; finding it a folder is left
    // to the caller.
    EXPECT_EQ(FileMailBySpamFilter(clean, system), 0);
    EXPECT_EQ(FolderOf(clean), 0u);
    // The personal filter: its sender condition catches the mail.
    AddSenderToSpamFilter(spam->GetOID());
    // Mails made by ReceivedMail() all have the same sender, so noting that of the first also
    // catches this one, whose hops passed the header conditions.
    EXPECT_EQ(FileMailBySpamFilter(clean, system), 1);

    // A missing header ends the header check (AND): the personal filter
    // still decides.
    HObject* missing = SystemConditions({{"X-Nothing", "x", "CO"}, {"Received", "a.example", "CO"}}, "0");
    HTarget* other = ReceivedMail("from a.example by b.example", "x");
    // Another sender, so that the personal filter cannot hold and the header conditions alone
    // decide the next results.
    other->SetString("From", "other@example.jp");
    EXPECT_EQ(FileMailBySpamFilter(other, missing), 0);
    // The same two conditions with "OR" set: the missing header no longer ends the check, and the
    // second condition, which the mail's only hop meets, files it.
    HObject* anyOf = SystemConditions({{"X-Nothing", "x", "CO"}, {"Received", "a.example", "CO"}}, "1");
    EXPECT_EQ(FileMailBySpamFilter(other, anyOf), 1);

    // Trash off with Trash as the spam folder: nothing is filed.
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    // This hop meets the header condition and the sender is already noted, so the 0 below can only
    // come from the trash being off.
    HTarget* late = ReceivedMail("from relay.bad.example by x", "late");
    EXPECT_EQ(FileMailBySpamFilter(late, system), 0);
    EXPECT_EQ(FolderOf(late), 0u);
}

TEST_F(MyFolderSpamTest, SendersAndConditionLists) {
    HTarget* first = Mail("a", "Spammer <Bad@Example.jp>");
    // The same address in other capitals and without a display name. It counts as known, so the
    // filter still has one condition after both calls.
    HTarget* again = Mail("b", "bad@example.jp");
    HObject* spam = AddSenderToSpamFilter(first->GetOID());
    AddSenderToSpamFilter(again->GetOID());
    EXPECT_EQ(spam->GetValue("ConditionCount").GetInt(), 1);
    EXPECT_STREQ(spam->GetValue("Type0").GetText(), "From");
    EXPECT_STREQ(spam->GetValue("Expr0").GetText(), "CO");

    HCGIArgs args;
    Conditions(args, {{"From", "a", "CO"}, {"From", "b", "CO"}, {"Subject", "c", "CO"},
                      {"Subject", " \t ", "CO"}, {"From", " e ", "BE"}});
    SetSpamFilterFromArgs(args, GetTrashFolder()->GetOID());
    // Five rows were sent and four are kept: the one with only blanks is dropped and the next
    // moves up into its place. " e " is stored trimmed as "e" and keeps its own operator, which is
    // why "Expr3" is "BE".
    EXPECT_EQ(spam->GetValue("ConditionCount").GetInt(), 4);
    const char* texts[] = {"a", "b", "c", "e"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(spam->GetValue(("Text" + std::to_string(i)).c_str()).GetText(), texts[i]);
    }
    EXPECT_STREQ(spam->GetValue("Expr3").GetText(), "BE");
    EXPECT_TRUE(spam->GetValue("Text4").IsEmpty());
    EXPECT_STREQ(spam->GetValue("Enabled").GetText(), "1");

    HCGIArgs tooMany;
    Conditions(tooMany, std::vector<Condition>(1001, Condition{"From", "x", "CO"}));
    EXPECT_EQ(CodeOf([&] { SetSpamFilterFromArgs(tooMany, GetTrashFolder()->GetOID()); }), 14607);
    // The refused list was checked before anything was stored, so the four conditions from the
    // call before are still there.
    EXPECT_EQ(spam->GetValue("ConditionCount").GetInt(), 4);
    // A thousand senders at most.
    spam->SetInt("ConditionCount", 1000);
    // Raising the stored count alone reaches the limit without storing a thousand senders. The
    // address has to be a new one, since a known sender adds no condition.
    HTarget* more = Mail("c", "new@example.jp");
    EXPECT_EQ(CodeOf([&] { AddSenderToSpamFilter(more->GetOID()); }), 14607);
}

TEST_F(MyFolderSpamTest, ReportingAndRemovingAsSpam) {
    HTarget* mail = Mail("a", "bad@example.jp");
    FileElementInFolder(mail, GetInboxFolder(), true);
    const uint32_t id = mail->GetOID();
    // With the last argument true the mail goes from Inbox to the trash and its sender becomes a
    // condition; it is not deleted for good yet.
    EXPECT_EQ(RemoveElement(id, false, true), 1);
    EXPECT_EQ(FolderOf(mail), GetTrashFolder()->GetOID());
    EXPECT_EQ(GetSpamFilter()->GetValue("ConditionCount").GetInt(), 1);
    // Removed as spam from the Trash: its sender is noted, the mail goes.
    HTarget* second = Mail("b", "worse@example.jp");
    // Placed in the trash directly, with Inbox given as the folder it came from. Removing it from
    // there is final, so its OID is taken first.
    FileElementIntoTrash(second, GetInboxFolder()->GetOID(), true);
    const uint32_t secondID = second->GetOID();
    EXPECT_EQ(RemoveElement(secondID, false, true), 1);
    EXPECT_EQ(FindMyFolderElement(secondID), nullptr);
    EXPECT_EQ(GetSpamFilter()->GetValue("ConditionCount").GetInt(), 2);
    // No usable spam folder: refused.
    GetPersonalCabinet()->SetInt("UseTrash", 0);
    HTarget* third = Mail("c", "x@example.jp");
    FileElementInFolder(third, GetInboxFolder(), true);
    // Trash is the spam folder and is now off, which gives 501, the code an unknown folder gives
    // elsewhere.
    EXPECT_EQ(CodeOf([&] { ReportElementAsSpam(third->GetOID()); }), 501);
    // An element that does not exist counts as removed already, so the answer is 1 even while no
    // spam folder can be used.
    EXPECT_EQ(RemoveElement(987654, false, true), 1);
}

}  // namespace
