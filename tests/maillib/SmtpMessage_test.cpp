// The outgoing-mail record: setters and their refusals, the address list
// splitter, and the exact message text (captured from a send to a loopback
// server), which Python's email package must parse back to the sources.
#include "maillib/SmtpMessage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "PythonOracle.h"
#include "SmtpTestServer.h"
#include "VESKTools/HPtrList.h"
#include "VESKTools/HString.h"
#include "maillib/MimeEncode.h"

namespace {

using loopback::Peer;
using loopback::Server;

// Owns one record for the length of a scope. The destructor frees it also when a failed ASSERT
// leaves the test early. Copying is deleted because two owners would each free the same pointers
// held by the record.
struct Message {
    SmtpMessage m;
    Message() { SmtpMessageInit(&m); }
    ~Message() { SmtpMessageFree(&m); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
};

// Built from pointer and length, so bytes after an embedded NUL are kept; the extra headers, which
// are separated by NULs, depend on that. A null buffer, null data and zero length all come out as
// an empty string, so a test that must tell them apart has to compare the pointer itself.
std::string Text(const MimeBuffer* b) {
    return b != nullptr && b->data != nullptr ? std::string(reinterpret_cast<const char*>(b->data), b->length)
                                              : std::string();
}

std::string AddrSpec(const SmtpAddress* a) { return Text(&a->text).substr(a->addrStart, a->addrEnd - a->addrStart); }

// Sends the record to a scripted server and returns the captured text (which
// must equal what the server received). From and To are filled when unset.
std::string Compose(SmtpMessage* m) {
    // The defaults are written into the caller's record and stay there, so a second Compose of the
    // same record finds From and To set and adds no second recipient.
    if (m->from == nullptr) {
        EXPECT_EQ(1, SmtpMessageSetFrom(m, "alice@example.com"));
    }
    if (m->toCount == 0) {
        EXPECT_EQ(1, SmtpMessageAddTo(m, "bob@example.com"));
    }
    // The handler holds the script by reference, so the script is declared before the server and
    // is destroyed after it.
    smtptest::Script script;
    Server server([&](Peer& peer) { script.Serve(peer); });
    EXPECT_EQ(1, SmtpSetServer(m, "127.0.0.1", server.port(), 0));
    MimeBuffer capture;
    MimeBufferInit(&capture);
    // The checks here are EXPECT and not ASSERT, because ASSERT can only be used in a function
    // returning void. After a failed send the function still joins the server and returns whatever
    // was captured.
    EXPECT_EQ(1, SmtpMessageSend(m, &capture)) << m->error;
    // The script's data is filled in by the server's handler, so it is compared only after the
    // join.
    server.Join();
    // The text is copied out before the capture buffer is freed.
    const std::string text = Text(&capture);
    MimeBufferFree(&capture);
    // The captured text is the wire form: leading dots are still doubled in it, and the single "."
    // line that ends SMTP data is not part of it.
    EXPECT_EQ(script.data, text);
    return text;
}

// Everything after the first empty line, so for a multipart message this includes the boundaries
// and all the parts. The text must contain an empty line; the result means nothing otherwise.
std::string BodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

// Returns the first physical line of a header, with its name and without the CR LF; continuation
// lines of a folded header are not included. Searching for the name together with the preceding CR
// LF keeps it from matching in the middle of a line.
std::string HeaderLine(const std::string& text, const std::string& name) {
    const size_t at = text.find("\r\n" + name);
    // The first line of the text has no CR LF before it, so it is tested separately. rfind with
    // position 0 can match only at the very start, which makes it a starts-with test; a name found
    // nowhere gives an empty string.
    if (at == std::string::npos) return text.rfind(name, 0) == 0 ? text.substr(0, text.find("\r\n")) : "";
    return text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
}

// An empty text is rejected, so a missing field does not pass as made up of allowed characters.
bool AllOf(const std::string& text, const char* set) {
    return !text.empty() && text.find_first_not_of(set) == std::string::npos;
}

// "Date: Www, dd Mmm yyyy hh:mm:ss " with English names (the offset is
// checked by the caller).
bool DateShapeOk(const std::string& line) {
    // Each name takes four columns including its blank, so a true name is found at a multiple of
    // 4: "Mon" at 4, "Tue" at 8. A match across two names, such as "n M", lands at 2 and fails. A
    // name not found gives npos, whose remainder by 4 is 3, and fails too.
    static const std::string days = "Sun Mon Tue Wed Thu Fri Sat";
    static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // The length is fixed: 6 for "Date: ", 26 for the date and time with the trailing blank, and 5
    // for an offset such as "+0900", together 37. Checking it first keeps all the fixed positions
    // below inside the string.
    if (line.size() != 37 || line.compare(0, 6, "Date: ") != 0) return false;
    const char* digits = "0123456789";
    return days.find(line.substr(6, 3)) % 4 == 0 && line.substr(9, 2) == ", " && AllOf(line.substr(11, 2), digits) &&
           line[13] == ' ' && months.find(line.substr(14, 3)) % 4 == 0 && line[17] == ' ' &&
           AllOf(line.substr(18, 4), digits) && line[22] == ' ' && AllOf(line.substr(23, 2), digits) &&
           line[25] == ':' && AllOf(line.substr(26, 2), digits) && line[28] == ':' &&
           AllOf(line.substr(29, 2), digits) && line[31] == ' ';
}

// The multipart boundary of a composed message, checked for its form.
std::string BoundaryOf(const std::string& text) {
    // The searched text is 10 characters long and the boundary 36: 12 dashes and 24 capitals or
    // digits. The closing quote and CR LF are therefore expected at 10 + 36 = 46 from the match.
    // Any other form gives an empty string, which callers test before using the boundary.
    const size_t at = text.find("boundary=\"");
    if (at == std::string::npos) return "";
    const std::string boundary = text.substr(at + 10, 36);
    if (boundary.compare(0, 12, "------------") != 0 || !AllOf(boundary.substr(12), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ||
        text.compare(at + 46, 3, "\"\r\n") != 0) {
        return "";
    }
    return boundary;
}

// "日本語のテキスト" and "添付ファイル" in Shift_JIS.
const std::string kSjisText = "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67";
// Some second bytes here are ASCII codes, such as 0x40, which is '@', and 0x74, which is 't'. Code
// that scans such text byte by byte instead of by character would take them for separate
// characters.
const std::string kSjisName = "\x93\x59\x95\x74\x83\x74\x83\x40\x83\x43\x83\x8b.txt";

// The charset fields hold small codes. The setter test below shows the same codes by name: local 3
// is what "PCK" selects, and mail 1 is ISO-2022-JP, so by default a Shift_JIS source is sent as
// ISO-2022-JP.
TEST(SmtpMessageTest, InitDefaults) {
    Message msg;
    EXPECT_EQ(72, msg.m.base64LineWidth);
    EXPECT_EQ(3, msg.m.localCharset);
    EXPECT_EQ(1, msg.m.mailCharset);
    ASSERT_NE(nullptr, msg.m.localHostName);
    EXPECT_STREQ("", msg.m.localHostName);
    EXPECT_EQ(9 * 3600, msg.m.utcOffset);  // the tests run with TZ=Asia/Tokyo
    EXPECT_EQ(0, msg.m.error);
    EXPECT_EQ(nullptr, msg.m.body);
    EXPECT_EQ(nullptr, msg.m.connection);
    SmtpMessageFree(&msg.m);  // a second Free (by the destructor) is harmless
}

TEST(SmtpMessageTest, CharsetTimezoneAndPrioritySetters) {
    Message msg;
    EXPECT_EQ(1, SmtpMessageSetCharset(&msg.m, "US-ASCII"));
    EXPECT_EQ(0, msg.m.mailCharset);
    // The charset name is recognised inside a longer text, so the extra characters before and
    // after it do no harm.
    EXPECT_EQ(1, SmtpMessageSetCharset(&msg.m, "x-iso-2022-JP-y"));
    EXPECT_EQ(1, msg.m.mailCharset);
    // A refused name reports the error and leaves the earlier choice in force: the field still
    // holds 1 from the call before.
    EXPECT_EQ(0, SmtpMessageSetCharset(&msg.m, "utf-8"));
    EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
    EXPECT_EQ(1, msg.m.mailCharset);
    // Going to 2 first makes the next call visible, since 3 is also the default.
    EXPECT_EQ(1, SmtpMessageSetLocalCharset(&msg.m, "EUC-JP"));
    EXPECT_EQ(2, msg.m.localCharset);
    EXPECT_EQ(1, SmtpMessageSetLocalCharset(&msg.m, "PCK"));
    EXPECT_EQ(3, msg.m.localCharset);
    EXPECT_EQ(0, SmtpMessageSetLocalCharset(&msg.m, "latin1"));
    EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);

    // Offsets are given as signed hhmm numbers and stored as seconds. 900 is 9 * 3600 = 32400, and
    // -330 is -(3 * 3600 + 30 * 60) = -12600. At the upper end 1260 is still taken, as 12 * 3600 +
    // 60 * 60 = 46800, while 1261 and 1300 are refused.
    struct Zone {
        int32_t offset;
        int ok;
        int32_t seconds;
    };
    for (const Zone& z : {Zone{900, 1, 32400}, Zone{-330, 1, -12600}, Zone{-30, 1, -1800}, Zone{0, 1, 0},
                          Zone{1200, 1, 43200}, Zone{-1200, 1, -43200}, Zone{1300, 0, 0}, Zone{-1300, 0, 0},
                          Zone{1261, 0, 0}, Zone{1260, 1, 46800}}) {
        SCOPED_TRACE(z.offset);
        // No offset in the table converts to 7 seconds, so finding 7 afterwards proves that a
        // refused call did not touch the field. A call that wrongly stored 0 would be noticed.
        msg.m.utcOffset = 7;
        EXPECT_EQ(z.ok, SmtpMessageSetTimezone(&msg.m, z.offset));
        // A successful call has to reset the error as well: the first zone follows the refused
        // "latin1" and the last follows two refused offsets, yet both expect 0.
        EXPECT_EQ(z.ok ? 0 : kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(z.ok ? z.seconds : 7, msg.m.utcOffset);
    }
    // 0 is the value the field holds while no priority is set, so it cannot be chosen. 6 lies
    // directly above 5, which is accepted further down.
    for (uint32_t p : {0u, 6u, 100u}) {
        EXPECT_EQ(0, SmtpMessageSetPriority(&msg.m, p));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(0, msg.m.priority);
    }
    EXPECT_EQ(1, SmtpMessageSetPriority(&msg.m, 5));
    EXPECT_EQ(5, msg.m.priority);
}

TEST(SmtpMessageTest, AddressSetters) {
    Message msg;
    // Leading blanks and tabs are removed before the text is stored, so the address offsets count
    // from the 'A' of Alice.
    EXPECT_EQ(1, SmtpMessageSetFrom(&msg.m, " \t Alice <alice@example.com>"));
    EXPECT_EQ("Alice <alice@example.com>", Text(&msg.m.from->text));
    EXPECT_EQ("alice@example.com", AddrSpec(msg.m.from));
    EXPECT_EQ(1, SmtpMessageSetFrom(&msg.m, "other@example.com"));
    EXPECT_EQ("other@example.com", AddrSpec(msg.m.from));
    // An empty text returns 0 but still removes the stored address. This differs from a text with
    // a line break, which is refused with the old address left in place.
    EXPECT_EQ(0, SmtpMessageSetFrom(&msg.m, ""));
    EXPECT_EQ(nullptr, msg.m.from);  // replaced: the old entry is gone
    // The other common form has the name in parentheses after the address. The address then ends
    // before the blank, and the comment does not become part of it.
    EXPECT_EQ(1, SmtpMessageSetSender(&msg.m, "sec@example.com (Secretary)"));
    EXPECT_EQ("sec@example.com", AddrSpec(msg.m.sender));

    // Four entries are separated here. The ',' inside the quoted name does not split, and "<bad"
    // is dropped because its bracket is not closed, which leaves a, john and c at indexes 0 to 2.
    // One usable entry is enough for a result of 1, and the dropped entry leaves no error behind.
    EXPECT_EQ(1, SmtpMessageAddTo(&msg.m, "a@example.com, \"Doe, John\" <john@example.com>,<bad, c@example.com"));
    ASSERT_EQ(3u, msg.m.toCount);
    EXPECT_EQ("\"Doe, John\" <john@example.com>", Text(&msg.m.to[1]->text));
    EXPECT_EQ("john@example.com", AddrSpec(msg.m.to[1]));
    EXPECT_EQ("c@example.com", AddrSpec(msg.m.to[2]));
    EXPECT_EQ(0, msg.m.error);
    // A display text without an address adds no recipient, blank or not:
    // RCPT TO:<"q"> is never sent.
    {
        Message other;
        EXPECT_EQ(0, SmtpMessageAddTo(&other.m, "\"q\" "));
        // Both name-only entries are skipped, with and without a blank before the ',', and the
        // scan still goes on to the third entry, the only one counted.
        EXPECT_EQ(1, SmtpMessageAddTo(&other.m, "\"q\" , \"q\", z@example.com"));
        ASSERT_EQ(1u, other.m.toCount);
        EXPECT_EQ("z@example.com", AddrSpec(other.m.to[0]));
    }
    // A list made up of blank entries adds nothing and returns 0.
    EXPECT_EQ(0, SmtpMessageAddCc(&msg.m, " , ,"));
    EXPECT_EQ(0u, msg.m.ccCount);
    // A list without any entry is one empty entry, which is refused.
    for (const char* empty : {"", " \t "}) {
        EXPECT_EQ(0, SmtpMessageAddCc(&msg.m, empty));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
    }
    EXPECT_EQ(0u, msg.m.ccCount);
    // The Add calls append to the list, unlike the From and Sender setters, which replace the old
    // entry.
    EXPECT_EQ(1, SmtpMessageAddBcc(&msg.m, "x@example.com"));
    EXPECT_EQ(1, SmtpMessageAddBcc(&msg.m, "y@example.com"));
    EXPECT_EQ(2u, msg.m.bccCount);

    // A Japanese display name is encoded; the addr-spec still points at the
    // address.
    EXPECT_EQ(1, SmtpMessageAddCc(&msg.m, ("\"" + kSjisText + "\" <jp@example.com>").c_str()));
    // The encoded word begins at byte 0, so the opening quote of the display name has gone into
    // the encoded word instead of standing in front of it.
    EXPECT_EQ(0u, Text(&msg.m.cc[0]->text).find("=?iso-2022-jp?B?"));
    // Encoding changes the length of the name, so the offsets have to fit the stored text and not
    // the text passed in.
    EXPECT_EQ("jp@example.com", AddrSpec(msg.m.cc[0]));
    // A trailing ',' ends the list: the entries before it are kept silently.
    EXPECT_EQ(1, SmtpMessageAddCc(&msg.m, "z@example.com, "));
    EXPECT_EQ(0, msg.m.error);
    ASSERT_EQ(2u, msg.m.ccCount);
    EXPECT_EQ("z@example.com", AddrSpec(msg.m.cc[1]));
}

// A quoted display name may hold quoted pairs (RFC 5322 quoted-string): the
// entry is kept byte for byte and its address found; an entry whose quotes
// stay open, or that holds a line break, is still refused.
TEST(SmtpMessageTest, QuotedPairsInDisplayNames) {
    const struct {
        std::string entry;
        bool ok;
        const char* addrSpec;
    } cases[] = {
        {"\"T\\\"x\\\\y\" <t@x.jp>", true, "t@x.jp"},
        {"\"T\\\"x\" <t@x.jp>", true, "t@x.jp"},
        {"\"T\\\\\" <t@x.jp>", true, "t@x.jp"},  // an escaped backslash before the close
        {"\"T\\x\" <t@x.jp>", true, "t@x.jp"},
        {"\"Doe, \\\"J\\\"\" <john@x.jp>", true, "john@x.jp"},
        {"\"T\" <t@x.jp>", true, "t@x.jp"},
        {"\"\x95\x5c\" <t@x.jp>", true, "t@x.jp"},  // a Shift_JIS trail byte 0x5C
        {"\"T\\\" <t@x.jp>", false, nullptr},  // the escaped quote leaves the quotes open
        {"\"T\\\"x <t@x.jp>", false, nullptr},
        {"\"T\\", false, nullptr},  // a backslash never takes the end of the text
        {"T\"x <t@x.jp>", false, nullptr},
        {"\"T\\\rx\" <t@x.jp>", false, nullptr},
        {"\"T\\\nx\" <t@x.jp>", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // A new record for each case, so a null From after a refusal cannot be confused with the
        // result of an earlier entry.
        Message msg;
        EXPECT_EQ(c.ok ? 1 : 0, SmtpMessageSetFrom(&msg.m, c.entry.c_str()));
        if (!c.ok) {
            EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
            EXPECT_EQ(nullptr, msg.m.from);
            continue;
        }
        ASSERT_NE(nullptr, msg.m.from);
        // The Shift_JIS entry is the one whose second byte is 0x80 or above. Its name is encoded
        // for the mail, so only its address can be compared with the source. The cast matters
        // where char is signed: 0x95 would be negative there and would pass the test.
        if (static_cast<unsigned char>(c.entry[1]) < 0x80) {
            EXPECT_EQ(c.entry, Text(&msg.m.from->text));
        }
        EXPECT_EQ(c.addrSpec, AddrSpec(msg.m.from));
    }
    // In a list the quoted pair and the ',' inside the quotes split nothing.
    Message list;
    ASSERT_EQ(1, SmtpMessageAddTo(&list.m, "\"a\\\", b\" <a@x.jp>, c@x.jp"));
    ASSERT_EQ(2u, list.m.toCount);
    EXPECT_EQ("\"a\\\", b\" <a@x.jp>", Text(&list.m.to[0]->text));
    EXPECT_EQ("a@x.jp", AddrSpec(list.m.to[0]));
    EXPECT_EQ("c@x.jp", AddrSpec(list.m.to[1]));
}

// The From header of a sent message carries the quoted pairs unchanged, and
// Python's email package reads the name and address back from it.
TEST(SmtpMessageTest, QuotedPairsReachTheFromHeader) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 with the email package is not available";
    for (const char* from : {"\"T\\\"x\\\\y\" <t@x.jp>", "\"T\\\"x\" <t@x.jp>"}) {
        SCOPED_TRACE(from);
        Message msg;
        ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, from));
        ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, "s"));
        ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, "Hello", "text/plain"));
        const std::string text = Compose(&msg.m);
        // HeaderLine returns the name together with the value, so the expected text has to include
        // "From: ".
        EXPECT_EQ(std::string("From: ") + from, HeaderLine(text, "From: "));
        bool ok = false;
        // The modern policy parses the address list and removes the quoting, so display_name is
        // the plain name. It is printed as hex so that quotes and backslashes need no further
        // escaping in the output.
        const std::string parsed = oracle::RunPython(
            "import sys, email\n"
            "from email import policy\n"
            "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)\n"
            "a = m['From'].addresses\n"
            "print(len(a), a[0].display_name.encode().hex(), a[0].addr_spec)\n",
            text, &ok);
        ASSERT_TRUE(ok) << parsed;
        // The literal searched for is two backslashes, which only the first source contains. With
        // the quoting removed, that name is T"x\y and the other one T"x.
        const std::string name = std::strstr(from, "\\\\") != nullptr ? "T\"x\\y" : "T\"x";
        EXPECT_EQ("1 " + oracle::Hex(name) + " t@x.jp\n", parsed);
    }
}

