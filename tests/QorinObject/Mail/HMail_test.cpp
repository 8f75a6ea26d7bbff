// Received mails read through HMail: mails built by Python's email package
// (policy default) stored as "Personal/<user ID>/<mail ID>" data files, their
// text body, part walk, names and sizes compared with what Python reads;
// the computed names; where the raw text may come from; malformed mails;
// and the charset flags read back from the committed personal database with
// Python's sqlite3 and the stored-record reader.

#include "QorinObject/Mail/HMail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "MailTestSupport.h"
#include "TestComponents.h"
#include "VESKTools/HException.h"
#include "VESKTools/HVector.h"
#include "maillib/MimeEncode.h"
#include "odb/HCollection.h"
#include "server/HOutputBuffer.h"

namespace {

using mail_test::MailTest;
using mail_test::Text;
using oracle_hex::Unhex;

// Invoke arguments.
class Args : public HVector {
public:
    // The vector is taken by value and moved into the member, so the arguments live as long as
    // this object.
    explicit Args(std::vector<HValue> values) : m_values(std::move(values)) {}
    int32_t GetCount() override { return static_cast<int32_t>(m_values.size()); }
    // An index outside the list throws std::out_of_range, so a call that asks for too many
    // arguments fails visibly.
    const HValue& GetAt(int32_t index) override { return m_values.at(static_cast<size_t>(index)); }

private:
    std::vector<HValue> m_values;
};

// Encodes the bytes and folds the text into lines of 76 characters, each ended by CR LF, the last
// one too. 100 bytes give 136 characters and so one line of 76 and one of 60.
std::string Base64(const std::string& bytes) {
    MimeBuffer out;
    MimeBufferInit(&out);
    MimeEncodeBase64(&out, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<uint32_t>(bytes.size()));
    // The text is copied out before the buffer that holds it is freed.
    std::string text(reinterpret_cast<char*>(out.data), out.length);
    MimeBufferFree(&out);
    std::string folded;
    for (size_t i = 0; i < text.size(); i += 76) folded += text.substr(i, 76) + "\r\n";
    return folded;
}

// Without the environment variable the paths are taken from the working directory.
std::string SourceDir() {
    const char* source = std::getenv("QORIN_SOURCE_DIR");
    return source != nullptr ? source : ".";
}

// Read in binary mode so that CR LF stays as it is. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One entry of the part walk as Python reports it. The name is held as decoded bytes and is empty
// when the part has none.
struct Leaf {
    std::string type;
    std::string name;
    int32_t size;
};

// hasData keeps a mail without a text body apart from one whose body is empty. The leaves stand in
// the order of the walk, as the test compares them by index.
struct PythonMail {
    std::string raw;
    std::string data;
    bool hasData = false;
    std::vector<Leaf> leaves;
};

// The mails of make_mails.py and what Python reads in them.
std::map<std::string, PythonMail> PythonMails(const std::string& directory) {
    // The script gets the directory through a temporary file, which can be removed as soon as the
    // script's output has been collected.
    const std::string input = mail_test::WriteTemp(directory);
    const std::string out = test_components::CommandOutput(
        "python3 '" + SourceDir() + "/tests/QorinObject/Mail/make_mails.py' '" + input + "'");
    unlink(input.c_str());
    std::map<std::string, PythonMail> mails;
    std::istringstream lines(out);
    // Points into the map. It stays valid while further mails are added, since a std::map does not
    // move its entries.
    PythonMail* current = nullptr;
    // The output is read word by word. MAIL opens an entry and the DATA and LEAF words after it
    // belong to that entry; before the first MAIL they are ignored.
    for (std::string word; lines >> word;) {
        if (word == "MAIL") {
            std::string name;
            lines >> name;
            current = &mails[name];
            // The raw text is loaded now because the directory is deleted once all the mails are
            // built.
            current->raw = ReadFile(directory + "/" + name);
        } else if (word == "DATA" && current != nullptr) {
            std::string hex;
            lines >> hex;
            // A single "-" stands for no text body; anything else is the body in hexadecimal.
            current->hasData = hex != "-";
            if (current->hasData) current->data = Unhex(hex);
        } else if (word == "LEAF" && current != nullptr) {
            Leaf leaf;
            std::string name;
            lines >> leaf.type >> name >> leaf.size;
            // Names come in hexadecimal, so a blank or a double-byte character in a name cannot
            // upset the reading by words.
            leaf.name = name == "-" ? "" : Unhex(name);
            current->leaves.push_back(leaf);
        }
    }
    return mails;
}

// The mails are built once per process (the raw texts are kept in memory;
// their directory goes at once).
const std::map<std::string, PythonMail>& CachedPythonMails() {
    // The lambda runs on the first call only, and later calls return the same map.
    static const std::map<std::string, PythonMail> mails = [] {
        // mkdtemp writes the real name over the X characters, so this must be an array and not a
        // pointer to a literal.
        char directory[] = "/tmp/qorin_pymails_XXXXXX";
        // Without a directory the map is empty, which the tests notice through Ready().
        if (mkdtemp(directory) == nullptr) return std::map<std::string, PythonMail>();
        std::map<std::string, PythonMail> built = PythonMails(directory);
        std::error_code ec;
        // With an error code the removal does not throw, so a leftover directory cannot fail the
        // tests.
        std::filesystem::remove_all(directory, ec);
        return built;
    }();
    return mails;
}

// Each test gets its own copy of the cached mails, so looking names up with [], which may insert,
// never changes the shared map.
class PythonMailTest : public MailTest {
protected:
    void SetUp() override {
        MailTest::SetUp();
        // Where Python lacks the module the map stays empty and the script is not started.
        if (test_components::PythonHas("email")) m_mails = CachedPythonMails();
    }
    // Fewer than six mails mean that the script failed. The tests assert this first, since [] on a
    // missing name would quietly hand them an empty mail.
    bool Ready() { return m_mails.size() == 6; }

