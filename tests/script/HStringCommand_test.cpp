// String functions of templates and the shared Shift_JIS operations, with
// the URL, Base64 and charset conversions checked against Python.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestComponents.h"
#include "VESKTools/HItems.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "script/HScriptContext.h"
#include "script/HStringCommand.h"
#include "server/HMessageCatalog.h"
#include "server/HServerContext.h"
#include "server/HStringOps.h"
#include "server/HUrlCoding.h"
#include "system/HArgs.h"

namespace {

// Fixtures in Shift_JIS: あ い う え (82 A0, 82 A2, 82 A4, 82 A6).
const std::string A = "\x82\xA0", I = "\x82\xA2", U = "\x82\xA4", E = "\x82\xA6";

// The result is written as type number, colon and text, so a case checks both at once: "1:3" is
// the integer 3, "3:abc" a string and "0:" no value. The reference returned by Invoke is turned
// into a string before args goes out of scope.
std::string Call(const char* name, std::vector<std::string> words, bool asInt = false) {
    HArgs args;
    for (const std::string& w : words) {
        HValue v;
        if (asInt) {
            v.SetText(w.c_str());
        } else {
            // Passing the size makes the word's own length decide how many bytes are taken, not a
            // terminator.
            v.SetChars(w.data(), static_cast<int32_t>(w.size()));
        }
        args.Add(v);
    }
    const HValue& result = HStringCommand::Instance().Invoke(name, &args);
    return std::to_string(result.GetType()) + ":" + result.GetText();
}

std::string ArgOf(const char* name) {
    HProperty* item = GetCGIArgs().Find(name, nullptr);
    return item == nullptr ? "<none>" : std::to_string(item->value.GetType()) + ":" +
                                            item->value.GetText();
}

class StringCommandTest : public ::testing::Test {
protected:
    // Both contexts are shared by the whole process, so they are reset before each test to keep
    // earlier results out.
    void SetUp() override {
        HServerContext::Instance().Reset();
        HScriptContext::Instance().Reset();
    }
};

TEST_F(StringCommandTest, FunctionTable) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    };
    // Lengths count bytes, and cuts keep double-byte characters whole. StrHead rounds up: "a" plus
    // two characters cut at 2 keeps 3 bytes. StrMid rounds down: four characters cut at 3 keep one
    // character, 2 bytes. A start on a trail byte moves forward, so start 1 in the three-character
    // text begins at byte 2. The last StrMid number sets how many dots mark a cut, and 9 yields
    // five.
    const Case cases[] = {
        {"StrLen", {A + "a"}, "1:3"},
        {"strlen", {}, "0:"},
        {"StrHead", {"abcd", "3"}, "3:abc..."},
        {"StrHead", {"abc", "3"}, "3:abc"},
        {"StrHead", {"a" + A + I, "2"}, "3:a" + A + "..."},
        {"StrHead", {"abc", "0"}, "3:..."},
        {"StrHead", {"", "5"}, "3:"},
        {"StrHead", {"abcdef", "0", "2"}, "3:ab..."},
        {"StrHead", {"a&amp;b c&lt;", "5", "0", "1"}, "3:a&amp;b&nbsp;c..."},
        {"StrHead", {"a&amp;b c&lt;", "6", "0", "1"}, "3:a&amp;b&nbsp;c&lt;"},
        {"StrMid", {A + I + U, "1", "4"}, "3:" + I + U},
        {"StrMid", {A + I + U + E, "0", "3"}, "3:" + A + "..."},
        {"StrMid", {A + I + U + E, "0", "3", "0"}, "3:" + A},
        {"StrMid", {A + I + U + E, "0", "3", "9"}, "3:" + A + "....."},
        {"StrMid", {"abc", "-1", "2"}, "3:"},
        {"StrMid", {"abc", "9", "2"}, "3:"},
        {"StrTail", {"abc" + A, "2"}, "3:" + A},
        {"StrTail", {"abc", "0"}, "0:"},
        {"StrTail", {"abc", "10"}, "3:abc"},
        {"StrFind", {"abc", ""}, "1:1"},
        {"StrFind", {"abc", "B", "1"}, "1:1"},
        {"StrFind", {"abc", "B"}, "0:"},
        {"StrReplace", {"aaa", "a", ""}, "3:"},
        {"StrReplace", {"abc", "", "x"}, "3:abc"},
        {"StrMidLong", {"ab123", "2"}, "1:123"},
        {"StrMidLong", {"ab123", "-4"}, "1:0"},
        {"StrMidLong", {"ab123", "9"}, "1:0"},
        {"StrCat", {"a", "b", "c"}, "3:ab"},
        {"Encode", {"a b"}, "3:a+b"},
        {"Encode", {"\x83\x41"}, "3:%83%41"},
        {"EncodeURLEncode", {"\x83\x41"}, "3:%83A"},
        {"JSEscape", {"a/b"}, "3:a%2Fb"},
        {"DecodeURLEncode", {"%41%zz+%00"}, "3:A%zz %00"},
        {"Capital", {"0"}, "3:\x82\xB7\x82\xD7\x82\xC4"},
        {"Capital", {"1"}, "3:\x82\xA0"},
        {"Capital", {"13"}, "3:\x82\xA4"},
        {"Capital", {"49"}, "0:"},
        {"Capital", {"58"}, "3:\x82\xF1"},
        {"Capital", {"61"}, "3:ABC"},
        {"Capital", {"62"}, "3:\x8B\x4C\x8D\x86"},
        {"DevideBySpace", {"  one two three "}, "3:one"},
        {"DevideBySpace", {"one two three", "1"}, "3:two three"},
        {"DevideBySpace", {""}, "0:"},
        {"LineFeed", {}, "3:\n"},
        {"EscapeQuote", {"a\\\"b"}, "3:a\\\\\\\"b"},
        {"ConvertStrDate", {"da.2009/1/2"}, "5:da.2009.1.2"},
        {"ConvertStrDate", {"dt.2009/1/2 10:20"}, "7:dt.2009.1.2.10.20.0"},
        {"ConvertStrDate", {"123"}, "1:123"},
        {"ConvertStrDate", {""}, "0:"},
        {"LineMemo", {"a\r\nb\rc\nd"}, "3:a b c d"},
        {"StrTrim", {" \t a b \n"}, "3:a b"},
        {"StrTrim", {"\x81\x40 a\x81\x40", "1"}, "3:a"},
        {"StrTrim", {"\x81\x40 a", "0"}, "3:\x81\x40 a"},
        {"StrCompare", {"a", "b"}, "1:-1"},
        {"StrCompare", {"", "a"}, "1:-1"},
        {"CompareNoCase", {"ABC", "abd", "2"}, "1:0"},
        {"CompareNoCase", {"ABC", "abd"}, "1:-1"},
        {"ShortenSpace", {"  a   b  "}, "3: a b"},
        {"StrSanitize", {"<a href=\"x\">&'"}, "3:&lt;a href=&quot;x&quot;&gt;&'"},
        {"CensorURLFileName", {"a#b?c\"d%e"}, "3:a%23b_c_d%25e"},
        {"CensorURLFileName", {"my file.tar.gz", "1"}, "3:my+file%2Etar.gz"},
        {"StrEscSingleQuot", {"a'b"}, "3:a&#39;b"},
        {"StrEscAmpersand", {"a&b"}, "3:a&amp;b"},
        {"EscapeJavaScriptString", {"a\\'\"\r\n"}, "3:a\\\\\\'\\\"\\r\\n"},
        {"BaseName", {"dir/sub\\file.txt"}, "3:file.txt"},
        {"BaseName", {"file"}, "3:file"},
        {"CP932ToUTF8", {A}, "3:\xE3\x81\x82"},
        {"UTF8ToNCR", {"\xE3\x81\x82" "a"}, "3:&#x3042;&#x61;"},
        {"NoSuchFunction", {"x"}, "0:"},
    };
    for (const Case& c : cases) {
        // Many cases share a function name, so the first argument is added to the trace. The empty
        // check comes first because args[0] does not exist for calls without arguments.
        SCOPED_TRACE(c.name + (c.args.empty() ? std::string() : " " + c.args[0]));
        EXPECT_EQ(Call(c.name, c.args), c.expected);
    }
}