TEST(SmtpMessageTest, LineBreaksInAnythingSentAreRefusedAndLoseNothing) {
    // From, subject and body are set first so that the checks in the loop can show that a refused
    // call leaves the earlier values as they were.
    Message msg;
    ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "alice@example.com"));
    ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, "kept"));
    ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, "body", "text/plain"));
    // The three forms are a CR LF followed by more text, a lone LF, and a lone CR as the very last
    // byte. In the sent text a break like this would end the current line and let the rest pass as
    // a header line or an SMTP command.
    const char* evil[] = {"a@example.com\r\nRCPT TO:<x@example.com>", "a@example.com\nBcc: x@example.com",
                          "a@example.com\r"};
    for (const char* text : evil) {
        SCOPED_TRACE(text);
        EXPECT_EQ(0, SmtpMessageSetFrom(&msg.m, text));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        // The text has to be checked before the old entry is released, or the earlier address
        // would be lost.
        EXPECT_EQ("alice@example.com", AddrSpec(msg.m.from));
        EXPECT_EQ(0, SmtpMessageSetSender(&msg.m, text));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(0, SmtpMessageAddTo(&msg.m, text));
        EXPECT_EQ(0, SmtpMessageAddCc(&msg.m, text));
        EXPECT_EQ(0, SmtpMessageAddBcc(&msg.m, text));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        EXPECT_EQ(0, SmtpMessageSetSubject(&msg.m, text));
        EXPECT_EQ("kept", Text(msg.m.subject));
        EXPECT_EQ(0, SmtpMessageSetComments(&msg.m, text));
        EXPECT_EQ(0, SmtpMessageSetMailer(&msg.m, text));
        EXPECT_EQ(0, SmtpMessageSetReferences(&msg.m, text));
        EXPECT_EQ(0, SmtpMessageSetInReplyTo(&msg.m, text));
        // An extra header is checked on both sides: once the break is in the value, and in the
        // next call it is in the name.
        EXPECT_EQ(0, SmtpMessageAddXHeader(&msg.m, "Name", text));
        EXPECT_EQ(0, SmtpMessageAddXHeader(&msg.m, text, "value"));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
        // The body text itself is acceptable here and only its type is refused. The stored body
        // must still be the old one, so the type has to be checked before anything is replaced.
        EXPECT_EQ(0, SmtpMessageSetBody(&msg.m, "x", text));
        EXPECT_STREQ("body", msg.m.body);
        EXPECT_EQ(0, SmtpMessageAddAttachment(&msg.m, "x", 1, text, "n", 0));
        EXPECT_EQ(0, SmtpMessageAddAttachment(&msg.m, "x", 1, "text/plain", text, 0));
        EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
    }
    // The counts are unsigned, so a sum of zero shows that none of the refused calls added an
    // entry to any list.
    EXPECT_EQ(0u, msg.m.toCount + msg.m.ccCount + msg.m.bccCount + msg.m.attachmentCount);
    EXPECT_EQ(nullptr, msg.m.sender);
    EXPECT_EQ(nullptr, msg.m.extraHeaders);
    // Line breaks in the body are the body's own business.
    EXPECT_EQ(1, SmtpMessageSetBody(&msg.m, "a\r\nb", "text/plain"));
}