    // Hides the counter of the same name in the base fixture, which the tests of MailTest use to
    // number their mails.
    std::map<std::string, PythonMail> m_mails;
};

TEST_F(PythonMailTest, DataAndPartWalkAsPythonReadsThem) {
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    ASSERT_TRUE(Ready());
    for (auto& [name, expected] : m_mails) {
        SCOPED_TRACE(name);
        HMail* mail = StoreMail(expected.raw);
        ASSERT_NE(mail, nullptr);
        const HValue& data = mail->GetValue("Data");
        // The body is a string value exactly when Python found a text body.
        EXPECT_EQ(data.GetType() == HValue::TYPE_STRING, expected.hasData);
        if (expected.hasData) {
            EXPECT_EQ(Text(data), expected.data);
        }

        // The walk, the numbered parts and the collection view agree.
        auto* collection = static_cast<HCollection*>(mail->QueryType(HTYPE_COLLECTION));
        ASSERT_NE(collection, nullptr);
        HIterator* it = collection->GetIterator();
        size_t i = 0;
        while (it->HasNext()) {
            HObject* part = it->GetNext();
            // Checked before the index is used, as a walk that yields too much would read past the
            // expected leaves.
            ASSERT_LT(i, expected.leaves.size());
            const Leaf& leaf = expected.leaves[i];
            EXPECT_EQ(Text(part->GetValue("MIMEType")), leaf.type) << i;
            EXPECT_EQ(Text(part->GetValue("Name")), leaf.name) << i;
            EXPECT_EQ(part->GetValue("Size").GetInt(), leaf.size) << i;
            // The same object is expected and not just an equal one: the walk, the number and the
            // lookup must all lead to one part.
            EXPECT_EQ(mail->GetPart(static_cast<int32_t>(i)), part);
            EXPECT_EQ(collection->Lookup(static_cast<uint32_t>(i)), part);
            ++i;
        }
        // Catches a walk that ends too early, which the check inside the loop cannot see.
        EXPECT_EQ(i, expected.leaves.size());
        EXPECT_EQ(it->GetNext(), nullptr) << "nothing pending after the end";
        EXPECT_EQ(mail->GetPart(static_cast<int32_t>(i)), nullptr);
        // -1 becomes the largest 32-bit number, which must be treated as out of range.
        EXPECT_EQ(collection->Lookup(static_cast<uint32_t>(-1)), nullptr);
    }
}

TEST_F(PythonMailTest, TypesAndTheAttachmentWrittenToStandardOutput) {
    REQUIRE_COMPONENT(test_components::PythonHas("email"), "python3 with email");
    ASSERT_TRUE(Ready());
    HMail* mail = StoreMail(m_mails["nested"].raw);
    EXPECT_EQ(Text(mail->GetValue("Type")), "multipart");
    EXPECT_EQ(Text(mail->GetValue("MIMEType")), "multipart/mixed");
    EXPECT_EQ(mail->GetValue("FileAttached").GetInt(), 1);
    EXPECT_EQ(Text(mail->GetValue("FileName")), "notitle");

    // The expected attachment: 204800 bytes starting 3, 10, 17. As 7 and 256 have no common
    // factor, each run of 256 bytes holds all byte values, zeros and line ends included, so any
    // change made to the output would show.
    std::string big;
    for (int i = 0; i < 200 * 1024; ++i) big += static_cast<char>((i * 7 + 3) % 256);
    // A mixed mail is written by its first sub-part only (here the text of
    // the alternative); its attachments are written through their parts.
    const std::string uid = std::to_string(UserID(0));
    // "body text" has 9 characters and the line end adds 2.
    EXPECT_EQ(mail->GetPersonalContentSize(uid.c_str(), "text/plain"), 11) << "body text CR LF";
    EXPECT_EQ(mail->GetContentSize(kMailKindApplication), 0);
    HObject* attachment = mail->GetPart(2);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(Text(attachment->GetValue("Name")), "big_file_name.bin");

    // The page buffered so far goes out first, then the bytes unchanged.
    SetOutputBuffering(1, 0);
    WriteOutput("page;");
    // The capture starts after the page text was handed over, so "page;" can only appear in it if
    // writing the attachment sends the buffer out first.
    mail_test::OutputCapture capture;
    EXPECT_EQ(attachment->Invoke("Contents", nullptr).GetType(), HValue::TYPE_EMPTY);
    const std::string written = capture.Finish();
    // Buffering is switched off again so that the following captures get their output directly.
    SetOutputBuffering(0, 0);
    EXPECT_EQ(written.size(), big.size() + 5);
    // Compared inside EXPECT_TRUE, so that a failure does not print 200 KB of binary data.
    EXPECT_TRUE(written == "page;" + big) << "the decoded attachment byte for byte";

    // A single-part mail writes its own body; a type names the kind.
    HMail* single = StoreMail(
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        Base64(big));
    mail_test::OutputCapture whole;
    single->Invoke("Contents", nullptr);
    EXPECT_TRUE(whole.Finish() == big);
    mail_test::OutputCapture typed;
    // The mail is application/octet-stream but is asked for as application/pdf. Only the kind is
    // taken from the argument, so the body is still written.
    Args application({HValue("application/pdf")});
    single->Invoke("Contents", &application);
    EXPECT_TRUE(typed.Finish() == big) << "the first table name in the type text";
    EXPECT_EQ(single->GetContentSize(kMailKindApplication), static_cast<int32_t>(big.size()));

    HMail* alternative = StoreMail(m_mails["alternative"].raw);
    mail_test::OutputCapture html;
    // A type as argument picks the matching leaf of the alternative, here the HTML one. Without an
    // argument the mail's own kind is used, and as that is multipart no leaf matches.
    Args htmlType({HValue("text/html")});
    alternative->Invoke("Contents", &htmlType);
    EXPECT_EQ(html.Finish(), "<p>html</p>\r\n");
    mail_test::OutputCapture own;
    alternative->Invoke("Contents", nullptr);
    EXPECT_EQ(own.Finish(), "") << "no leaf of the mail's own kind";
}

TEST_F(PythonMailTest, Utf8MailKeepsItsCharsetFlagsAndReferences) {
    REQUIRE_COMPONENT(test_components::PythonHas("email,sqlite3"),
                      "python3 with email and sqlite3");
    ASSERT_TRUE(Ready());
    HMail* mail = StoreMail(m_mails["utf8"].raw);
    // These two bytes stand in the converted text for a character that cannot be converted. The
    // names ending in NCR give a numeric reference such as &#x1F600; in its place.
    const std::string geta = "\x81\xac";
    EXPECT_EQ(Text(mail->GetValue("Subject")), "\x8c\x8f\x96\xbc " + geta);
    EXPECT_EQ(Text(mail->GetValue("SubjectNCR")), Text(mail->GetValue("Subject")))
        << "not UTF-8 yet";
    // Preload sets the charset and the failure flag. The order matters: before it SubjectNCR
    // equals Subject, and after it the same name gives the reference.
    mail->Invoke("Preload", nullptr);
    EXPECT_EQ(Text(mail->GetValue("CharSet")), "UTF-8");
    EXPECT_EQ(mail->GetValue("ConvertFailure").GetInt(), 1);
    EXPECT_EQ(Text(mail->GetValue("SubjectNCR")), "\x8c\x8f\x96\xbc &#x1F600;");
    EXPECT_EQ(Text(mail->GetValue("Data")), m_mails["utf8"].data);
    const std::string ncr = Text(mail->GetValue("DataNCR"));
    EXPECT_NE(ncr.find("&#x1F600;"), std::string::npos) << ncr;
    // Reading DataNCR must not write its references back into the stored text.
    EXPECT_EQ(Text(mail->GetValue("Data")).find("&#x"), std::string::npos) << "Data is not touched";
    EXPECT_EQ(Text(mail->GetValue("FromNCR")), "Taro Yamada <taro@example.jp>");
    EXPECT_EQ(Text(mail->GetValue("toncr")), "hanako@example.jp") << "names in any case";

    // Preload looks at the parts' types, not their bodies: a failure in a
    // part's Content-Type is found, one in its body is not.
    HMail* part = StoreMail(m_mails["utf8part"].raw);
    part->Invoke("Preload", nullptr);
    // No failure leaves the flag absent; it is not stored as 0.
    EXPECT_EQ(part->GetValue("ConvertFailure").GetType(), HValue::TYPE_EMPTY);
    HMail* named = StoreMail(
        "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\nContent-Type: "
        "text/plain\r\n\r\n"
        "a\r\n--q\r\nContent-Type: text/plain; "
        "name=\"=?UTF-8?B?8J+YgA==?=\"\r\n\r\nb\r\n--q--\r\n");
    named->Invoke("Preload", nullptr);
    EXPECT_EQ(named->GetValue("ConvertFailure").GetInt(), 1);
    EXPECT_EQ(Text(named->GetValue("CharSet")), "UTF-8") << "the part met UTF-8 first";

    // The ID is taken while the mail is loaded and then finds its row in the committed database.
    const uint32_t oid = mail->GetOID();
    CommitRun();
    const std::string database = PersonalPath(0);
    const std::string blob = FileDirectory() + "/record.bin";
    // The stored record is copied out to a file first, because the record reader works on a file.
    test_components::CommandOutput(
        "python3 -c \"import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); "
        "open(sys.argv[3],'wb').write(d.execute('SELECT object_data FROM vesk_main WHERE oid=?',"
        "(int(sys.argv[2]),)).fetchone()[0])\" '" +
        database + "' " + std::to_string(oid) + " '" + blob + "'");
    // The output encoding is fixed, so the Japanese text prints the same under any locale.
    const std::string record =
        test_components::CommandOutput("PYTHONIOENCODING=utf-8 python3 '" + SourceDir() +
                                       "/tests/odb/record_reader.py' '" + blob + "'");
    EXPECT_NE(record.find("class Mail"), std::string::npos) << record;
    EXPECT_NE(record.find("property CharSet string UTF-8\n"), std::string::npos) << record;
    EXPECT_NE(record.find("property ConvertFailure int 1\n"), std::string::npos) << record;
    // Data was read above and so is part of the committed record, with the substitute character
    // and not the reference.
    EXPECT_NE(record.find("property Data string 本文 〓 です\r\n二行目\n"), std::string::npos)
        << record;
}

// ---- Mails written by hand ----------------------------------------------------

TEST_F(MailTest, ContentTypesAndTheirKinds) {
    // Type is one of a fixed set of lower-case names, found anywhere in the header text: a
    // parameter holding "text/html" is enough to make application/x a text/html mail. A type that
    // is not in the set gives "other". MIMEType keeps the spelling of the header and ends before
    // the parameters. Data is expected only in the cases whose Type is text/plain.
    const struct {
        const char* header;
        const char* type;
        const char* mimeType;
        const char* mainType;
        bool data;
    } cases[] = {
        {"", "text/plain", "text/plain", "text", true},
        {"Content-Type: TEXT/PLAIN\r\n", "text/plain", "TEXT/PLAIN", "TEXT", true},
        {"Content-Type: text\r\n", "text/plain", "text", "text", true},
        {"Content-Type: application/x; x=\"text/html\"\r\n", "text/html", "application/x",
         "application", false},
        {"Content-Type: image/PNG\r\n", "image/png", "image/PNG", "image", false},
        {"Content-Type: video/mp4\r\n", "other", "video/mp4", "video", false},
        {"Content-Type:  text/x-vcard ; charset=x\r\n", "text/x-vcard", "text/x-vcard", "text",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The header goes between From and the empty line, so the first case is a mail with no
        // Content-Type at all.
        HMail* mail = StoreMail(std::string("From: a@x.jp\r\n") + c.header + "\r\nhello\r\n");
        EXPECT_EQ(Text(mail->GetValue("Type")), c.type);
        EXPECT_EQ(Text(mail->GetValue("MIMEType")), c.mimeType);
        EXPECT_EQ(mail->GetValue("Data").GetType() == HValue::TYPE_STRING, c.data);
        if (c.data) {
            EXPECT_EQ(Text(mail->GetValue("Data")), "hello");
        }
        // None of these mails names a file, so all of them get the default name.
        EXPECT_EQ(Text(mail->GetValue("FileName")), "notitle");
    }
    HMail* plain = StoreMail("From: a@x.jp\r\n\r\nhello\r\n");
    EXPECT_EQ(Text(plain->GetValue("ContentType")), "text/plain");
    HMail* named = StoreMail(
        "Content-Type: application/pdf; name=\"=?UTF-8?B?5pel5pysIOiqni5wZGY=?=\"\r\n\r\nx");
    EXPECT_EQ(Text(named->GetValue("FileName")), "\x93\xfa\x96\x7b_\x8c\xea.pdf");
    // An enclosed mail without a name also gets an extension.
    HMail* rfc822 = StoreMail("Content-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\ny\r\n");
    EXPECT_EQ(Text(rfc822->GetValue("FileName")), "notitle.eml");
}

TEST_F(MailTest, ComputedNames) {
    HTarget* user = Login(0);
    HMail* mail = StoreMail("From: a@x.jp\r\n\r\nline one\nline two\n\nlast", false);
    // SizeKB from "Size": absent, 0, 1024, 1025.
    EXPECT_EQ(mail->GetValue("SizeKB").GetType(), HValue::TYPE_EMPTY);
    // SizeKB is rounded up and is at least 1: 0 bytes give 1, 1024 still give 1 and 1025 give 2.
    // Without a stored size there is no value.
    const std::pair<int32_t, int32_t> sizes[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 2}, {4096, 4}};
    for (const auto& [size, kb] : sizes) {
        mail->SetInt("Size", size);
        EXPECT_EQ(mail->GetValue("SizeKB").GetInt(), kb) << size;
    }
    EXPECT_EQ(mail->GetValue("Unread").GetInt(), 1);
    mail->SetInt("Read", 1);
    // A read mail has no Unread value at all, so a caller must not expect a 0.
    EXPECT_EQ(mail->GetValue("Unread").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(mail->GetValue("FileAttached").GetType(), HValue::TYPE_EMPTY);
    // FileAttached follows the stored "CT" text, whatever its case.
    mail->SetString("CT", "Multipart/Mixed; boundary=x");
    EXPECT_EQ(mail->GetValue("FileAttached").GetInt(), 1);

    // A prefix counts in any case but only with the blank after the colon. "RE: x" is left alone
    // for a reply, while "Re:z" gets another prefix. Each prefix is looked for only at the start,
    // so a reply to "FWD: y" still gets its "Re: ".
    const struct {
        const char* subject;
        const char* reply;
        const char* forward;
    } subjects[] = {
        {"x", "Re: x", "Fwd: x"},
        {"RE: x", "RE: x", "Fwd: RE: x"},
        {"Fwd:x", "Re: Fwd:x", "Fwd: Fwd:x"},
        {"FWD: y", "Re: FWD: y", "FWD: y"},
        {"Re:z", "Re: Re:z", "Fwd: Re:z"},
    };
    for (const auto& s : subjects) {
        mail->SetString("Subject", s.subject);
        EXPECT_EQ(Text(mail->GetValue("ReplySubject")), s.reply);
        EXPECT_EQ(Text(mail->GetValue("ForwardSubject")), s.forward);
    }

    // Every line gets "> ", the empty one too, and the last line needs no line end. Forwarding
    // takes the text unchanged.
    EXPECT_EQ(Text(mail->GetValue("ReplyContents")), "> line one\n> line two\n> \n> last");
    EXPECT_EQ(Text(mail->GetValue("ForwardContents")), "line one\nline two\n\nlast");
    EXPECT_EQ(Text(mail->GetValue("OrgName")), "");
    mail->SetString("Organization", "Brenla");
    EXPECT_EQ(Text(mail->GetValue("OrgName")), "Brenla");

    // The name comes from the text before the angle brackets or from the parentheses. With
    // neither, the address serves as the name.
    const struct {
        const char* from;
        const char* name;
        const char* address;
    } froms[] = {
        {"Taro <t@x.jp>", "Taro", "t@x.jp"},
        {"t@x.jp (Taro)", "Taro", "t@x.jp"},
        {"t@x.jp", "t@x.jp", "t@x.jp"},
        {"<t@x.jp>", "t@x.jp", "t@x.jp"},
    };
    for (const auto& f : froms) {
        mail->SetString("From", f.from);
        EXPECT_EQ(Text(mail->GetValue("FromName")), f.name) << f.from;
        EXPECT_EQ(Text(mail->GetValue("FromMail")), f.address) << f.from;
    }

    // ReplyTo: the stored value, else the raw Reply-To, else From.
    EXPECT_EQ(Text(mail->GetValue("ReplyTo")), "<t@x.jp>");
    HMail* withHeader = StoreMail("From: a@x.jp\r\nReply-To: =?UTF-8?B?5pel?= <r@x.jp>\r\n\r\nx");
    EXPECT_EQ(Text(withHeader->GetValue("ReplyTo")), "\x93\xfa <r@x.jp>");
    // Once a value is stored it wins over the header of the same mail.
    withHeader->SetString("ReplyTo", "stored@x.jp");
    EXPECT_EQ(Text(withHeader->GetValue("ReplyTo")), "stored@x.jp");

    // ReplyCc leaves out the login user's own address, entry by entry.
    ASSERT_EQ(Text(user->GetValue("Mail")), "taro@example.jp");
    // To and Cc are joined in this order. A comma inside quotes does not split an entry, an
    // address found in both lists is kept twice, and an empty list leaves no stray comma.
    const struct {
        const char* to;
        const char* cc;
        const char* expected;
    } lists[] = {
        {"A <a@x.jp>", "Taro <taro@example.jp>, \"B, b\" <b@x.jp>",
         "A <a@x.jp>, \"B, b\" <b@x.jp>"},
        {"a@x.jp", "a@x.jp, taro@example.jp", "a@x.jp, a@x.jp"},
        {"taro@example.jp", "", ""},
        {"", "c@x.jp", "c@x.jp"},
    };
    for (const auto& l : lists) {
        mail->SetString("To", l.to);
        mail->SetString("Cc", l.cc);
        EXPECT_EQ(Text(mail->GetValue("ReplyCc")), l.expected) << l.to << " | " << l.cc;
    }
    Logout();
    mail->SetString("To", "taro@example.jp");
    mail->SetString("Cc", "c@x.jp");
    EXPECT_EQ(Text(mail->GetValue("ReplyCc")), "taro@example.jp, c@x.jp") << "nobody logged in";

    // An ordinary name is the stored property.
    mail->SetString("Anything", "v");
    // Stored properties are found in any case, as the computed names are.
    EXPECT_EQ(Text(mail->GetValue("anything")), "v");
}

// A mail with neither a data file nor a "Source" object must still answer. Type is "unknown", the
// header names read as empty text, and Data and ReplyContents have no value. The part list, the
// walk and the sizes are empty or 0.
TEST_F(MailTest, MailWithoutSourceAnswersEmptyValues) {
    Login(0);
    auto* mail = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_NE(mail, nullptr);
    ASSERT_EQ(Personal()->SetObject("NoSource", mail), 1);
    EXPECT_EQ(mail->GetSource(), nullptr);
    EXPECT_EQ(Text(mail->GetValue("Type")), "unknown");
    EXPECT_EQ(Text(mail->GetValue("ContentType")), "");
    EXPECT_EQ(Text(mail->GetValue("MIMEType")), "");
    EXPECT_EQ(Text(mail->GetValue("FileName")), "");
    EXPECT_EQ(mail->GetValue("Data").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(mail->GetValue("ReplyContents").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(mail->GetParts()->GetCount(), 0);
    EXPECT_EQ(mail->GetContentSize(kMailKindTextPlain), 0);
    EXPECT_EQ(mail->Iterate()->HasNext(), 0);
    EXPECT_EQ(mail->GetPart(0), nullptr);
    // Both calls have to return without raising although there is nothing to write or examine.
    mail->Invoke("Contents", nullptr);
    mail->Invoke("Preload", nullptr);
    EXPECT_EQ(mail->GetValue("CharSet").GetType(), HValue::TYPE_EMPTY);
}

TEST_F(MailTest, PrefixAndKeyFromRequestsReachOnlyTheOwnPersonalData) {
    Login(0);
    const std::string own = std::to_string(UserID(0));
    const std::string other = std::to_string(UserID(1));
    const std::string raw = "Subject: s\r\n\r\nsecret\r\n";
    // Only the exact word "Personal" together with the user's own ID in plain decimal form is
    // accepted. "0" before the ID is refused although the number is the same, and so is a key that
    // goes on after a zero byte.
    const struct {
        std::string prefix;
        std::string key;
        bool readable;
    } cases[] = {
        {"Personal", own, true},
        {"personal", own, false},
        {"Personal", other, false},
        {"Personal", "", false},
        {"Personal", "0" + own, false},
        {"Personal", own + "/..", false},
        {"..", own, false},
        {"Personal/..", own, false},
        {"User", own, false},
        {"Personal", own + std::string("\0x", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + " | " + c.key);
        auto* mail = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
        ASSERT_EQ(Personal()->SetObject(("M" + std::to_string(++m_mails)).c_str(), mail), 1);
        const std::string oid = std::to_string(mail->GetOID());
        // The same text is placed at several spots that a refused location could lead to, so a
        // refusal comes from the rule and not from a missing file. "/.." after the own ID, for
        // example, would end up at the file directly below "Personal".
        WriteDataFile({"Personal", own, oid}, raw);
        WriteDataFile({"Personal", other, oid}, raw);
        WriteDataFile({"Personal", oid}, raw);
        WriteDataFile({"User", own, oid}, raw);
        HValue key;
        // Set with an explicit length, as the last key contains a zero byte and a plain C string
        // would end there and look like the valid ID.
        key.SetChars(c.key.data(), static_cast<int32_t>(c.key.size()));
        // Prefix and Key are set under their names as a request would do it. They choose the
        // location and are not stored.
        mail->SetValue("Prefix", HValue(c.prefix.c_str()));
        mail->SetValue("Key", key);
        EXPECT_EQ(mail->GetValue("Data").GetType() == HValue::TYPE_STRING, c.readable);
        EXPECT_EQ(mail->GetValue("Prefix").GetType(), HValue::TYPE_EMPTY) << "never a property";
    }
    // A request gives a number as an integer value.
    auto* numbered = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_EQ(Personal()->SetObject("Numbered", numbered), 1);
    WriteDataFile({"Personal", own, std::to_string(numbered->GetOID())}, raw);
    numbered->SetValue("Prefix", HValue("Personal"));
    // The number must be accepted just like its decimal text.
    numbered->SetValue("Key", HValue(static_cast<int32_t>(UserID(0))));
    EXPECT_EQ(Text(numbered->GetValue("Data")), "secret");

    // C++ callers that read another user's tree say so with the typed setter.
    auto* mail = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_EQ(Personal()->SetObject("Typed", mail), 1);
    WriteDataFile({"Personal", other, std::to_string(mail->GetOID())}, raw);
    // The key is another user's ID, which the same names set through SetValue would not reach.
    mail->SetSourceLocation("Personal", other.c_str());
    EXPECT_EQ(Text(mail->GetValue("Data")), "secret");
    // Nobody logged in: a location from a request reaches nothing.
    Logout();
    auto* anonymous = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_EQ(Personal()->SetObject("Anonymous", anonymous), 1);
    // The file exists, so only the missing login can make the source null.
    WriteDataFile({"Personal", own, std::to_string(anonymous->GetOID())}, raw);
    anonymous->SetValue("Prefix", HValue("Personal"));
    anonymous->SetValue("Key", HValue(own.c_str()));
    EXPECT_EQ(anonymous->GetSource(), nullptr);
}

// A mail nested `levels` multipart levels deep around one text/plain part.
std::string Nested(int levels, const char* subtype = "mixed") {
    // Built from the inside out: the text part comes first and each round wraps one container
    // round it. The outermost boundary is b0. Each level has its own boundary, so an inner end
    // mark cannot close an outer container.
    std::string body = "Content-Type: text/plain\r\n\r\ndeep text\r\n";
    for (int i = levels - 1; i >= 0; --i) {
        const std::string b = "b" + std::to_string(i);
        body = "Content-Type: multipart/" + std::string(subtype) + "; boundary=\"" + b +
               "\"\r\n\r\n--" + b + "\r\n" + body + "\r\n--" + b + "--\r\n";
    }
    return body;
}

TEST_F(MailTest, MalformedAndDeepMailsAreReadWithoutFault) {
    // Data tells whether a text body is found and leaves how many parts the walk yields. The two
    // can differ: with mixed inside mixed the text is walked to but is not taken as the mail's
    // body. An unclosed part runs to the end of the mail and still counts.
    const struct {
        const char* what;
        std::string raw;
        bool data;
        int32_t leaves;
    } cases[] = {
        {"headers without an empty line", "From: a@x.jp\r\nSubject: s", true, 0},
        {"unclosed boundary",
         "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\nContent-Type: "
         "text/plain\r\n\r\nopen",
         true, 1},
        {"boundary never met",
         "Content-Type: multipart/alternative; boundary=q\r\n\r\nno parts\r\n", false, 0},
        {"multipart without boundary", "Content-Type: multipart/mixed\r\n\r\nx\r\n", false, 0},
        {"mixed in mixed: only an alternative is looked into", Nested(2), false, 1},
        {"ten alternatives", Nested(10, "alternative"), true, 1},
        {"eleven alternatives: the decode stops", Nested(11, "alternative"), false, 1},
        {"twelve levels", Nested(12), false, 1},
        {"twelve alternatives", Nested(12, "alternative"), false, 1},
        {"forty levels", Nested(40), false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HMail* mail = StoreMail(c.raw);
        EXPECT_EQ(mail->GetValue("Data").GetType() == HValue::TYPE_STRING, c.data);
        int32_t leaves = 0;
        // GetNext in the loop header moves the walk on; its part is not needed, only the count.
        for (HIterator* it = mail->Iterate(); it->HasNext(); it->GetNext()) ++leaves;
        EXPECT_EQ(leaves, c.leaves);
        // The index one past the last leaf has no part, so numbering and walk end at the same
        // place.
        EXPECT_EQ(mail->GetPart(c.leaves) == nullptr, true);
        // These two calls have no expected result here; they must only come back for each of the
        // malformed mails.
        mail->GetContentSize(kMailKindTextPlain);
        mail->Invoke("Preload", nullptr);
    }
    // The walk enters ten levels below the top-level list at most: deeper,
    // the container itself is yielded.
    HMail* deep = StoreMail(Nested(12));
    HIterator* it = deep->Iterate();
    ASSERT_TRUE(it->HasNext());
    HObject* first = it->GetNext();
    EXPECT_EQ(Text(first->GetValue("MIMEType")), "multipart/mixed");
    EXPECT_EQ(Text(first->GetValue("ContentType")), "multipart/mixed; boundary=\"b10\"")
        << "ten levels below the top-level list";
    EXPECT_EQ(deep->GetPart(0), first) << "numbered as the walk yields";
    EXPECT_FALSE(it->HasNext());
    // Here the innermost container is b9, so the walk still gets to the text itself.
    HMail* shallow = StoreMail(Nested(10, "alternative"));
    it = shallow->Iterate();
    ASSERT_TRUE(it->HasNext());
    EXPECT_EQ(Text(it->GetNext()->GetValue("MIMEType")), "text/plain");
    // "deep text" and its line end make 11 bytes.
    EXPECT_EQ(shallow->GetContentSize(kMailKindTextPlain), 11);
    EXPECT_EQ(StoreMail(Nested(11, "alternative"))->GetContentSize(kMailKindTextPlain), 0)
        << "measured no deeper than decoded";

    // An empty file is no source.
    Login(0);
    auto* empty = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_EQ(Personal()->SetObject("Empty", empty), 1);
    // The file exists but has no content, which must give the same answers as no file.
    WriteDataFile({"Personal", std::to_string(UserID(0)), std::to_string(empty->GetOID())}, "");
    empty->SetSourceLocation("Personal", std::to_string(UserID(0)).c_str());
    EXPECT_EQ(empty->GetSource(), nullptr);
    EXPECT_EQ(Text(empty->GetValue("Type")), "unknown");
}

TEST_F(MailTest, PartListIteratorRaisesPastTheEnd) {
    // GetParts lists only the direct children, so the inner container is the single entry and its
    // text part is not counted.
    HMail* mail = StoreMail(Nested(2));
    HMailParts* parts = mail->GetParts();
    ASSERT_EQ(parts->GetCount(), 1);
    HIterator* it = parts->GetIterator();
    ASSERT_TRUE(it->HasNext());
    it->GetNext();
    EXPECT_FALSE(it->HasNext());
    // This iterator raises past its end, whereas the walk over the whole mail returns null there.
    // Callers have to ask HasNext first.
    EXPECT_THROW(it->GetNext(), HInvalidArgumentException);
}

}  // namespace