TEST_F(StringCommandTest, RequestArgumentsSetByFunctions) {
    Call("StrMid", {A + I + U, "1", "4"});
    // StrMid stores the number of bytes it took from the text. The second call gives 2, so the
    // three dots it appends are not counted.
    EXPECT_EQ(ArgOf("len"), "1:4");
    Call("StrMid", {A + I + U + E, "0", "3"});
    EXPECT_EQ(ArgOf("len"), "1:2");
    // The third word names the request argument that receives the outcome, 1 for a successful
    // conversion. UTF8ToNCR takes that name as its second word.
    Call("UTF8ToCP932", {"\xE3\x81\x82", "0", "ok"});
    EXPECT_EQ(ArgOf("ok"), "1:1");
    Call("UTF8ToNCR", {"\xC0\xAF", "bad"});  // an overlong "/" is malformed
    EXPECT_EQ(ArgOf("bad"), "1:0");
}

TEST_F(StringCommandTest, PackAndUnpackRoundTrip) {
    // Space, slash, plus, equals sign and question mark all have a special role in URLs or Base64,
    // so a coding step left out or applied twice would be likely to change this text.
    const std::string text = "a b/" + A + "+=?";
    // substr(2) drops the "3:" that Call puts in front, leaving the packed text itself.
    std::string packed = Call("Pack", {text}).substr(2);
    EXPECT_EQ(Call("Unpack", {packed}), "3:" + text);
}