TEST(SmtpMessageTest, BodyAttachmentAndHeaderStorage) {
    Message msg;
    // The type is compared without regard to case, so "Text/Plain" still counts as plain text.
    EXPECT_EQ(1, SmtpMessageSetBody(&msg.m, "plain", "Text/Plain"));
    EXPECT_EQ(0, msg.m.bodyHas8Bit);
    EXPECT_EQ(0, msg.m.bodyNotPlainText);
    // A body needs a type; null is refused here, although an attachment added without a type gets
    // a default one.
    EXPECT_EQ(0, SmtpMessageSetBody(&msg.m, "x", nullptr));
    EXPECT_EQ(kMailErrInvalidArgument, msg.m.error);
    // The 8-bit flag is derived from the bytes of the body and the other flag from its type, so
    // both change when the body is replaced.
    EXPECT_EQ(1, SmtpMessageSetBody(&msg.m, kSjisText.c_str(), "text/html"));
    EXPECT_EQ(1, msg.m.bodyHas8Bit);
    EXPECT_EQ(1, msg.m.bodyNotPlainText);
    // Only 5 of the 7 bytes are taken, including the embedded NUL. The comparison covers 6 bytes,
    // the sixth being the literal's own terminator, so the stored body must also be followed by a
    // NUL.
    EXPECT_EQ(1, SmtpMessageSetBodyBytes(&msg.m, "abc\0def", 5, "text/plain"));
    EXPECT_EQ(0, std::memcmp(msg.m.body, "abc\0d", 6));
    EXPECT_STREQ("text/plain", msg.m.contentType);

    EXPECT_EQ(1, SmtpMessageAddXHeader(&msg.m, "Tag", "one"));
    EXPECT_EQ(1, SmtpMessageAddXHeader(&msg.m, "Other", ""));
    // Each header is stored as "X-" plus name, ": " and value, ended by a NUL: 11 bytes for the
    // first and 10 for the second, 21 in all. The length is passed explicitly because the string
    // would otherwise end at the first NUL.
    EXPECT_EQ(std::string("X-Tag: one\0X-Other: \0", 21), Text(msg.m.extraHeaders));

    // A null type becomes the default type, and a null name is stored as an empty string rather
    // than a null pointer.
    EXPECT_EQ(1, SmtpMessageAddAttachment(&msg.m, "abc", 3, nullptr, nullptr, 0));
    // Null data is accepted with size 0. The Japanese name is encoded when the attachment is added
    // and not only when the message is sent.
    EXPECT_EQ(1, SmtpMessageAddAttachment(&msg.m, nullptr, 0, "image/png", kSjisName.c_str(), 1));
    ASSERT_EQ(2u, msg.m.attachmentCount);
    EXPECT_STREQ("application/x-unknown", msg.m.attachmentTypes[0]);
    EXPECT_STREQ("", msg.m.attachmentNames[0]);
    EXPECT_EQ(3u, msg.m.attachmentSizes[0]);
    EXPECT_EQ(0, msg.m.attachmentInline[0]);
    EXPECT_EQ(0, std::strncmp("=?iso-2022-jp?B?", msg.m.attachmentNames[1], 16));
    EXPECT_EQ(1, msg.m.attachmentInline[1]);
    EXPECT_EQ(0u, msg.m.attachmentSizes[1]);
    // A negative size is refused, and the count must not have been raised for it.
    EXPECT_EQ(0, SmtpMessageAddAttachment(&msg.m, "abc", -1, nullptr, nullptr, 0));
    EXPECT_EQ(2u, msg.m.attachmentCount);

    EXPECT_EQ(1, SmtpMessageSetSubject(&msg.m, "Hi"));
    // An empty subject removes the stored one and reports success, while an empty From removes the
    // address but returns 0.
    EXPECT_EQ(1, SmtpMessageSetSubject(&msg.m, ""));
    EXPECT_EQ(nullptr, msg.m.subject);
}

