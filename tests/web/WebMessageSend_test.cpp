// Sending a private message through a real request: a multipart POST with
// two uploads served by the loopback web server, read back from the
// committed files (the databases in this process, the attachments by
// Python's hashlib, the row counts by a second SQLite connection).

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HValue.h"
#include "VESKTools/HVector.h"
#include "odb/HCollection.h"
#include "odb/HMap.h"
#include "odb/HRecord.h"
#include "odb/HSQLiteDatabase.h"
#include "odb/HTarget.h"
#include "web/WebTestSupport.h"

namespace {

using web_test::MakeStore;
using web_test::Quote;

// A null object gives null, so the result of a lookup can be passed straight in. The cast trusts
// the type constant: HTYPE_COLLECTION has to stay paired with HCollection, and the two helpers
// below pair theirs in the same way.
HCollection* Collection(HObject* o) {
    return o != nullptr ? static_cast<HCollection*>(o->QueryType(HTYPE_COLLECTION)) : nullptr;
}
HVector* Vector(HObject* o) {
    return o != nullptr ? static_cast<HVector*>(o->QueryType(HTYPE_VECTOR)) : nullptr;
}
HTarget* Target(HObject* o) {
    return o != nullptr ? static_cast<HTarget*>(o->QueryType(HTYPE_TARGET)) : nullptr;
}
// Copies the integers in stored order and keeps repeats, so a comparison checks both. A null list
// gives an empty result, which makes a missing list fail as a mismatch.
std::vector<int32_t> Values(HObject* list) {
    std::vector<int32_t> out;
    HVector* v = Vector(list);
    for (int32_t i = 0; v != nullptr && i < v->GetCount(); ++i) out.push_back(v->GetAt(i).GetInt());
    return out;
}

// The exit status is dropped and stderr is merged into the text, so a command's error message ends
// up in the string the caller compares or parses.
std::string Output(const std::string& command) {
    std::string out;
    web_test::Run(command + " 2>&1", &out);
    return out;
}

// The path travels as sys.argv[1], quoted for the shell, and never becomes part of the Python
// source. atoi stops at the newline that print adds.
int CountRows(const std::string& path) {
    return std::atoi(Output("python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1])"
                            ".execute('SELECT count(*) FROM vesk_main').fetchone()[0])\" " +
                            Quote(path))
                         .c_str());
}

TEST(WebMessageSend, TwoUploadsToARecipientListWithARepeat) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    web_test::WebInstallation site("mixed");  // users 3 to 9
    ASSERT_TRUE(site.Ready()) << site.Error();
    const std::string data = site.Root() + "/vesk5/data";
    MakeStore(data + "/message.odbx", "Message");
    MakeStore(data + "/cabinet.odbx", "Cabinet");
    // The page prints a fixed marker, so a body starting with "sent" shows that the request got as
    // far as running the page.
    site.WritePage("Sent", "sent\n");
    const std::string one = site.Root() + "/one.txt";
    const std::string two = site.Root() + "/two.bin";
    // Both streams are temporaries: they are flushed and closed at the end of their statement,
    // before curl opens the files.
    std::ofstream(one, std::ios::binary) << "first upload\r\n";
    // The explicit length keeps the leading NUL, which would otherwise end the literal at once:
    // three bytes, a space and six letters make 10. The file thus checks that binary data survives
    // the multipart parsing.
    std::ofstream(two, std::ios::binary) << std::string("\0\x01\xff second", 10);
    // "All" and user 7 in the form must not widen the files' rights.
    const std::string send = std::string("CURL\t?page=Sent&ShowPost=1&TestSendMessage=1&TestLogin=3") +
                             "&To=5&To=9&To=5\t-F\tSubject=Lunch\t-F\tAll=100\t-F\t7=100" +
                             "\t-F\tUpload1=@" + one + "\t-F\tUpload2=@" + two;
    std::vector<web_test::Answer> answers = site.Fetch({send});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].status, 200);
    ASSERT_EQ(answers[0].body.substr(0, 5), "sent\n") << answers[0].body;

    // Filled from the message store and used by the later blocks, after that database is closed.
    std::vector<int32_t> files;
    uint32_t messageID = 0;
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open((data + "/message.odbx").c_str(), HDatabase::kReadOnly));
        HObject* set = db.GetRootChild("Message")->GetObject("PrivateMessages");
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(Collection(set)->GetCount(), 1);
        HIterator* walk = Collection(set)->GetIterator();
        ASSERT_TRUE(walk != nullptr && walk->HasNext());
        HObject* message = walk->GetNext();
        messageID = message->GetOID();
        // The recipient list keeps the order of the To parameters and the repeated 5.
        EXPECT_EQ(Values(message->GetObject("UIDs")), (std::vector<int32_t>{5, 9, 5}));
        EXPECT_STREQ(message->GetValue("Subject").GetText(), "Lunch");
        HMap* users = static_cast<HMap*>(
            db.GetRootChild("Message")->GetObject("Users")->QueryType(HTYPE_MAP));
        // GetOID is held unsigned while Values returns signed integers, so the ID is converted
        // once for both comparisons.
        const int32_t id = static_cast<int32_t>(messageID);
        // User 5 is named twice in the request and so holds the message ID twice; user 9 holds it
        // once.
        EXPECT_EQ(Values(users->Lookup(HValue(5))->GetObject("RIDs")), (std::vector<int32_t>{id, id}));
        EXPECT_EQ(Values(users->Lookup(HValue(9))->GetObject("RIDs")), std::vector<int32_t>{id});
        files = Values(message->GetObject("FileIDs"));
        db.Close();
    }
    // Must stop the test here: the loop below would pass without checking anything on an empty
    // list, and files[0] and files[1] are indexed later.
    ASSERT_EQ(files.size(), 2u);
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open((data + "/cabinet.odbx").c_str(), HDatabase::kReadOnly));
        for (int32_t id : files) {
            // The IDs listed in the message are object IDs in the cabinet database, so each loads
            // directly.
            HTarget* file = Target(db.Load(static_cast<uint32_t>(id)));
            ASSERT_NE(file, nullptr);
            HTarget* folder = Target(file->GetRelationOfKind("Folder", 1));
            ASSERT_NE(folder, nullptr);
            EXPECT_STREQ(folder->GetValue("Name").GetText(), "Message");
            HRecord* access = static_cast<HRecord*>(file->GetObject("Access")->QueryType(HTYPE_RECORD));
            // Three entries for To=5, 9, 5: the sender 3 with 100, and 5 and 9 with 10 each.
            // Unlike in the recipient list, the repeat adds no entry.
            EXPECT_EQ(access->GetItemCount(), 3);
            EXPECT_EQ(access->GetItem(3).GetInt(), 100);
            EXPECT_EQ(access->GetItem(5).GetInt(), 10);
            EXPECT_EQ(access->GetItem(9).GetInt(), 10);
            EXPECT_TRUE(access->GetItem(7).IsEmpty());
            // The same object is read by name here, because "All" is not a numbered user entry.
            EXPECT_TRUE(Target(access)->GetValue("All").IsEmpty());
        }
        db.Close();
    }
    // Prints the digests on one line in argument order, so a single string comparison checks both
    // the contents and which upload got which ID. The trailing space separates the first path.
    const std::string digest =
        "python3 -c \"import hashlib,sys; print(*[hashlib.sha256(open(p,'rb').read()).hexdigest() "
        "for p in sys.argv[1:]])\" ";
    // An attachment lies in this directory under its decimal object ID, without an extension.
    const std::string cabinet = site.Root() + "/vesk5/file/Cabinet/";
    EXPECT_EQ(Output(digest + Quote(cabinet + std::to_string(files[0])) + " " +
                     Quote(cabinet + std::to_string(files[1]))),
              Output(digest + Quote(one) + " " + Quote(two)));
    {
        HSQLiteDatabase db;
        // The personal database is named after the user ID, here the sender from TestLogin=3.
        ASSERT_TRUE(db.Open((data + "/personal/3.odbx").c_str(), HDatabase::kReadOnly));
        HObject* personal = db.GetRootChild("Personal");
        ASSERT_NE(personal, nullptr);
        HObject* elements = personal->GetObject("Cabinet")->GetObject("Elements");
        ASSERT_NE(elements, nullptr);
        // Set before the iterator is requested. The database is open read-only, and the flag is
        // needed only for this walk.
        elements->SetValue("CanIterate", HValue(1));
        HIterator* walk = static_cast<HMap*>(elements->QueryType(HTYPE_MAP))->GetIterator();
        int found = 0;
        while (walk != nullptr && walk->HasNext()) {
            HObject* element = walk->GetNext();
            // Elements for other objects are skipped; the sender must have exactly one for this
            // message, however many recipients it has.
            if (element->GetValue("EID").GetDWord() != messageID) continue;
            ++found;
            EXPECT_EQ(element->GetValue("Sent").GetInt(), 1);
            EXPECT_EQ(element->GetValue("FileCount").GetInt(), 2);
        }
        EXPECT_EQ(found, 1);
        db.Close();
    }

    // Nobody to send to: refused, and nothing new is stored.
    const int before = CountRows(data + "/message.odbx");
    // User 77 lies outside the installation's users 3 to 9, so the list holds no valid recipient
    // although an upload is attached.
    answers = site.Fetch({"CURL\t?page=Sent&ShowPost=1&TestSendMessage=1&TestLogin=3&To=77"
                          "\t-F\tSubject=Nobody\t-F\tUpload1=@" + one});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    EXPECT_EQ(answers[0].body.find("sent\n"), std::string::npos);
    // The count covers the whole main table, so a leftover object of any kind would show.
    EXPECT_EQ(CountRows(data + "/message.odbx"), before);
}

