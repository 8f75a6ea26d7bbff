// The personal-folder search: paging against an independent model of the
// paging over a hit list (search_paging_model.py), the field and kind rules,
// follows, the scan limit, hit counts against grep, and the reset between
// requests.

#include "QorinObject/MyFolder/HMyFolderSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QorinObject/MyFolder/HMyFolderFiling.h"
#include "QorinObject/MyFolder/HMyFolderOperations.h"
#include "QorinObject/MyFolder/HMyFolderTrash.h"
#include "QorinObject/MyFolder/MyFolderTestSupport.h"
#include "VESKTools/HException.h"
#include "odb/HDatabase.h"
#include "server/HGeneralSystem.h"

namespace {

using message_test::AsCollection;
using message_test::AsMap;
using message_test::AsRecord;
using message_test::AsVector;
using message_test::CodeOf;
using myfolder_test::Stamp;

// Every time in these tests is this number plus a few seconds or minutes, so the offsets alone
// decide which element is newer. The sums stay inside int32_t, which ends at 2147483647.
constexpr int32_t kBase = 1700000000;

// One element as the paging test plans it. The same list is filed in the folders and written to
// the model's input, so both sides answer about the same data.
struct Stored {
    std::string subject;
    int32_t mtime;
};

// Fixture for the search collection. A test stores elements, writes settings with Set and Search,
// and then reads a value or the iterator. Writing starts nothing: the first read after it runs the
// search, so an error in a setting shows up at the read.
class MyFolderSearchTest : public myfolder_test::MyFolderTest {
protected:
    void SetUp() override {
        MyFolderTest::SetUp();
        // A failed ASSERT in the base SetUp ends that function but not this one, so without this
        // check the lines below would go on with a half-built system.
        if (HasFatalFailure()) return;
        RegisterMyFolderSearchHooks();
        search_ = GetMyFolderSearch();
        ASSERT_NE(search_, nullptr);
        // Settings and field codes stay in the collection until a reset, so each test starts by
        // clearing them.
        search_->ResetForRequest();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after SetUp failed, and then the pointer may still be
        // null. The reset comes first, while the system that the base class takes down is still
        // there.
        if (search_ != nullptr) search_->ResetForRequest();
        MyFolderTest::TearDown();
    }

    // An element of the type filed in the folder, changed last at mtime.
    HTarget* Element(const char* type, const std::string& subject, int32_t mtime,
                     HObject* folder = nullptr) {
        // Both stamps get the same time, so an order by creation and an order by change agree for
        // elements made here.
        HTarget* element = NewMyFolderElement(GetMyFolderMap(), type, Stamp(mtime), Stamp(mtime));
        element->SetString("Subject", subject.c_str());
        FileElementInFolder(element, folder != nullptr ? folder : GetInboxFolder(), true);
        return element;
    }
    // A private message from users_[1] to the login user with its element in
    // the Inbox.
    HTarget* MessageElement(const std::string& subject, const std::string& data, int32_t at,
                            HObject** messageOut = nullptr) {
        HObject* message = NewPrivateMessage(users_[1], {users_[0]});
        message->SetString("Data", data.c_str());
        message->SetString("Subject", subject.c_str());
        HTarget* element = Element("Message", subject, at);
        // The folder element points to its message by object ID. The element carries its own
        // subject and creator, while the body and the follows are looked for in the message behind
        // this ID.
        element->SetInt("EID", static_cast<int32_t>(message->GetOID()));
        element->SetString("Creator", "Writer");
        if (messageOut != nullptr) *messageOut = message;
        return element;
    }
    // Follows are read newest first, so the follow added last is the first one examined. The check
    // inside is an EXPECT because ASSERT can't be used in a function that returns a value.
    HObject* AddFollow(HObject* message, const std::string& data) {
        HObject* follows = GetMessageFollows(message);
        HObject* follow = NewObjectOfClass("Object", follows);
        EXPECT_EQ(AsCollection(follows)->Add(follow), 1);
        follow->SetString("Data", data.c_str());
        return follow;
    }
    // Adds to the settings already in place and leaves the others alone: Set({{"Head", 21}}) after
    // an earlier "Rows" of 10 keeps the 10. A test that wants a clean start must call
    // ResetForRequest first.
    void Set(const std::map<std::string, int32_t>& settings) {
        for (const auto& [name, value] : settings) search_->SetValue(name.c_str(), HValue(value));
    }
    // Replaces the text but appends the codes to the collection's own vector. Two calls without a
    // reset between them would leave the codes of both in force.
    void Search(const char* text, std::initializer_list<const char*> codes) {
        search_->SetValue("SearchText", HValue(text));
        HVector* items = AsVector(search_->GetObject("SearchItems"));
        for (const char* code : codes) items->Add(HValue(code));
    }
    // Reading a value such as "Size" or "Next" is what runs a pending search, so this can throw
    // when a setting is bad.
    int32_t Read(const char* name) { return search_->GetValue(name).GetInt(); }
    // The page: each hit's type and the subject (a follow: its data).
    std::vector<std::string> Page() {
        // A hit with a parent is a follow, and its text is in "Data"; any other hit is shown by
        // its subject. The results look like "Memo:hit 24" or "Follow:first keyword".
        std::vector<std::string> out;
        HIterator* walk = search_->GetIterator();
        while (walk->HasNext()) {
            HObject* hit = walk->GetNext();
            HObject* element = hit->GetObject("HitElement");
            const bool follow = hit->GetObject("HitParent") != nullptr;
            out.push_back(
                std::string(hit->GetValue("ElementType").GetText()) + ":" +
                (follow ? element->GetValue("Data") : element->GetValue("Subject")).GetText());
        }
        return out;
    }
    // Builds one line in the exact form the Python model prints, for instance "page a|b; prev -1
    // 0; next 21 7", since the two outputs are compared as plain text. The type is cut off at the
    // first colon, so a colon inside a subject would survive.
    std::string PageLine() {
        std::string line = "page ";
        bool first = true;
        for (const std::string& hit : Page()) {
            line += (first ? "" : "|") + hit.substr(hit.find(':') + 1);
            first = false;
        }
        line += "; prev " + std::to_string(Read("Prev")) + " " + std::to_string(Read("PFID"));
        line += "; next " + std::to_string(Read("Next")) + " " + std::to_string(Read("NFID"));
        return line;
    }