TEST(SmtpMessageTest, ParseHeaderWords) {
    HStringList out;
    const char* list = "Bob <bob@example.com>, carol@example.com (Carol), bob@example.com, <bad";
    // The result counts usable entries with repeats: Bob, Carol and Bob again make 3, while "<bad"
    // is skipped. The output list takes each address once, so it holds 2. With the third argument
    // 0 it receives bare addresses without names.
    EXPECT_EQ(3, SmtpParseHeaderWords(list, &out, 0, 0));
    ASSERT_EQ(2, out.GetCount());
    HPosition pos = out.GetHeadPosition();
    EXPECT_STREQ("bob@example.com", out.GetNext(pos).GetText());
    EXPECT_STREQ("carol@example.com", out.GetNext(pos).GetText());

    HStringList full;
    const std::string jp = "\"" + kSjisText + "\" <jp@example.com>, bob@example.com";
    // With the third argument 1 the whole entry is returned. The fourth decides its form: 1 keeps
    // the Shift_JIS text as it was given, and 0 returns the name as an encoded word, as the next
    // call shows.
    EXPECT_EQ(2, SmtpParseHeaderWords(jp.c_str(), &full, 1, 1));
    ASSERT_EQ(2, full.GetCount());
    EXPECT_STREQ(("\"" + kSjisText + "\" <jp@example.com>").c_str(), full.GetAt(full.GetHeadPosition()).GetText());
    HStringList encoded;
    EXPECT_EQ(2, SmtpParseHeaderWords(jp.c_str(), &encoded, 1, 0));
    EXPECT_EQ(0, std::strncmp("=?iso-2022-jp?B?", encoded.GetAt(encoded.GetHeadPosition()).GetText(), 16));

    HStringList empty;
    // Empty angle brackets make the whole call fail with -1, even though the first entry is good;
    // an unclosed bracket is only skipped. An empty list is no failure and gives 0.
    EXPECT_EQ(-1, SmtpParseHeaderWords("a@example.com, Nobody <>", &empty, 0, 0));
    EXPECT_EQ(0, SmtpParseHeaderWords("", &empty, 0, 0));
}