TEST_F(StringCommandTest, GetResourceUsesOnlySafeFormats) {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/catalog_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/page.ini";
    FILE* f = std::fopen(file.c_str(), "w");
    // fputs copies percent signs as they are, so the file really contains the keys %s%n and %d%d.
    std::fputs("1=First\n5=Fifth\n%s%n=Literal\n%d%d=Two\n", f);
    std::fclose(f);
    ASSERT_TRUE(SetMessageCatalogDirs(dir, nullptr));
    // The part before the dot selects page.ini and the rest is the key. A single %d is replaced by
    // the number, so 5 finds Fifth; without a number, as in the next call, the key becomes 1.
    EXPECT_EQ(Call("GetResource", {"Page.%d", "5"}), "3:Fifth");
    EXPECT_EQ(Call("GetResource", {"Page.%d"}), "3:First");
    // Keys with other conversions, or more than one, are looked up as written.
    EXPECT_EQ(Call("GetResource", {"Page.%s%n", "5"}), "3:Literal");
    EXPECT_EQ(Call("GetResource", {"Page.%d%d", "5"}), "3:Two");
    // The catalog is shared by the process, so it is dropped before the files behind it disappear.
    DestroyMessageCatalog();
    // rmdir removes empty directories only, so the file has to go first.
    std::remove(file.c_str());
    rmdir(dir);
}

TEST(StringOps, CutsNeverReadPastTheEnd) {
    HString out;
    const std::string lead = "ab\x82";  // a lead byte as the last byte
    // The limit of 2 falls before the lone lead byte, so text is left over and the dots appear.
    // With a limit of 3 everything fits, and the lead byte is kept without looking for a partner.
    TruncateSjis(lead.c_str(), 2, out, 3, false);
    EXPECT_STREQ(out.GetText(), "ab...");
    TruncateSjis(lead.c_str(), 3, out, 3, false);
    EXPECT_STREQ(out.GetText(), "ab\x82");
    // Only one byte remains after offset 2, so 1 is returned although 5 were requested.
    EXPECT_EQ(MidSjis(lead.c_str(), 2, 5, out, 3, true), 1);
    const std::string last = A;  // start on the trail byte of the last character
    // Offset 1 lies inside the character, so the start moves to 2, the end of the text, and
    // nothing is left to copy.
    EXPECT_EQ(MidSjis(last.c_str(), 1, 1, out, 3, true), 0);
    EXPECT_STREQ(out.GetText(), "");
    // A percent sign without two hex digits after it is kept as text; decoding it would mean
    // reading beyond the end.
    HString percent("abc%");
    UrlDecodeString(percent);
    EXPECT_STREQ(percent.GetText(), "abc%");
    // Two characters do not fill a Base64 group of four, and the decoder returns an empty text for
    // them.
    HString short64("QQ");
    Base64DecodeString(short64);
    EXPECT_STREQ(short64.GetText(), "");
}

// Byte i of the text is the trail byte of a double-byte character as a
// browser decodes Shift_JIS: it follows an unpaired lead byte and is a valid
// trail byte; any other byte after a lead byte is read on its own.
std::vector<bool> BrowserTrailBytes(const std::string& text) {
    std::vector<bool> trail(text.size(), false);
    // Writing the bound as i + 1 keeps an empty text from underflowing and leaves a lead byte at
    // the very end unpaired.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        // A byte already taken as a trail byte cannot start another pair, even if its value is in
        // the lead range.
        if (!trail[i] && HIsLeadByte(static_cast<unsigned char>(text[i])) &&
            ((next >= 0x40 && next <= 0x7E) || (next >= 0x80 && next <= 0xFC))) {
            trail[i + 1] = true;
        }
    }
    return trail;
}

TEST(StringOps, HtmlEscapingReachesBytesAfterAStrayLeadByte) {
    HString out;
    // The byte after 0x81 is 0x3C or 0x22, both below 0x40 and so no trail bytes; a browser would
    // read them as markup. The pair 95 5C is a real character and must pass through unchanged.
    EscapeHtml("\x81<script>\x81\"\x95\x5C<", out);
    EXPECT_STREQ(out.GetText(), "\x81&lt;script&gt;\x81&quot;\x95\x5C&lt;");
    // The ampersand is escaped even though "amp" follows it, since nothing here treats existing
    // entities as finished.
    HString amp("\x81&amp");
    EscapeAmpersand(amp);
    EXPECT_STREQ(amp.GetText(), "\x81&amp;amp");
}