    // Borrowed from GetMyFolderSearch: the fixture resets the object and doesn't delete it.
    HMyFolderSearchCollection* search_ = nullptr;
};

// Escapes quotes and backslashes, which is enough for the plain ASCII subjects of the paging test.
// A subject with control characters or double-byte text would need more.
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// --- Paging ------------------------------------------------------------------------

// Walks every page forward by "Next"/"NFID", then back by "Prev"/"PFID",
// and compares each page with the model's answer for the same key.
TEST_F(MyFolderSearchTest, PagingFollowsTheModel) {
    REQUIRE_COMPONENT(test_components::HavePython(), "python3");
    // Case 1: 25 hits among 12 other elements in the Inbox. Case 2: hits
    // spread over the Inbox, a folder of the user and the Trash.
    const uint32_t userFolder = CreateMyFolder("Work", "", 0);
    ASSERT_NE(userFolder, 0u);
    // IDs of the elements of the current round. The second round deletes the first round's
    // elements by this list, because their subjects match the same term and would mix into its
    // pages.
    std::vector<uint32_t> made;
    for (int round = 0; round < 2; ++round) {
        std::vector<std::pair<uint32_t, std::vector<Stored>>> folders;
        const uint32_t inbox = GetInboxFolder()->GetOID();
        const uint32_t trash = GetTrashFolder()->GetOID();
        if (round == 0) {
            std::vector<Stored> stored;
            for (int i = 0; i < 37; ++i) {
                // For i from 0 to 36 the remainder is 1 twelve times (1, 4, ... 34), which leaves
                // 25 hits. With 10 rows that gives pages of 10, 10 and 5.
                const bool hit = i % 3 != 1;
                stored.push_back({(hit ? "Match " : "other ") + std::to_string(i), kBase + i * 60});
            }
            folders.push_back({inbox, stored});
        } else {
            std::vector<Stored> inboxed;
            std::vector<Stored> worked;
            std::vector<Stored> trashed;
            for (int i = 0; i < 12; ++i) {
                inboxed.push_back(
                    {(i % 4 == 0 ? "x " : "MATCH in ") + std::to_string(i), kBase + 5000 + i});
            }
            for (int i = 0; i < 9; ++i)
                worked.push_back({"match work " + std::to_string(i), kBase + 6000 + i});
            for (int i = 0; i < 8; ++i) {
                trashed.push_back({(i % 2 == 0 ? "match trash " : "none ") + std::to_string(i),
                                   kBase + 7000 + i});
            }
            folders = {{inbox, inboxed}, {userFolder, worked}, {trash, trashed}};
            // The first round's elements leave the Inbox for good.
            for (uint32_t id : made) {
                ASSERT_EQ(DeleteMyFolderElement(GetMyFolderMap(), id, false), 1);
            }
            made.clear();
        }
        for (const auto& [folderID, stored] : folders) {
            for (const Stored& s : stored) {
                // An element meant for the Trash is filed in the user's folder first and then
                // moved, because an element filed straight into the Trash doesn't get into its
                // "Deletes". The move also takes it out of the user's folder, as the model's lists
                // expect.
                HTarget* element = Element(
                    "Mail", s.subject, s.mtime,
                    folderID == trash ? GetMyFolderByID(userFolder) : GetMyFolderByID(folderID));
                made.push_back(element->GetOID());
                if (folderID == trash) {
                    ASSERT_EQ(MoveElementToTrash(element->GetOID()), 1);
                }
            }
        }

        std::vector<std::pair<int32_t, uint32_t>> requests;
        std::vector<std::string> ours;
        // Runs one request from a clean collection and records its key and its answer at the same
        // index. The model gets the keys in this order, so its output lines pair up with ours.
        auto read = [&](int32_t head, uint32_t hfid) {
            search_->ResetForRequest();
            Set({{"MA", 1}, {"Rows", 10}, {"Head", head}, {"HFID", static_cast<int32_t>(hfid)}});
            Search("match", {"SB"});
            requests.push_back({head, hfid});
            ours.push_back(PageLine());
        };
        // A head of -1 with folder 0 asks for the first page.
        read(-1, 0);
        if (round == 0) {
            EXPECT_EQ(Read("Size"), 10);
            EXPECT_EQ(Read("Prev"), -1);
        }
        // Forward to the last page, then back to the first.
        for (int guard = 0; guard < 10 && Read("Next") != -1; ++guard) {
            // Both arguments are evaluated before the lambda body resets the collection, so the
            // key still comes from the page just read. The guard turns a chain of pages without an
            // end into a failed comparison instead of a hang.
            read(Read("Next"), static_cast<uint32_t>(Read("NFID")));
        }
        for (int guard = 0; guard < 10 && Read("Prev") != -1; ++guard) {
            read(Read("Prev"), static_cast<uint32_t>(Read("PFID")));
        }
        // Both rounds have three pages: 25 hits in the first, 9 + 9 + 4 = 22 in the second. One
        // first read, two steps forward and two back make five requests; fewer would mean that the
        // walk stopped early.
        ASSERT_GE(ours.size(), 5u);

        std::string json = "{\"term\": \"match\", \"rows\": 10, \"folders\": [";
        for (size_t f = 0; f < folders.size(); ++f) {
            // The std::string in the middle is needed: a conditional that yields a char pointer
            // can't be added to another literal.
            json += (f ? ", " : "") + std::string("{\"id\": ") + std::to_string(folders[f].first) +
                    ", \"elements\": [";
            for (size_t e = 0; e < folders[f].second.size(); ++e) {
                json += (e ? ", " : "") + std::string("{\"subject\": ") +
                        Json(folders[f].second[e].subject) +
                        ", \"mtime\": " + std::to_string(folders[f].second[e].mtime) + "}";
            }
            json += "]}";
        }
        json += "], \"requests\": [";
        for (size_t r = 0; r < requests.size(); ++r) {
            json += (r ? ", " : "") + std::string("[") + std::to_string(requests[r].first) + ", " +
                    std::to_string(requests[r].second) + "]";
        }
        json += "]}";
        const std::string input = root_ + "/paging.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the model opens it.
        std::ofstream(input) << json;
        const std::string model = message_test::RunCommand(
            "python3 '" + message_test::Source() +
            "/tests/QorinObject/MyFolder/search_paging_model.py' '" + input + "'");
        std::string expected;
        for (const std::string& line : ours) expected += line + "\n";
        EXPECT_EQ(expected, model) << "round " << round;
    }
}

TEST_F(MyFolderSearchTest, FirstPagesOfTwentyFiveHits) {
    // Positions count every element of the folder, newest first.
    for (int i = 0; i < 25; ++i) {
        Element("Memo", "hit " + std::to_string(i), kBase + 2 * i * 60);
        Element("Memo", "nothing", kBase + (2 * i + 1) * 60);
    }
    Set({{"MM", 1}, {"Rows", 10}});
    Search("HIT", {"SB"});
    EXPECT_EQ(Read("Size"), 10);
    // No hit lies before this page, so the position is -1 and the folder ID 0.
    EXPECT_EQ(Read("Prev"), -1);
    EXPECT_EQ(Read("PFID"), 0);
    // Newest first: "nothing", "hit 24", "nothing", "hit 23", ...: the 11th
    // hit ("hit 14") is at position 21.
    EXPECT_EQ(Read("Next"), 21);
    EXPECT_EQ(static_cast<uint32_t>(Read("NFID")), GetInboxFolder()->GetOID());
    std::vector<std::string> page = Page();
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page.front(), "Memo:hit 24");
    EXPECT_EQ(page.back(), "Memo:hit 15");