TEST(SmtpMessageTest, BodyLines) {
    // The pairs show the rules for body lines: LF ends a line, CR is dropped, a line is cut after
    // 512 bytes, a leading dot is doubled, and a CR LF is added at the end. That is why "abc" with
    // an LF is sent with two line ends, the second closing an empty last line.
    struct Case {
        const char* name;
        std::string body;
        std::string sent;
    };
    const std::string a600(600, 'a');
    // Exactly the length at which a line is cut. A line break in the source directly after these
    // bytes must not produce an additional empty line.
    const std::string a512(512, 'a');
    const std::string a511(511, 'a');
    const std::vector<Case> cases = {
        {"no line break", "abc", "abc\r\n"},
        {"trailing LF", "abc\n", "abc\r\n\r\n"},
        {"CR dropped", "a\r\nb\rc", "a\r\nbc\r\n"},
        {"dot stuffing", ".x\n..y\nz.\n.", "..x\r\n...y\r\nz.\r\n..\r\n"},
        {"600 bytes", a600, a512 + "\r\n" + std::string(88, 'a') + "\r\n"},
        {"512 bytes then LF", a512 + "\nb", a512 + "\r\nb\r\n"},
        {"512 bytes then CR LF", a512 + "\r\nb", a512 + "\r\nb\r\n"},
        {"forced break then dot", a512 + ".x", a512 + "\r\n..x\r\n"},
        {"empty", "", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message msg;
        ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, c.body.c_str(), "text/plain"));
        // Without attachments there is a single part, so everything after the header is the body.
        EXPECT_EQ(c.sent, BodyOf(Compose(&msg.m)));
    }
}

TEST(SmtpMessageTest, ForcedBreakNeverSplitsADoubleByteCharacter) {
    // 511 ASCII bytes, then Japanese text: the 512th byte is a lead byte, so
    // the break waits for its second byte.
    Message msg;
    // The field is set directly; 0 is the code that the setter stores for "US-ASCII". No
    // conversion takes place, so the Shift_JIS bytes can be compared as they are.
    msg.m.mailCharset = 0;  // us-ascii: the bytes go out unconverted
    const std::string body = std::string(511, 'a') + kSjisText;
    ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, body.c_str(), "text/plain"));
    const std::string sent = BodyOf(Compose(&msg.m));
    // The first line is 513 bytes long, one over the usual limit: 511 letters and both bytes of
    // the first character. The second line continues with the next character.
    EXPECT_EQ(std::string(511, 'a') + kSjisText.substr(0, 2) + "\r\n" + kSjisText.substr(2) + "\r\n", sent);

    // In ISO-2022-JP each line starts and ends in ASCII mode.
    Message jis;
    ASSERT_EQ(1, SmtpMessageSetBody(&jis.m, body.c_str(), "text/plain"));
    const std::string text = Compose(&jis.m);
    const std::string jisBody = BodyOf(text);
    // ESC ( B switches back to ASCII and ESC $ B switches to the two-byte Japanese set. The first
    // must stand directly before the line end and the second directly after it, since a decoder
    // starts each line in ASCII.
    const size_t firstEnd = jisBody.find("\r\n");
    EXPECT_EQ("\x1b(B", jisBody.substr(firstEnd - 3, 3));
    EXPECT_EQ("\x1b$B", jisBody.substr(firstEnd + 2, 3));
    EXPECT_NE(std::string::npos, text.find("Content-Type: text/plain; charset=iso-2022-jp\r\n"
                                           "Content-Transfer-Encoding: 7bit\r\n\r\n"));
}

TEST(SmtpMessageTest, HeaderLines) {
    Message msg;
    ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, "Alice <alice@example.com>"));
    ASSERT_EQ(1, SmtpMessageSetSender(&msg.m, "sec@example.com"));
    ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, "a@example.com, b@example.com"));
    // A second call adds to the same list, so all three recipients have to appear in a single To
    // header.
    ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, "c@example.com"));
    ASSERT_EQ(1, SmtpMessageAddCc(&msg.m, "d@example.com"));
    // Bcc recipients must not show up in the text. No check names this address; the exact
    // comparisons below would fail if a line with it appeared.
    ASSERT_EQ(1, SmtpMessageAddBcc(&msg.m, "hidden@example.com"));
    ASSERT_EQ(1, SmtpMessageSetReferences(&msg.m, "<r1@example.com>"));
    ASSERT_EQ(1, SmtpMessageSetInReplyTo(&msg.m, "<r2@example.com>"));
    ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, "Subject text"));
    ASSERT_EQ(1, SmtpMessageSetComments(&msg.m, "A comment"));
    ASSERT_EQ(1, SmtpMessageSetMailer(&msg.m, "Mailer 1.0"));
    ASSERT_EQ(1, SmtpMessageSetPriority(&msg.m, 3));
    ASSERT_EQ(1, SmtpMessageAddXHeader(&msg.m, "First", "1"));
    ASSERT_EQ(1, SmtpMessageAddXHeader(&msg.m, "Second", "two words"));
    const std::string text = Compose(&msg.m);
    const size_t dateEnd = text.find("\r\n");
    // The date and the message id change from one send to the next, so they are cut out and
    // checked by form, while the text between and after them is compared exactly.
    const std::string date = text.substr(0, dateEnd);
    EXPECT_TRUE(DateShapeOk(date)) << date;
    EXPECT_EQ("+0900", date.substr(date.size() - 5));
    const size_t idStart = text.find("Message-ID: <");
    ASSERT_NE(std::string::npos, idStart);
    const size_t idEnd = text.find("\r\n", idStart);
    // The 13 characters up to and including '<' are skipped, and the length is shortened by one
    // more to leave out the closing '>'.
    const std::string id = text.substr(idStart + 13, idEnd - idStart - 14);
    const std::string idNumber = id.substr(0, id.find('@'));
    // The last 8 digits are the process id as zero-padded hex, checked below, so 13 to 16 digits
    // remain for the part before it.
    EXPECT_TRUE(AllOf(idNumber, "0123456789abcdef") && idNumber.size() >= 21 && idNumber.size() <= 24) << id;
    char pid[16];
    std::snprintf(pid, sizeof pid, "%08x", static_cast<unsigned>(getpid()));
    EXPECT_EQ(pid, idNumber.substr(idNumber.size() - 8));
    // The host name is read from the record after the send, so the test does not depend on the
    // machine it runs on.
    EXPECT_EQ(std::string("@") + msg.m.localHostName + ">", id.substr(id.find('@')) + ">");
    // The piece begins with the CR LF that ends the Date line. In the To header each further
    // recipient stands on its own continuation line, which begins with one blank.
    EXPECT_EQ("\r\nFrom: Alice <alice@example.com>\r\n"
              "Sender: sec@example.com\r\n"
              "To: a@example.com,\r\n b@example.com,\r\n c@example.com\r\n"
              "Cc: d@example.com\r\n",
              text.substr(dateEnd, idStart - dateEnd));
    // Of the two empty lines at the end, the first closes the header and the second is the line
    // end sent for an empty body. No body type was set, so there are no MIME fields either.
    EXPECT_EQ("\r\nReferences: <r1@example.com>\r\n"
              "In-Reply-To: <r2@example.com>\r\n"
              "Subject: Subject text\r\n"
              "Comments: A comment\r\n"
              "X-Mailer: Mailer 1.0\r\n"
              "X-Priority: 3\r\n"
              "X-First: 1\r\n"
              "X-Second: two words\r\n"
              "\r\n"
              "\r\n",
              text.substr(idEnd));
}