// A post whose subject is markup, listed by a page of the template engine
// and looked at in headless chromium: the subject is text, no element.
TEST(WebMessageSend, PostedMarkupIsShownAsText) {
    REQUIRE_COMPONENT(web_test::HarnessAvailable() && web_test::Run("curl --version >/dev/null"),
                      "nginx, fcgiwrap, python3 and curl");
    REQUIRE_COMPONENT(std::system("command -v chromium >/dev/null 2>&1") == 0, "chromium");
    web_test::WebInstallation site("mixed");
    ASSERT_TRUE(site.Ready()) << site.Error();
    MakeStore(site.Root() + "/vesk5/data/forum.odbx", "Forum");
    site.WritePage("Posted", "posted\n");
    site.WritePage("Box",
                   "<ul>\n'for each $p in $System.Forum.PublicMessages\n"
                   "<li class=\"post\">[$p.Subject]</li>\n'next\n</ul>\n");
    const std::string markup = "<img src=x onerror=alert(1)>";
    // With -F, curl would take a value starting with "<" as the name of a file to read;
    // --form-string sends it literally.
    std::vector<web_test::Answer> answers = site.Fetch(
        {"CURL\t?page=Posted&ShowPost=1&TestPost=1&TestLogin=3\t--form-string\tSubject=" +
         markup});
    ASSERT_EQ(answers.size(), 1u) << site.Error();
    ASSERT_EQ(answers[0].body.substr(0, 7), "posted\n") << answers[0].body;
    std::string dom;
    ASSERT_TRUE(web_test::Run("python3 " + Quote(web_test::SourceDir() + "/tests/web/chromium_dom.py") +
                                  " --cgi " + Quote(site.Root() + "/qorin.cgi") +
                                  " --env TZ=Asia/Tokyo --env ASAN_OPTIONS=detect_leaks=0 " +
                                  Quote("?page=Box") + " 2>&1",
                              &dom))
        << dom;
    // The DOM dump writes a text node's angle brackets as entities, so this form proves the
    // subject is text. The square brackets come from the page itself.
    EXPECT_NE(dom.find("<li class=\"post\">[&lt;img src=x onerror=alert(1)&gt;]</li>"),
              std::string::npos)
        << dom;
    // A subject parsed as markup would appear in the dump as a real img tag.
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
}

}  // namespace