    // Only the page key changes here; the kind, the rows, the text and the field stay from above,
    // and the new head makes the next read search again. Hit k is at position 2 * (24 - k) + 1, so
    // the page after this one starts with hit 4 at 41.
    Set({{"Head", 21}, {"HFID", static_cast<int32_t>(GetInboxFolder()->GetOID())}});
    page = Page();
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page.front(), "Memo:hit 14");
    EXPECT_EQ(Read("Prev"), 1) << "the first hit's position";
    EXPECT_EQ(Read("Next"), 41);

    // No paging: every hit, and no "Next".
    Set({{"Rows", 0}});
    // "Head" is still 21 from the request before, yet all 25 hits are counted: without rows the
    // head cuts nothing off.
    EXPECT_EQ(Read("Size"), 25);
    EXPECT_EQ(Read("Next"), -1);
}

// --- Folder order, the Trash and the element map --------------------------------------

TEST_F(MyFolderSearchTest, FoldersInOrderWithSubfoldersAndTheTrash) {
    // The last argument is the parent, with 0 for the top level. The expected order is Inbox,
    // sent, unsent, then the user's folders with "Sub" directly behind its parent "Work" and
    // before "Other", and the Trash last.
    const uint32_t work = CreateMyFolder("Work", "", 0);
    const uint32_t sub = CreateMyFolder("Sub", "", work);
    const uint32_t other = CreateMyFolder("Other", "", 0);
    // Older elements in earlier folders: the order is the folders', not
    // the times'.
    Element("Mail", "m inbox", kBase + 1, GetInboxFolder());
    Element("Mail", "m sent", kBase + 2, GetSentFolder());
    Element("Mail", "m unsent", kBase + 3, GetUnsentFolder());
    Element("Mail", "m work", kBase + 4, GetMyFolderByID(work));
    Element("Mail", "m sub", kBase + 5, GetMyFolderByID(sub));
    Element("Mail", "m other", kBase + 6, GetMyFolderByID(other));
    // Filed in "Other" first, so the move has to make it vanish from there: "m other" stands alone
    // for that folder in the expected pages.
    HTarget* trashed = Element("Mail", "m trashed", kBase + 7, GetMyFolderByID(other));
    ASSERT_EQ(MoveElementToTrash(trashed->GetOID()), 1);
    // Filed straight into the Trash: in its "WhatsNew" but not in "Deletes".
    Element("Mail", "m filed", kBase + 8, GetTrashFolder());
    // In the map of all elements only.
    NewMyFolderElement(GetMyFolderMap(), "Mail", Stamp(kBase + 9), Stamp(kBase + 9))
        ->SetString("Subject", "m unfiled");
    const int32_t trash = static_cast<int32_t>(GetTrashFolder()->GetOID());

    // One search over the same stored elements. The settings are laid over "MA" = 1, and the page
    // lists the subjects without their types.
    struct Case {
        const char* what;
        std::map<std::string, int32_t> settings;
        bool trashOn;
        std::vector<std::string> page;
    };
    // With "ElementMode" the folders play no part and the offsets 9 down to 1 give the order,
    // which is why "m unfiled" turns up in those two cases and in no other. A search of the Trash
    // by its ID leaves out "m filed", while the search over all folders has it.
    const std::vector<Case> cases = {
        {"all folders",
         {},
         true,
         {"m inbox", "m sent", "m unsent", "m work", "m sub", "m other", "m filed", "m trashed"}},
        {"all folders, trash off",
         {},
         false,
         {"m inbox", "m sent", "m unsent", "m work", "m sub", "m other"}},
        {"one folder with its subfolders",
         {{"FID", static_cast<int32_t>(work)}},
         true,
         {"m work", "m sub"}},
        {"one folder alone",
         {{"FID", static_cast<int32_t>(work)}, {"SubFolder", 0}},
         true,
         {"m work"}},
        {"the Trash by its deletions", {{"FID", trash}}, true, {"m trashed"}},
        {"the Trash, trash off", {{"FID", trash}}, false, {}},
        {"by creation", {{"FID", trash}, {"WN", 0}}, true, {"m trashed"}},
        {"every element, newest first",
         {{"ElementMode", 1}},
         true,
         {"m unfiled", "m filed", "m trashed", "m other", "m sub", "m work", "m unsent", "m sent",
          "m inbox"}},
        {"every element, oldest first",
         {{"ElementMode", 1}, {"Reverse", 1}},
         true,
         {"m inbox", "m sent", "m unsent", "m work", "m sub", "m other", "m trashed", "m filed",
          "m unfiled"}},
    };
    for (const Case& c : cases) {
        // This switch belongs to the cabinet and not to the search, so ResetForRequest can't be
        // relied on to restore it and each case sets it anew.
        GetPersonalCabinet()->SetInt("UseTrash", c.trashOn ? 1 : 0);
        search_->ResetForRequest();
        Set({{"MA", 1}});
        Set(c.settings);
        Search("M ", {"SB"});
        std::vector<std::string> page;
        for (const std::string& hit : Page()) page.push_back(hit.substr(hit.find(':') + 1));
        EXPECT_EQ(page, c.page) << c.what;
        // The mode reads back as empty unless the case set it, so a caller can tell "not given"
        // from a given value.
        EXPECT_EQ(search_->GetValue("ElementMode").IsEmpty(), c.settings.count("ElementMode") == 0)
            << c.what;
    }
    search_->ResetForRequest();
    // A folder ID that doesn't exist is accepted as a setting. The error 501 comes with the read,
    // when the search runs.
    Set({{"MA", 1}, {"FID", 999999}});
    Search("m", {"SB"});
    EXPECT_EQ(CodeOf([&] { Read("Size"); }), 501);
}

// --- Matching ----------------------------------------------------------------------