TEST(SmtpMessageTest, DateLineOffsets) {
    // The sign has to be kept separately from the hours: -30 has zero hours, and dividing it by
    // 100 gives a plain 0, yet the line must read -0030.
    struct Case {
        int32_t offset;
        const char* suffix;
    };
    for (const Case& c : {Case{900, " +0900"}, Case{-330, " -0330"}, Case{-30, " -0030"}, Case{0, " +0000"},
                          Case{545, " +0545"}}) {
        SCOPED_TRACE(c.suffix);
        Message msg;
        ASSERT_EQ(1, SmtpMessageSetTimezone(&msg.m, c.offset));
        const std::string date = HeaderLine(Compose(&msg.m), "Date: ");
        ASSERT_GT(date.size(), 6u);
        // The last six characters are the blank, the sign and the four digits.
        EXPECT_EQ(c.suffix, date.substr(date.size() - 6));
        // The time in the line is the same instant as now.
        bool ok = false;
        // The first 6 characters, "Date: ", are cut off before parsing. The smallest offset other
        // than zero here is 30 minutes, or 1800 seconds, so a clock time that was not shifted to
        // match its offset misses the 120 second tolerance by far.
        const std::string script =
            "import sys, email.utils, time\n"
            "d = email.utils.parsedate_to_datetime(open(sys.argv[1]).read()[6:])\n"
            "print(abs(d.timestamp() - time.time()) < 120)\n";
        // Without Python the digits of the offset are still checked, only not the instant.
        if (oracle::HavePython()) {
            EXPECT_EQ("True\n", oracle::RunPython(script, date, &ok));
            EXPECT_TRUE(ok);
        }
    }
}

TEST(SmtpMessageTest, MimeHeaderCases) {
    struct Case {
        const char* name;
        const char* body;
        const char* type;
        std::string fields;  // from "Mime-Version" to the end of the header
    };
    // A null body means that no body is set at all, which must leave out the MIME fields. HTML in
    // pure ASCII is sent without charset and transfer encoding; a single Japanese character, here
    // the bytes 0x82 0xA0, brings both in.
    const std::vector<Case> cases = {
        {"no type", nullptr, nullptr, ""},
        {"plain ASCII", "hi", "text/plain",
         "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=iso-2022-jp\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"},
        {"html ASCII", "<p>hi</p>", "text/html", "Mime-Version: 1.0\r\nContent-Type: text/html\r\n"},
        {"html 8-bit", "\x82\xa0", "text/html",
         "Mime-Version: 1.0\r\nContent-Type: text/html; charset=iso-2022-jp\r\n"
         "Content-Transfer-Encoding: 7bit\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message msg;
        if (c.body != nullptr) {
            ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, c.body, c.type));
        }
        const std::string text = Compose(&msg.m);
        // Adding 2 keeps the CR LF of the last header line and leaves out the empty line, to match
        // the expected fields.
        const size_t headerEnd = text.find("\r\n\r\n") + 2;
        const size_t mime = text.find("Mime-Version");
        if (c.fields.empty()) {
            EXPECT_EQ(std::string::npos, mime);
        } else {
            ASSERT_NE(std::string::npos, mime);
            EXPECT_EQ(c.fields, text.substr(mime, headerEnd - mime));
        }
    }
}

TEST(SmtpMessageTest, AttachmentsLayout) {
    Message msg;
    // At the default width of 72 a base64 line carries 54 bytes. 108 bytes fill exactly two lines
    // and must not be followed by an empty one; 109 leave a single 'y' for a third line, "eQ==".
    std::string data108(108, 'x'), data109(109, 'y');
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, data108.data(), 108, "application/octet-stream", "a.bin", 0));
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, data109.data(), 109, nullptr, "", 1));
    // In the quoted name= and filename= values a quote and a backslash each get a backslash in
    // front, so this name tests both.
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, "q", 1, "text/plain", "say \"hi\"\\.txt", 0));
    const std::string text = Compose(&msg.m);
    const std::string boundary = BoundaryOf(text);
    ASSERT_FALSE(boundary.empty()) << text;
    // No body type: the multipart header, an empty line, the boundary, an
    // empty part header and the (empty) body come before the first
    // attachment.
    const std::string want =
        "Mime-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n"
        "\r\n"
        "--" + boundary + "\r\n"
        "\r\n"
        "\r\n"
        "--" + boundary + "\r\n"
        "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
        "\r\n" +
        smtptest::Base64(data108.substr(0, 54)) + "\r\n" + smtptest::Base64(data108.substr(54)) + "\r\n"
        "--" + boundary + "\r\n"
        "Content-Type: application/x-unknown\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: inline\r\n"
        "\r\n" +
        smtptest::Base64(data109.substr(0, 54)) + "\r\n" + smtptest::Base64(data109.substr(54, 54)) + "\r\n" +
        "eQ==\r\n"
        "--" + boundary + "\r\n"
        "Content-Type: text/plain; name=\"say \\\"hi\\\"\\\\.txt\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"say \\\"hi\\\"\\\\.txt\"\r\n"
        "\r\n"
        "cQ==\r\n"
        "--" + boundary + "--\r\n";
    EXPECT_EQ(want, text.substr(text.find("Mime-Version")));

    // Every send draws a new boundary.
    const std::string again = Compose(&msg.m);
    // The 24 variable characters come from a set of 36, so two independent draws being equal by
    // chance can be ruled out in practice. The second Compose also shows that a record can be sent
    // again, to another port.
    const std::string other = BoundaryOf(again);
    ASSERT_FALSE(other.empty());
    EXPECT_NE(boundary, other);
}