TEST(StringOps, JsEncodingLeavesNothingThatClosesAString) {
    HString stray("\x82\"\x82<\x95\x5C\"\x81");
    JsEncodeString(stray);
    EXPECT_STREQ(stray.GetText(), "?\\\"?\\u003c\x95\x5C\\\"?");
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Lead bytes, trail bytes and bare special characters are mixed, so random texts contain
    // complete pairs as well as stray halves.
    const std::string alphabet = "<>&/\r\n\"'\\ab \x82\xA0\x95\x5C";
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        HString encoded(text.c_str());
        JsEncodeString(encoded);
        const std::string out = encoded.GetText();
        const std::vector<bool> trail = BrowserTrailBytes(out);
        // Counts the backslashes directly before the current byte. One before a quote escapes it,
        // but two form an escaped backslash and would leave the quote free to close the string, so
        // the count must be odd.
        int backslashes = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(out[i]);
            if (!trail[i]) {
                ASSERT_EQ(std::string("<>&/\r\n").find(static_cast<char>(c)), std::string::npos)
                    << text;
                if (c == '"' || c == '\'') {
                    ASSERT_EQ(backslashes % 2, 1) << text;
                }
            }
            // A 0x5C that is a trail byte resets the count, because a browser reads it as part of
            // a character and not as an escape.
            backslashes = (!trail[i] && c == '\\') ? backslashes + 1 : 0;
        }
    }
}

// Our URL and Base64 coding against Python's urllib.parse and base64.
TEST(StringOps, CodingAgreesWithPython) {
    REQUIRE_COMPONENT(test_components::PythonHas("urllib.parse,base64"), "python3");
    std::mt19937 random(11);
    std::string lines;
    std::vector<std::string> inputs;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // At least one byte is needed: an empty text would leave fields blank, and the split in
        // the Python script would then not find four of them.
        const int length = 1 + static_cast<int>(random() % 30);
        // Zero is left out because the texts are passed on as C strings, which would end there.
        for (int i = 0; i < length; ++i) text += static_cast<char>(1 + random() % 255);
        inputs.push_back(text);
        HString url(text.c_str());
        UrlEncodeString(url);
        HString sjis;
        UrlEncodeSjis(text.c_str(), sjis);
        HString b64(text.c_str());
        Base64EncodeString(b64);
        char hex[8];
        std::string hexText;
        // With a signed char, 0x82 would be extended to a negative int and print as more than two
        // digits.
        for (unsigned char c : text) {
            std::snprintf(hex, sizeof(hex), "%02x", c);
            hexText += hex;
        }
        lines += hexText + " " + url.GetText() + " " + sjis.GetText() + " " + b64.GetText() + "\n";
    }
    // The script decodes both URL forms and the Base64 text and compares them with the raw bytes
    // given in hex. Plus signs are turned into spaces first, since unquote_to_bytes leaves them
    // alone. Standard output carries Python's own encoding of each input for the way back, so the
    // mismatch count goes to standard error.
    const char* script =
        "import sys,base64,urllib.parse as u\n"
        "bad=0\n"
        "for line in sys.stdin:\n"
        "  h,a,b,c=line.split()\n"
        "  raw=bytes.fromhex(h)\n"
        "  for enc in (a,b):\n"
        "    if u.unquote_to_bytes(enc.replace('+',' ')) != raw: bad+=1\n"
        "  if base64.b64encode(raw).decode() != c: bad+=1\n"
        "  if base64.b64decode(c) != raw: bad+=1\n"
        "  print(u.quote_plus(raw))\n"
        "sys.stderr.write('mismatches %d\\n' % bad)\n"
        "sys.exit(1 if bad else 0)\n";
    char path[] = "/tmp/coding_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The stream takes over the descriptor, so the fclose below closes both and flushes the data
    // before Python reads the file.
    FILE* f = fdopen(fd, "w");
    std::fputs(lines.c_str(), f);
    std::fclose(f);
    // The shell gets the script inside double quotes, so the script may not contain double quotes,
    // dollar signs or backquotes.
    std::string command = std::string("python3 -c \"") + script + "\" < " + path;
    int status = 0;
    const std::string quoted = test_components::CommandOutput(command, &status);
    EXPECT_EQ(status, 0);
    // The file is removed before the loop, where a failed ASSERT would leave the function early.
    std::remove(path);
    // Our decoder over Python's quote_plus gives the input back, except for
    // inputs holding a zero byte (never here: bytes start at 1).
    size_t pos = 0;
    for (const std::string& text : inputs) {
        // quote_plus writes a line feed as %0A, so each line break in the output ends exactly one
        // input, in the order they were sent.
        size_t end = quoted.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        HString encoded(quoted.substr(pos, end - pos).c_str());
        UrlDecodeString(encoded);
        // Building the string with its length also compares the decoded size, so extra bytes after
        // a zero would not go unnoticed.
        EXPECT_EQ(std::string(encoded.GetText(), encoded.GetLength()), text);
        pos = end + 1;
    }
}

}  // namespace