TEST_F(MyFolderSearchTest, FieldsByKind) {
    ASSERT_NE(GetGeneralSystem()->GetLoginUser(), nullptr);
    // A memo has no sender of its own, so "FR" compares the login user's name for it. That is how
    // "owner" finds the memo below.
    GetGeneralSystem()->GetLoginUser()->SetString("Name", "Owner Person");
    HObject* message = nullptr;
    HTarget* byMessage = MessageElement("message subject", "message body", kBase + 1, &message);
    // For a message, "TO" looks at the names recorded per user in this record, here the one of
    // users_[0], and not at a "To" value as it does for mails.
    AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"))
        ->SetItem(users_[0], HValue("Reader Name"));
    HTarget* mail = Element("Mail", "mail subject", kBase + 2);
    mail->SetString("Data", "mail body");
    mail->SetString("From", "from@example.jp");
    mail->SetString("To", "to@example.jp");
    mail->SetString("CC", "cc@example.jp");
    mail->SetString("BCC", "bcc@example.jp");
    HTarget* sentMail = Element("SentMail", "sent subject", kBase + 3);
    sentMail->SetString("To", "far@example.jp");
    HTarget* memo = Element("Memo", "memo subject", kBase + 4);
    memo->SetString("Data", "memo body");
    // No kind flag admits this type. Its subject contains the word "subject", so it would show up
    // in the first case if the kind check let it through.
    Element("Other", "other subject", kBase + 5);
    (void)byMessage;

    struct Case {
        const char* text;
        std::vector<const char*> codes;
        std::vector<std::string> page;
    };
    // Pages are newest first, from the memo at +4 down to the message at +1. Every word of the
    // text must be found: "mail body" skips the message, which has "body" but not "mail", and a
    // quoted part counts as one piece. An empty text, no field code or an unknown code finds
    // nothing.
    const std::vector<Case> cases = {
        {"subject",
         {"SB"},
         {"Memo:memo subject", "SentMail:sent subject", "Mail:mail subject",
          "Message:message subject"}},
        {"body", {"DT"}, {"Memo:memo subject", "Mail:mail subject", "Message:message subject"}},
        {"writer", {"FR"}, {"Message:message subject"}},
        {"from@", {"FR"}, {"Mail:mail subject"}},
        {"owner", {"FR"}, {"Memo:memo subject"}},
        {"reader name", {"TO"}, {"Message:message subject"}},
        {"@example", {"TO"}, {"SentMail:sent subject", "Mail:mail subject"}},
        {"cc@", {"CC"}, {"Mail:mail subject"}},
        {"bcc@", {"BCC"}, {"Mail:mail subject"}},
        {"bcc@", {"CC"}, {}},
        {"subject", {"XX"}, {}},
        {"", {"SB"}, {}},
        {"subject", {}, {}},
        {"mail body", {"SB", "DT"}, {"Mail:mail subject"}},
        {"mail \"no such\"", {"SB", "DT"}, {}},
    };
    for (const Case& c : cases) {
        search_->ResetForRequest();
        Set({{"MS", 1}, {"MA", 1}, {"MM", 1}});
        // Set directly, because Search takes its codes as a braced list and can't accept the
        // vector of a case.
        search_->SetValue("SearchText", HValue(c.text));
        for (const char* code : c.codes) {
            AsVector(search_->GetObject("SearchItems"))->Add(HValue(code));
        }
        EXPECT_EQ(Page(), c.page) << c.text;
        EXPECT_EQ(Read("Next"), -1);
        EXPECT_EQ(Read("Prev"), -1);
    }
    // Kinds: each flag admits its own.
    const std::vector<std::pair<std::map<std::string, int32_t>, size_t>> kinds = {
        {{{"MS", 1}}, 1}, {{{"MA", 1}}, 2}, {{{"MM", 1}}, 1}, {{}, 0}};
    // "MA" covers both "Mail" and "SentMail", hence its two hits. Without a flag no kind is
    // admitted and the page is empty, even though text and field are given.
    for (const auto& [settings, size] : kinds) {
        search_->ResetForRequest();
        Set(settings);
        Search("subject", {"SB"});
        EXPECT_EQ(Page().size(), size);
    }
}

TEST_F(MyFolderSearchTest, UnreadNoContentsAndNoFollow) {
    HObject* message = nullptr;
    // This element never gets a "Read" value before its first searches, and a missing one counts
    // as unread.
    HTarget* unread = MessageElement("news", "the text", kBase + 1, &message);
    for (int i = 0; i < 3; ++i) AddFollow(message, "follow text " + std::to_string(i));
    HTarget* read = Element("Mail", "news read", kBase + 2);
    read->SetInt("Read", 1);
    read->SetString("Data", "the text");
    Element("Mail", "news unread", kBase + 3)->SetString("Data", "the text");
    Element("SentMail", "news sent", kBase + 4)->SetString("Data", "the text");
    Element("Memo", "news memo", kBase + 5)->SetString("Data", "the text");
    (void)unread;

    // "Unread" with "MM": no memos; read mails and sent mails go too.
    Set({{"MA", 1}, {"MM", 1}, {"MS", 1}, {"Unread", 1}});
    Search("news", {"SB"});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Mail:news unread", "Message:news"}));
    search_->ResetForRequest();
    // Memos stay out under "Unread" even when they are the only kind asked for, so the result is
    // empty rather than all memos.
    Set({{"MM", 1}, {"Unread", 1}});
    Search("news", {"SB"});
    EXPECT_EQ(Read("Size"), 0);

    // "NoContents": the body of nothing matches, the follows still do.
    search_->ResetForRequest();
    Set({{"MA", 1}, {"MM", 1}, {"MS", 1}, {"NoContents", 1}});
    Search("text", {"DT"});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Follow:follow text 2", "Follow:follow text 1",
                                                "Follow:follow text 0"}));
    search_->ResetForRequest();
    // "NoContents" takes away the bodies and "NoFollow" the follows, so a search in "DT" has
    // nothing left to look at.
    Set({{"MA", 1}, {"MM", 1}, {"MS", 1}, {"NoContents", 1}, {"NoFollow", 1}});
    Search("text", {"DT"});
    EXPECT_EQ(Read("Size"), 0);
    // A read message element is not expanded under "Unread".
    search_->ResetForRequest();
    Set({{"MS", 1}, {"Unread", 1}});
    Search("follow", {"DT"});
    EXPECT_EQ(Read("Size"), 3);
    // The flag sits on the folder element, and it decides for all three follows at once; the
    // follows have no read state of their own here.
    unread->SetInt("Read", 1);
    search_->ResetForRequest();
    Set({{"MS", 1}, {"Unread", 1}});
    Search("follow", {"DT"});
    EXPECT_EQ(Read("Size"), 0);
}