// Random attachments and line widths: each attachment is sent as the base64
// of every block of width * 3 / 4 bytes on its own line (padded where the
// block is not whole groups), byte for byte as OpenSSL encodes those blocks,
// across the flush points of a long attachment too.
TEST(SmtpMessageTest, AttachmentLinesMatchBlockByBlockEncoding) {
    // The seed is fixed, so every run goes through the same sizes, widths and bytes and a failure
    // can be repeated.
    std::mt19937 rng(2612);
    const int32_t widths[] = {72, 76, 4, 10, 60, 7, 996, 998, 0};
    for (int round = 0; round < 12; ++round) {
        Message msg;
        const int32_t width = widths[rng() % std::size(widths)];
        msg.m.base64LineWidth = width;
        // Widths outside 4 to 996 fall back to 72: in the list those are 998 and 0, while 996
        // itself is still used.
        const int32_t used = width >= 4 && width <= 996 ? width : 72;
        // The division rounds down: width 10 gives 7 bytes and width 7 gives 5. Seven bytes are
        // not whole groups of three, so each such line is padded, and its 12 characters are longer
        // than the width asked for.
        const size_t chunk = static_cast<size_t>(used) * 3 / 4;
        std::vector<std::string> data;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int a = 0; a < count; ++a) {
            size_t size = 1 + rng() % 3000;
            if (rng() % 4 == 0) size = 300000 + rng() % 3000;  // past a flush point
            std::string bytes(size, '\0');
            for (auto& c : bytes) c = static_cast<char>(rng());
            ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, bytes.data(), static_cast<int32_t>(size),
                                                  "application/octet-stream", "f.bin", 0));
            data.push_back(std::move(bytes));
        }
        const std::string text = Compose(&msg.m);
        // All attachments have the same name, so the search for each part header must start after
        // the data of the one before; otherwise it would find the first part again.
        size_t at = 0;
        for (const std::string& bytes : data) {
            std::string expected;
            for (size_t off = 0; off < bytes.size(); off += chunk) {
                expected += smtptest::Base64(bytes.substr(off, chunk)) + "\r\n";
            }
            const std::string partHeaderEnd = "filename=\"f.bin\"\r\n\r\n";
            at = text.find(partHeaderEnd, at);
            ASSERT_NE(at, std::string::npos);
            at += partHeaderEnd.size();
            ASSERT_EQ(expected, text.substr(at, expected.size())) << "width " << width;
            // The boundary itself begins with dashes, so four dashes are expected here. They must
            // follow the last base64 line directly, with no empty line between.
            ASSERT_EQ(0u, text.compare(at + expected.size(), 4, "--" + BoundaryOf(text).substr(0, 2)));
            at += expected.size();
        }
    }
}

// The whole text as the server receives it, for awkward bodies (bare LF and
// CR, leading dots, long lines, no final line break, empty) followed by
// attachments whose base64 ends just before, on and after the points where
// the pending output is written out (every megabyte or so), and across
// attachment ends: header end, body lines, every part and the closing
// boundary, with nothing lost, doubled or reordered where a write ended.
TEST(SmtpMessageTest, AwkwardBodiesAndLargeAttachmentsArriveWhole) {
    struct Case {
        const char* name;
        std::string body;
        std::string sent;
        std::vector<size_t> attachments;
    };
    const std::string a600(600, 'b');
    // A doubled dot counts towards the 512 bytes of a line, so each full line carries 511 dots of
    // the source behind the added one. The 1500 dots are split as 511, 511 and 478.
    const std::string dots(1500, '.');
    // mib / 74 * 54 bytes encode to 14,170 lines of 74 bytes: just over a
    // megabyte of text.
    const size_t mib = 1u << 20;
    // The integer division gives 14169 blocks, and so 14169 lines or 1048506 characters, 70 short
    // of 1048576. One more block of 54 bytes makes it 1048580, 4 past that mark. The odd sizes
    // beside them end in a padded or a short last line.
    const std::vector<Case> cases = {
        {"bare LF and CR", "a\nb\rc\r\r\n\n", "a\r\nbc\r\n\r\n\r\n", {mib / 74 * 54, 1, 2}},
        {"leading dots", ".\n..\n.x\n", "..\r\n...\r\n..x\r\n\r\n", {mib / 74 * 54 + 54, 3}},
        {"long line of dots", dots, "." + dots.substr(0, 511) + "\r\n." + dots.substr(0, 511) + "\r\n." +
                                        dots.substr(0, 478) + "\r\n", {2 * mib, mib + 7}},
        {"no final line break", a600, std::string(512, 'b') + "\r\n" + std::string(88, 'b') + "\r\n",
         {1, mib / 74 * 54 - 54}},
        {"empty", "", "\r\n", {mib / 74 * 54 - 1, mib / 74 * 54 + 1}},
    };
    std::mt19937 rng(1312);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message msg;
        ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, c.body.c_str(), "text/plain"));
        std::vector<std::string> data;
        for (size_t size : c.attachments) {
            std::string bytes(size, '\0');
            for (auto& b : bytes) b = static_cast<char>(rng());
            ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, bytes.data(), static_cast<int32_t>(size),
                                                  "application/octet-stream", "f.bin", 0));
            data.push_back(std::move(bytes));
        }
        const std::string text = Compose(&msg.m);  // also checks the capture against the wire
        const std::string boundary = BoundaryOf(text);
        ASSERT_FALSE(boundary.empty());
        // The search cannot stop at the boundary parameter in the header: a quote stands before
        // the boundary there, not two more dashes.
        std::string expected = "--" + boundary + "\r\n";
        const size_t firstPart = text.find(expected);
        ASSERT_NE(std::string::npos, firstPart);
        // The header of the first part is copied from the text itself, as this test is about the
        // bytes after it. The expected body follows it directly, and everything behind is built
        // from the sources.
        expected = text.substr(firstPart, text.find("\r\n\r\n", firstPart) + 4 - firstPart) + c.sent;
        for (const std::string& bytes : data) {
            expected += "--" + boundary +
                        "\r\nContent-Type: application/octet-stream; name=\"f.bin\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\n";
            // The line width is left at its default of 72 here, which makes 54 bytes for each
            // line.
            for (size_t off = 0; off < bytes.size(); off += 54) {
                expected += smtptest::Base64(bytes.substr(off, 54)) + "\r\n";
            }
        }
        expected += "--" + boundary + "--\r\n";
        // The sizes are compared first, so lost or doubled bytes show up as two numbers. The
        // comparison after it only yields true or false, which keeps megabytes of text out of the
        // failure message.
        ASSERT_EQ(expected.size(), text.size() - firstPart);
        EXPECT_TRUE(text.compare(firstPart, std::string::npos, expected) == 0);
    }
}

// The Python script that parses a composed message back: it prints one line
// per checked value as hex, so the test can compare bytes.
const char* kParseBack = R"PY(
import sys, email, email.header, email.policy
raw = open(sys.argv[1], 'rb').read()
# Undo the dot-stuffing of the wire form.
lines = raw.split(b'\r\n')
raw = b'\r\n'.join(l[1:] if l.startswith(b'..') else l for l in lines)
msg = email.message_from_bytes(raw)
def header(name):
    parts = email.header.decode_header(msg[name])
    return ''.join(p.decode(c or 'ascii') if isinstance(p, bytes) else p for p, c in parts)
def out(text):
    print(text.encode('utf-8').hex())
out(header('Subject'))
out(header('From'))
out(header('To'))
out(header('X-Mailer'))
out(str(msg.is_multipart()))
parts = list(msg.walk())
body = parts[1] if msg.is_multipart() else msg
out(body.get_content_charset() or '')
out(body.get_payload(decode=True).decode(body.get_content_charset()))
for part in parts[2:]:
    out(part.get_content_type())
    out(part.get_content_disposition())
    name = email.header.decode_header(part.get_filename())
    out(''.join(p.decode(c or 'ascii') if isinstance(p, bytes) else p for p, c in name))
    print(part.get_payload(decode=True).hex())
)PY";

// Converts Shift_JIS to the hex form that the parsing script prints, so both sides are compared as
// UTF-8 bytes. The last character is cut off because print ends its output with a newline.
std::string Utf8Hex(const std::string& sjis) {
    bool ok = false;
    const std::string out = oracle::RunPython(
        "import sys\nprint(open(sys.argv[1],'rb').read().decode('cp932').encode('utf-8').hex())\n", sjis, &ok);
    EXPECT_TRUE(ok);
    return out.substr(0, out.size() - 1);
}

TEST(SmtpMessageTest, ComposedMessagesParseBackWithPythonEmail) {
    if (!oracle::HavePython()) GTEST_SKIP() << "python3 with the email package is not available";
    Message msg;
    // Japanese text at both ends with a long ASCII stretch between them needs several encoded
    // words and a folded header, and decoding has to join them again without gaining or losing a
    // blank.
    const std::string subject = "Re: " + kSjisText + " and a fairly long ASCII tail to force folding " + kSjisText;
    ASSERT_EQ(1, SmtpMessageSetSubject(&msg.m, subject.c_str()));
    ASSERT_EQ(1, SmtpMessageSetFrom(&msg.m, ("\"" + kSjisText + "\" <alice@example.com>").c_str()));
    ASSERT_EQ(1, SmtpMessageAddTo(&msg.m, "bob@example.com, carol@example.com"));
    ASSERT_EQ(1, SmtpMessageSetMailer(&msg.m, "Loopback Mailer"));
    std::string body;
    // Each line changes from Japanese to ASCII, so the conversion has to switch modes within the
    // line. The two lines added after the loop bring in a forced break and a dot to be doubled.
    for (int i = 0; i < 30; ++i) body += kSjisText + " line " + std::to_string(i) + "\r\n";
    body += std::string(700, 'z') + "\r\n.leading dot\r\n";
    ASSERT_EQ(1, SmtpMessageSetBody(&msg.m, body.c_str(), "text/plain"));
    std::string binary(5000, '\0');
    // 31 is odd, so any 256 consecutive bytes take on each value from 0 to 255 once, including
    // NUL, CR and LF.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31 + 7);
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, binary.data(), static_cast<int32_t>(binary.size()),
                                          "application/octet-stream", kSjisName.c_str(), 0));
    ASSERT_EQ(1, SmtpMessageAddAttachment(&msg.m, "text", 4, "text/plain", "note.txt", 1));
    const std::string text = Compose(&msg.m);

    // The Japanese name is the same encoded word in name= and filename=.
    const size_t nameAt = text.find("; name=\"=?iso-2022-jp?B?");
    ASSERT_NE(std::string::npos, nameAt);
    // The 8 skipped characters are '; name="', so the word starts at its "=?" and ends before the
    // closing quote.
    const std::string word = text.substr(nameAt + 8, text.find('"', nameAt + 8) - nameAt - 8);
    EXPECT_NE(std::string::npos, text.find("; filename=\"" + word + "\"\r\n"));

    bool ok = false;
    const std::string parsed = oracle::RunPython(kParseBack, text, &ok);
    ASSERT_TRUE(ok) << parsed;
    std::vector<std::string> lines;
    // The script ends each value with the newline from print, so the search finds an end for each
    // line, and an empty value still gives an entry of its own.
    for (size_t start = 0; start < parsed.size();) {
        const size_t end = parsed.find('\n', start);
        lines.push_back(parsed.substr(start, end - start));
        start = end + 1;
    }
    // Seven lines describe the message and its body, and each of the two attachments adds four:
    // type, disposition, name and content. 7 + 2 * 4 = 15; the indexes below rely on this.
    ASSERT_EQ(15u, lines.size()) << parsed;
    EXPECT_EQ(Utf8Hex(subject), lines[0]);
    // The quotes around the name are still there after decoding, because they were encoded
    // together with it.
    EXPECT_EQ(Utf8Hex("\"" + kSjisText + "\" <alice@example.com>"), lines[1]);
    // The script's default policy leaves a folded header folded, so the CR LF and the blank
    // between the two recipients are part of the expected value.
    EXPECT_EQ(oracle::Hex("bob@example.com,\r\n carol@example.com"), lines[2]);
    EXPECT_EQ(oracle::Hex("Loopback Mailer"), lines[3]);
    EXPECT_EQ(oracle::Hex("True"), lines[4]);
    EXPECT_EQ(oracle::Hex("iso-2022-jp"), lines[5]);
    // The body decoded from ISO-2022-JP is the Shift_JIS source, with CR LF
    // line ends and the 700-byte line broken at 512 (the empty line added at
    // the end is the line break that belongs to the next boundary).
    std::string expected = body;
    // The line of 700 is expected in two pieces, 512 and 188. The dot line after it needs no
    // change, since the script has already removed the added dot.
    expected.replace(expected.find(std::string(700, 'z')), 700, std::string(512, 'z') + "\r\n" + std::string(188, 'z'));
    EXPECT_EQ(Utf8Hex(expected), lines[6]);
    EXPECT_EQ(oracle::Hex("application/octet-stream"), lines[7]);
    EXPECT_EQ(oracle::Hex("attachment"), lines[8]);
    EXPECT_EQ(Utf8Hex(kSjisName), lines[9]);
    EXPECT_EQ(oracle::Hex(binary), lines[10]);
    EXPECT_EQ(oracle::Hex("text/plain"), lines[11]);
    EXPECT_EQ(oracle::Hex("inline"), lines[12]);
    EXPECT_EQ(oracle::Hex("note.txt"), lines[13]);
    EXPECT_EQ(oracle::Hex("text"), lines[14]);
}

}  // namespace