TEST_F(MyFolderSearchTest, FollowsAsHitsOfTheirOwn) {
    HObject* message = nullptr;
    HTarget* element = MessageElement("topic", "keyword in the body", kBase + 1, &message);
    HObject* f1 = AddFollow(message, "first keyword");
    AddFollow(message, "no match here");
    HObject* f3 = AddFollow(message, "third KEYWORD");
    HObject* f4 = AddFollow(message, "keyword again");
    HObject* other = nullptr;
    // The body doesn't contain the keyword but both follows do, so this message tests whether an
    // element that is no hit itself is still expanded.
    HTarget* quiet = MessageElement("quiet", "nothing", kBase + 2, &other);
    HObject* g1 = AddFollow(other, "late keyword");
    AddFollow(other, "late keyword too");

    // "IFLW" on: the element, then each matching follow, newest first; the
    // positions count every follow examined.
    Set({{"MS", 1}});
    Search("keyword", {"DT"});
    std::vector<std::string> page = Page();
    EXPECT_EQ(page, (std::vector<std::string>{"Follow:late keyword too", "Follow:late keyword",
                                              "Message:topic", "Follow:keyword again",
                                              "Follow:third KEYWORD", "Follow:first keyword"}));
    HIterator* walk = search_->GetIterator();
    std::vector<HObject*> hits;
    while (walk->HasNext()) hits.push_back(walk->GetNext());
    // A fatal check, because the lines below index up to hits[5] and would read past the end of a
    // shorter vector.
    ASSERT_EQ(hits.size(), 6u);
    // For a follow, "HitElement" is the follow itself and "HitParent" the folder element it was
    // reached through, not the message. A hit on the element has a null parent.
    EXPECT_EQ(hits[1]->GetObject("HitElement"), g1);
    EXPECT_EQ(hits[1]->GetObject("HitParent"), quiet);
    EXPECT_EQ(hits[2]->GetObject("HitElement"), element);
    EXPECT_EQ(hits[2]->GetObject("HitParent"), nullptr);
    EXPECT_EQ(hits[3]->GetObject("HitElement"), f4);
    EXPECT_EQ(hits[4]->GetObject("HitElement"), f3);
    EXPECT_EQ(hits[5]->GetObject("HitElement"), f1);
    EXPECT_EQ(hits[5]->GetObject("HitFollow"), nullptr);

    // Paging through follows: positions 0 quiet, 1-2 its follows, 3 topic,
    // 4-7 its follows (the third of them does not match).
    search_->ResetForRequest();
    Set({{"MS", 1}, {"Rows", 2}});
    Search("keyword", {"DT"});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Follow:late keyword too", "Follow:late keyword"}));
    EXPECT_EQ(Read("Next"), 3);
    // Read runs while the map is being built, so the folder ID is still that of the first page
    // when the new head is written.
    Set({{"Head", 3}, {"HFID", Read("NFID")}});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Message:topic", "Follow:keyword again"}));
    EXPECT_EQ(Read("Prev"), 1);
    EXPECT_EQ(Read("Next"), 5);
    // The folder ID stays from the previous Set. The page holds positions 5 and 7; position 6 is
    // the follow that doesn't match, and it still takes up a number.
    Set({{"Head", 5}});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Follow:third KEYWORD", "Follow:first keyword"}));
    EXPECT_EQ(Read("Prev"), 3) << "two hits back: the topic itself";
    EXPECT_EQ(Read("Next"), -1);

    // "IFLW" off: an element that matched itself is not expanded; one that
    // did not is a hit through its first matching follow.
    search_->ResetForRequest();
    Set({{"MS", 1}, {"IFLW", 0}});
    Search("keyword", {"DT"});
    EXPECT_EQ(Page(), (std::vector<std::string>{"Message:quiet", "Message:topic"}));
    walk = search_->GetIterator();
    // The hit is the element, so Page shows its subject although the match came from a follow.
    // "HitFollow" names that follow, and since follows are read newest first it is the one added
    // last.
    HObject* first = walk->GetNext();
    EXPECT_EQ(first->GetObject("HitElement"), quiet);
    ASSERT_NE(first->GetObject("HitFollow"), nullptr);
    EXPECT_STREQ(first->GetObject("HitFollow")->GetValue("Data").GetText(), "late keyword too");
    // This element matched by its own body, so no follow was needed and none is named.
    EXPECT_EQ(walk->GetNext()->GetObject("HitFollow"), nullptr);

    // Follows match in "DT" only.
    search_->ResetForRequest();
    Set({{"MS", 1}});
    Search("late", {"SB"});
    EXPECT_EQ(Read("Size"), 0);
}

TEST_F(MyFolderSearchTest, ATakenOutUserReadsTheSnapshot) {
    HObject* message = nullptr;
    MessageElement("out", "changed later", kBase + 1, &message);
    HObject* f1 = AddFollow(message, "seen follow");
    AddFollow(message, "seen follow after leaving");
    // Taken out at 10:00, when the body read "as it was" and f1 was newest.
    const HValue at = Stamp(kBase + 100);
    // The user's departure is recorded in three places: the ID in "OutUIDs", the time in
    // "OutTimes" and a snapshot in "DeleteMessages". The snapshot's key and the user's out time
    // are the same value, which is what ties them together.
    AsVector(GetOrCreateChild(message, "OutUIDs", HTYPE_VECTOR, "Items"))
        ->Add(HValue(static_cast<int32_t>(users_[0])));
    AsRecord(GetOrCreateChild(message, "OutTimes", HTYPE_RECORD, "Record"))->SetItem(users_[0], at);
    HObject* snapshots =
        GetOrCreateChild(message, "DeleteMessages", HTYPE_MAP, "UniqueTimeStampMap");
    HObject* snapshot = NewObjectOfClass("Message", snapshots);
    ASSERT_EQ(AsMap(snapshots)->Add(at, snapshot), 1);
    snapshot->SetString("Data", "as it was");
    snapshot->SetValue("OutTime", at);
    // The last follow this user may still read. The second follow contains "seen follow" as well,
    // so if the limit were ignored the search below would return two hits instead of one.
    snapshot->SetInt("LastFollowID", static_cast<int32_t>(f1->GetOID()));

    // Both directions are run because the follow limit falls at a different end of the walk:
    // newest first has to skip the later follow at the start, oldest first has to stop before it.
    for (int reverse = 0; reverse < 2; ++reverse) {
        search_->ResetForRequest();
        Set({{"MS", 1}, {"Reverse", reverse}});
        Search("as it was", {"DT"});
        EXPECT_EQ(Read("Size"), 1);
        search_->ResetForRequest();
        Set({{"MS", 1}, {"Reverse", reverse}});
        Search("changed", {"DT"});
        EXPECT_EQ(Read("Size"), 0) << "the snapshot's body, not the message's";
        search_->ResetForRequest();
        Set({{"MS", 1}, {"Reverse", reverse}});
        Search("seen follow", {"DT"});
        EXPECT_EQ(Page(), std::vector<std::string>{"Follow:seen follow"}) << reverse;
    }
    // A follow limit of 0: none of them.
    snapshot->SetInt("LastFollowID", 0);
    search_->ResetForRequest();
    Set({{"MS", 1}});
    Search("seen follow", {"DT"});
    EXPECT_EQ(Read("Size"), 0);
}

TEST_F(MyFolderSearchTest, ScanLimitAndReRuns) {
    for (int i = 0; i < 8; ++i) Element("Memo", "plain " + std::to_string(i), kBase + 10 + i);
    Element("Memo", "needle", kBase);  // the oldest: read last
    // Newest first, the five elements examined are "plain 7" to "plain 3". The needle is the
    // ninth, so it is out of reach.
    Set({{"MM", 1}, {"SearchNum", 5}});
    Search("needle", {"SB"});
    EXPECT_EQ(Read("Size"), 0) << "five elements examined, none of them a hit";
    // 0 lifts the limit, and 9 below is the smallest limit that still reaches the needle. Changing
    // the limit after a read makes the next read search again without a reset.
    Set({{"SearchNum", 0}});
    EXPECT_EQ(Read("Size"), 1);
    Set({{"SearchNum", 9}});
    EXPECT_EQ(Read("Size"), 1);

    // A new text after a reading waits for a reset; a new head runs again.
    search_->SetValue("SearchText", HValue("plain"));
    EXPECT_EQ(Read("Size"), 1);
    EXPECT_EQ(Page(), std::vector<std::string>{"Memo:needle"});
    // Writing the head is enough to run again, even with the value for the first page, and this
    // run picks up the waiting text "plain". Nine elements are examined and eight of them match.
    Set({{"Head", -1}});
    EXPECT_EQ(Read("Size"), 8);
    // Drops the hits found so far but keeps the kind flag and the field code: neither is set
    // again, and the next read still finds the needle.
    search_->RemoveAll();
    search_->SetValue("searchtext", HValue("needle"));
    EXPECT_EQ(Read("size"), 1) << "names without regard to case";

    // The hits come from the search alone, so adding to the collection by hand is refused with
    // error 101.
    EXPECT_EQ(CodeOf([&] { search_->Add(nullptr); }), 101);
    EXPECT_EQ(CodeOf([&] { search_->AddTail(nullptr); }), 101);
    // A hit without an element can't tell its type and raises 10204, while a name it doesn't know
    // reads as empty.
    HMyFolderHit empty(nullptr, nullptr, nullptr);
    EXPECT_EQ(CodeOf([&] { empty.GetValue("ElementType"); }), 10204);
    EXPECT_TRUE(empty.GetValue("Other").IsEmpty());
    EXPECT_TRUE(search_->GetValue("Other").IsEmpty());
    EXPECT_EQ(search_->GetObject("Other"), nullptr);
    HIterator* walk = search_->GetIterator();
    // The one hit is used up here. Going past the end throws, so callers have to ask HasNext
    // first.
    walk->GetNext();
    EXPECT_THROW(walk->GetNext(), HToolsException);
}

TEST_F(MyFolderSearchTest, TextIsDataAndCountsMatchGrep) {
    REQUIRE_COMPONENT(system("command -v grep >/dev/null 2>&1") == 0, "grep");
    // Subjects and terms are full of characters that mean something in patterns, next to near
    // misses that a pattern would catch: "a.c" must find the two budget lines but not "abc
    // review", and "dot.dot" must not find "dotXdot".
    const std::vector<std::string> subjects = {
        "Budget a.c review", "abc review",     "[x] todo",   "x todo",       "100% done",
        "100 percent",       "back\\slash",    "BUDGET A.C", "a*c",          "(group) call",
        "group call",        "star a*c again", "plain text", "Plain TEXT 2", "dot.dot",
        "dotXdot",
    };
    for (size_t i = 0; i < subjects.size(); ++i) {
        Element("Memo", subjects[i], kBase + static_cast<int32_t>(i));
    }
    const std::string list = root_ + "/subjects.txt";
    {
        // The braces close the file before grep reads it. Each subject is one line and one
        // element, so a count of lines can be compared with a count of hits.
        std::ofstream out(list);
        for (const std::string& s : subjects) out << s << "\n";
    }
    for (const char* term :
         {"a.c", "[x]", "100%", "\\", "a*c", "(group)", "plain", "dot.dot", "DOT", "zzz"}) {
        search_->ResetForRequest();
        Set({{"MM", 1}, {"SearchNum", 0}});
        // Called for the field code; the empty text is replaced right after.
        Search("", {"SB"});
        // The term as the text: quoted so that blanks could not split it.
        search_->SetValue("SearchText", HValue((std::string("\"") + term + "\"").c_str()));
        // Quoting for the shell: everything stands between single quotes, and a single quote
        // inside would be closed, escaped and opened again.
        std::string quoted = "'";
        for (const char* c = term; *c != '\0'; ++c)
            quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
        quoted += "'";
        // -F takes the term literally, -i ignores case, and -e keeps a term from being read as an
        // option. For "zzz" grep still prints 0, so the conversion gives the right number.
        const int grep = std::atoi(
            message_test::RunCommand("grep -c -i -F -e " + quoted + " '" + list + "'").c_str());
        EXPECT_EQ(Read("Size"), grep) << term;
    }
    // Double-byte text: "\x82\xa0\x82\xa2" holds two characters; their
    // inner bytes "\xa0\x82" are no character of it.
    Element("Memo", "\x82\xa0\x82\xa2", kBase + 100);
    search_->ResetForRequest();
    Set({{"MM", 1}});
    Search("\xa0\x82", {"SB"});
    EXPECT_EQ(Read("Size"), 0);
    search_->ResetForRequest();
    Set({{"MM", 1}});
    Search("\x82\xa2", {"SB"});
    EXPECT_EQ(Read("Size"), 1);
}

// --- Elements read from their stored records ---------------------------------------------

// Several folders of elements of every kind with unusual values, committed
// and read from a fresh personal database, a few of them loaded and changed
// in memory first: the walk that reads elements in memory nowhere from
// their stored records answers every page, hit, position and neighbour key
// as the walk that loads each one.
TEST_F(MyFolderSearchTest, StoredReadsAnswerAsLoadedElements) {
    GetGeneralSystem()->GetLoginUser()->SetString("Name", "Needle Owner");
    GetPersonalCabinet()->SetInt("UseTrash", 1);
    const uint32_t work = CreateMyFolder("Work", "", 0);
    const uint32_t sub = CreateMyFolder("Sub", "", work);
    const uint32_t other = CreateMyFolder("Other", "", 0);
    ASSERT_NE(sub, 0u);
    const uint32_t inbox = GetInboxFolder()->GetOID();
    const uint32_t trash = GetTrashFolder()->GetOID();

    // The fixed seed makes the generator give the same numbers on every run. Each pick takes the
    // next one, so an added or removed call changes all the data generated after it.
    std::mt19937 random(20261216);
    // Gives 0 to n - 1, so n must not be 0.
    const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    // "\x82\xa0\x82\xa2" is two Shift_JIS characters; "\x83n" one whose
    // trail byte is an ASCII letter.
    const std::vector<std::string> texts = {"needle in the hay", "NEEDLE",
                                            "hay only",          "",
                                            "need le 12",        "x\x82\xa0\x82\xa2y",
                                            "\x82\xa0Needle",    "\x83needle",
                                            "hay 1234 hay",      "nEeDlE hay"};
    const auto lower = [](std::string name) {
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        return name;
    };
    // A value of every sort a stored element may hold: missing, a number,
    // a text with a null byte, a text under another case of its name.
    const auto setText = [&](HObject* object, const std::string& name) {
        // One value in five goes under the lower-case name. Of the rest, one in nine goes under
        // "SUBJECT" whatever field it was meant for, so fields may be missing or written twice.
        const std::string key = pick(5) == 0 ? lower(name) : pick(9) == 0 ? "SUBJECT" : name;
        switch (pick(12)) {
            case 0:
                return;
            case 1:
                object->SetInt(key.c_str(), 1234);
                return;
            case 2: {
                HValue value;
                // The length of 10 is given explicitly (3 + 1 + 6 bytes), because a length taken
                // from the C string would end at the null byte and lose the second word.
                value.SetChars(pick(2) == 0 ? "hay\0needle" : "needle\0hay", 10);
                object->SetValue(key.c_str(), value);
                return;
            }
            default:
                object->SetString(key.c_str(), texts[pick(texts.size())].c_str());
        }
    };
    // One flag in six is missing and one in six is a text, "1" or "no"; the rest are the numbers 0
    // and 1. Both ways of reading must agree on what counts as set.
    const auto setFlag = [&](HObject* object, const char* name) {
        switch (pick(6)) {
            case 0:
                return;
            case 1:
                object->SetString(name, pick(2) == 0 ? "1" : "no");
                return;
            default:
                object->SetInt(name, static_cast<int32_t>(pick(2)));
        }
    };

    // The times are all different, so no two elements tie in the order, and they are shuffled so
    // that the order of filing differs from the order of time.
    std::vector<int32_t> times;
    for (int i = 0; i < 320; ++i) times.push_back(kBase + i * 60);
    std::shuffle(times.begin(), times.end(), random);
    std::vector<uint32_t> made;
    const uint32_t folders[] = {inbox, work, sub, other};
    for (size_t i = 0; i < times.size(); ++i) {
        const HValue time = Stamp(times[i]);
        // 0 to 10 pick from the eleven types below and 11 makes the element of the mail class, so
        // the range must grow together with the table.
        const size_t kind = pick(12);
        HTarget* element = nullptr;
        if (kind == 11) {
            // An element of the mail class, which computes values.
            element = NewMyFolderElement(GetMyFolderMap(), "Mail", time, time, "Mail");
        } else {
            static const char* const kTypes[] = {"Mail", "Mail", "Mail",    "SentMail",
                                                 "Memo", "Memo", "Message", "Message",
                                                 "mail", "MEMO", "Other"};
            element = NewMyFolderElement(GetMyFolderMap(), kTypes[kind], time, time);
        }
        // Now and then the type is a number instead of a name, which both ways of reading have to
        // treat alike.
        if (pick(15) == 0) element->SetInt("ElementType", 7);
        for (const char* name : {"Subject", "Data", "From", "To", "CC", "BCC", "Creator"}) {
            setText(element, name);
        }
        setFlag(element, "Read");
        setFlag(element, "Sent");
        // 6 and 7 are the two "Message" places in the type table; reordering the table means
        // changing this test too. Only these elements get a message behind them, with none to
        // three follows.
        if (kind == 6 || kind == 7) {
            HObject* message = NewPrivateMessage(users_[1], {users_[0]});
            setText(message, "Data");
            if (pick(3) == 0) {
                AsRecord(GetOrCreateChild(message, "Names", HTYPE_RECORD, "Record"))
                    ->SetItem(users_[0], HValue(pick(2) == 0 ? "needle reader" : "reader"));
            }
            for (size_t f = pick(4); f > 0; --f) {
                HObject* follows = GetMessageFollows(message);
                HObject* follow = NewObjectOfClass("Object", follows);
                ASSERT_EQ(AsCollection(follows)->Add(follow), 1);
                setText(follow, "Data");
            }
            // Now and then a message that is gone.
            element->SetInt("EID", pick(8) == 0 ? 999999 : static_cast<int32_t>(message->GetOID()));
        }
        const uint32_t folder = folders[pick(4)];
        FileElementInFolder(element, GetMyFolderByID(folder), true);
        made.push_back(element->GetOID());
        // A quarter of what is filed in "Other" goes on to the Trash, which gives the Trash cases
        // something to find.
        if (folder == other && pick(4) == 0) {
            ASSERT_EQ(MoveElementToTrash(element->GetOID()), 1);
        }
    }
    // Messages with their follows and the personal elements live in two databases. The personal
    // one is closed before each run, so its elements have to be committed by then to be found
    // again.
    ASSERT_TRUE(system_->GetDatabase("Message")->Commit(0));
    HDatabase* personal = system_->GetDatabase("Personal");
    ASSERT_TRUE(personal->Commit(0));

    // Loaded, and changed but not committed, before each search.
    std::vector<uint32_t> changed;
    // IDs are kept instead of pointers, because the elements are loaded anew after each close. The
    // same ID can be drawn twice, and then the later change wins.
    for (int i = 0; i < 16; ++i) changed.push_back(made[pick(made.size())]);
    // Puts the personal database into the same state before each run: everything unloaded except
    // the chosen elements, with the same uncommitted changes. An ASSERT in here leaves the lambda,
    // not the test.
    const auto freshDatabase = [&] {
        system_->GetDatabase("Personal")->Close();
        ASSERT_NE(GetInboxFolder(), nullptr);
        for (size_t i = 0; i < changed.size(); ++i) {
            HTarget* element = GetMyFolderElementByID(changed[i]);
            ASSERT_NE(element, nullptr);
            // Four of the sixteen (3, 7, 11 and 15) stay as stored, so elements in memory without
            // a change are covered as well. Of the others, 0 becomes "changed needle" and read,
            // while 1 becomes "changed" and unread.
            if (i % 4 == 3) continue;  // loaded only
            element->SetString("Subject", i % 2 == 0 ? "changed needle" : "changed");
            element->SetInt("Read", static_cast<int32_t>(i % 3 == 0));
        }
    };

    struct Case {
        const char* text;
        std::vector<const char*> codes;
        std::map<std::string, int32_t> settings;
    };
    const auto id = [](uint32_t folder) { return static_cast<int32_t>(folder); };
    // No expected pages are listed, since each case is compared between the ways of reading. The
    // text "23" aims at the values stored as the number 1234, and the code "#3" stands for an
    // integer among the field codes.
    const std::vector<Case> cases = {
        {"needle", {"SB"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"Rows", 9}}},
        {"needle", {"SB"}, {{"MA", 1}, {"Rows", 6}, {"SearchNum", 0}}},
        {"NEEDLE hay", {"SB", "DT"}, {{"MA", 1}, {"MM", 1}, {"Rows", 5}}},
        {"needle", {"DT"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"Rows", 7}}},
        {"needle", {"DT"}, {{"MS", 1}, {"IFLW", 0}, {"Rows", 4}}},
        {"needle", {"DT"}, {{"MA", 1}, {"MS", 1}, {"NoContents", 1}, {"Rows", 5}}},
        {"needle", {"DT", "SB"}, {{"MS", 1}, {"MM", 1}, {"NoFollow", 1}, {"Rows", 6}}},
        {"needle", {"FR"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"Rows", 8}}},
        {"needle", {"TO"}, {{"MA", 1}, {"MS", 1}, {"Rows", 6}}},
        {"needle", {"CC", "BCC"}, {{"MA", 1}, {"MM", 1}, {"Rows", 5}}},
        {"needle", {"SB", "TO"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"Unread", 1}, {"Rows", 6}}},
        {"needle", {"DT"}, {{"MS", 1}, {"Unread", 1}, {"Rows", 6}}},
        {"23", {"SB", "FR"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"Rows", 10}}},
        {"\x82\xa2", {"SB", "DT"}, {{"MA", 1}, {"MM", 1}, {"Rows", 5}}},
        {"\xa0\x82", {"SB"}, {{"MA", 1}, {"MM", 1}}},
        {"\"need le\"", {"SB", "DT", "XX"}, {{"MA", 1}, {"MM", 1}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"ElementMode", 1}, {"Rows", 12}}},
        {"needle",
         {"SB", "DT"},
         {{"MA", 1}, {"MS", 1}, {"ElementMode", 1}, {"Reverse", 1}, {"Unread", 1}, {"Rows", 5}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"Reverse", 1}, {"Rows", 7}}},
        {"needle", {"SB"}, {{"MA", 1}, {"FID", id(work)}, {"Rows", 4}}},
        {"needle", {"SB"}, {{"MA", 1}, {"FID", id(work)}, {"SubFolder", 0}, {"Rows", 4}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"FID", id(trash)}, {"Rows", 3}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"WN", 0}, {"Rows", 6}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MS", 1}, {"MM", 1}, {"SearchNum", 100}, {"Rows", 6}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"SearchNum", 40}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"Head", 13}, {"HFID", id(inbox)}, {"Rows", 5}}},
        {"needle", {"SB"}, {{"MA", 1}, {"MM", 1}, {"Head", 4}, {"HFID", id(other)}, {"Rows", 3}}},
        {"hay", {"SB", "#3"}, {{"MA", 1}, {"MM", 1}, {"Rows", 8}}},
    };
    // Every page of the case from its first, by "Next"/"NFID": each hit
    // and every key the collection answers.
    const auto pages = [&](const Case& c) {
        std::string out;
        // A case may start in the middle of a folder with its own key. Later pages overwrite both
        // values, which is why they are set after the case's settings in the loop.
        int32_t head = c.settings.count("Head") ? c.settings.at("Head") : -1;
        int32_t hfid = c.settings.count("HFID") ? c.settings.at("HFID") : 0;
        for (int page = 0; page < 12; ++page) {
            search_->ResetForRequest();
            Set(c.settings);
            Set({{"Head", head}, {"HFID", hfid}});
            search_->SetValue("SearchText", HValue(c.text));
            HVector* items = AsVector(search_->GetObject("SearchItems"));
            for (const char* code : c.codes) {
                // "#3" is added as the integer 3 and not as a text.
                if (code[0] == '#') {
                    items->Add(HValue(std::atoi(code + 1)));
                } else {
                    items->Add(HValue(code));
                }
            }
            // "Size" must stay first: the check for empty results below looks for it at the very
            // start of the output.
            for (const char* name : {"Size", "Head", "HFID", "Prev", "PFID", "Next", "NFID"}) {
                out += std::string(name) + " " + std::to_string(Read(name)) + " ";
            }
            HIterator* walk = search_->GetIterator();
            while (walk->HasNext()) {
                HObject* hit = walk->GetNext();
                out += std::string("| ") + hit->GetValue("ElementType").GetText();
                for (const char* name : {"HitElement", "HitParent", "HitFollow"}) {
                    HObject* object = hit->GetObject(name);
                    // Object IDs are compared because the addresses differ once the database has
                    // been opened again; 0 stands for no object.
                    out += " " + std::to_string(object != nullptr ? object->GetOID() : 0);
                }
            }
            out += "\n";
            // Without "Rows" there is just one page. The limit of twelve pages keeps a faulty
            // chain of keys from looping without end.
            if (!c.settings.count("Rows") || Read("Next") == -1) break;
            head = Read("Next");
            hfid = Read("NFID");
        }
        // Clears the hits before the next run closes the personal database whose elements they
        // refer to.
        search_->ResetForRequest();
        return out;
    };
    int32_t hits = 0;
    for (const Case& c : cases) {
        // Three runs per case: stored records with the fields in one read, stored records field by
        // field, and every element loaded. The second run relies on this switch still being on,
        // and both switches are on again at the end of the round.
        SetMyFolderSearchStoredReads(true);
        freshDatabase();
        const std::string stored = pages(c);
        SetMyFolderSearchFieldsInOneRead(false);
        freshDatabase();
        const std::string fieldByField = pages(c);
        SetMyFolderSearchFieldsInOneRead(true);
        SetMyFolderSearchStoredReads(false);
        freshDatabase();
        const std::string loaded = pages(c);
        SetMyFolderSearchStoredReads(true);
        EXPECT_EQ(stored, loaded) << c.text;
        EXPECT_EQ(fieldByField, loaded) << c.text;
        // The output begins with "Size 0 " when the first page is empty. The blank matters, as
        // does the position: only a match at index 0 speaks for the first page.
        if (stored.find("Size 0 ") != 0) ++hits;
    }
    // Two empty answers are equal too, so the comparison would prove little if most of the 28
    // cases found nothing.
    EXPECT_GE(hits, 20) << "most cases find something";
}

TEST_F(MyFolderSearchTest, EveryRequestStartsAfresh) {
    Element("Memo", "secret plan", kBase);
    Set({{"MM", 1}, {"Rows", 5}, {"FID", static_cast<int32_t>(GetInboxFolder()->GetOID())}});
    Search("secret", {"SB"});
    ASSERT_EQ(Read("Size"), 1);
    // The system object closes at the end of the request.
    system_->Close();
    // No ResetForRequest is called in between, so the cleared state comes from Close itself. The
    // collection object stays usable, and the memo would be counted again if the text, the field
    // or the kind had survived.
    EXPECT_EQ(search_->GetCount(), 0) << "nothing searched: no text, no fields";
    EXPECT_TRUE(search_->GetSearchText().IsEmpty());
    EXPECT_TRUE(search_->GetSearchItems().GetNames().IsEmpty());
    EXPECT_EQ(Read("Head"), -1);
    EXPECT_TRUE(search_->GetValue("ElementMode").IsEmpty());
}

}  // namespace
