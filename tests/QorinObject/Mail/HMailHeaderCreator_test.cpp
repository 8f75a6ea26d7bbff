// The notification headers of outgoing notification mails and their digest:
// what reaches the message's header list, what the digest covers, the date
// form under two time zones, and the receiving check (against Python's
// hashlib for the digest itself).

#include "QorinObject/Mail/HMailHeaderCreator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "TestComponents.h"
#include "maillib/MimeBuffer.h"
#include "maillib/SmtpMessage.h"
#include "server/HServerContext.h"

namespace {

// The digest test pastes this text into a Python literal inside a shell command, so it must stay
// free of quotes, backslashes and other characters that the shell or Python would read
// differently.
constexpr const char kSecret[] = "shared-notify-text-for-tests-0123456789ab";

// Each test runs with its own temporary root directory holding a qorin.ini with the shared text,
// and with an initialised message that the creators under test write into.
class HeaderCreatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char dir[] = "/tmp/qorin_headers_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        root_ = std::string(dir) + "/";
        // RootDirectory() is process-wide and assigned through its reference, so the old value is
        // kept for TearDown. Otherwise later tests would look for their settings in a directory
        // that is gone.
        savedRoot_ = RootDirectory();
        RootDirectory() = root_.c_str();
        WriteSecret(kSecret);
        SmtpMessageInit(&message_);
    }
    void TearDown() override {
        SmtpMessageFree(&message_);
        RootDirectory() = savedRoot_;
        std::system(("rm -rf '" + root_ + "'").c_str());
    }
    void WriteSecret(const std::string& text) {
        // Opening the file truncates it, so a later call replaces the shared text. The temporary
        // stream is closed at the end of the statement, which puts the new text on disk before the
        // next check reads it.
        std::ofstream(root_ + "qorin.ini") << "[Mail]\nNotifyDigestText=" << text << "\n";
    }
    // The fields added so far as header lines.
    std::string Headers() {
        std::string out;
        if (message_.extraHeaders == nullptr) return out;
        const char* data = reinterpret_cast<const char*>(message_.extraHeaders->data);
        // Each field in the buffer ends with a zero byte, which is turned into a line break here.
        // The loop therefore runs to the stored length, as a string function would stop after the
        // first field.
        for (uint32_t i = 0; i < message_.extraHeaders->length; ++i) {
            if (data[i] == '\0') {
                out += "\r\n";
            } else {
                out += data[i];
            }
        }
        return out;
    }

    std::string root_;
    HString savedRoot_;
    SmtpMessage message_;
};

TEST_F(HeaderCreatorTest, ValuesAsWrittenAndDigested) {
    HMailHeaderCreator creator(&message_);
    // 200 bytes exceed the limit of 128, so the last 72 must be missing from both the header and
    // the digest text.
    const std::string longValue(200, 'a');
    struct Case {
        const char* name;
        std::string value;
        bool added;
        std::string written;
    } cases[] = {
        {"Brenla-Notify-App-Name", "Brenla Tamvik", true, "Brenla Tamvik"},
        {"Brenla-Notify-Empty", "", false, ""},
        {"", "value", false, ""},
        {"Brenla-Notify-Long", longValue, true, std::string(128, 'a')},
        {"Brenla-Notify-Blanks", "  lead", true, "  lead"},
        // A double-byte character starting at byte 127 is left out whole.
        {"Brenla-Notify-Cut", std::string(127, 'b') + "\x82\xa0", true, ""},
    };
    std::string digested;
    for (const Case& c : cases) {
        EXPECT_EQ(c.added, creator.AddHeader(c.name, c.value.c_str())) << c.name;
    }
    const std::string headers = Headers();
    EXPECT_NE(std::string::npos, headers.find("X-Brenla-Notify-App-Name: Brenla Tamvik\r\n"));
    EXPECT_NE(std::string::npos,
              headers.find("X-Brenla-Notify-Long: " + std::string(128, 'a') + "\r\n"));
    // Three blanks follow the colon: the separator and the two that lead the value. The digest
    // text below has "lead" without them.
    EXPECT_NE(std::string::npos, headers.find("X-Brenla-Notify-Blanks:   lead\r\n"));
    EXPECT_EQ(std::string::npos, headers.find("Empty"));
    // Values stand in the order they were added, each followed by "-", the last one too. The
    // refused empty value and empty name leave no stray "-" behind.
    EXPECT_EQ("Brenla Tamvik-" + std::string(128, 'a') + "-lead-" + std::string(127, 'b') + "-",
              creator.GetDigestText().GetText());

    // A Japanese value is written as encoded words on one line, and the
    // digest covers the encoded text.
    HMailHeaderCreator japanese(&message_);
    // A second creator on the same message starts with an empty digest text, while the message
    // keeps the fields of the first.
    ASSERT_TRUE(japanese.AddHeader("Brenla-Notify-Name",
                                   "\x83\x8d\x83\x4f\x83\x43\x83\x93\x91\x4f\x83\x86\x81\x5b"
                                   "\x83\x55\x81\x5b\x83\x8d\x83\x4f\x83\x43\x83\x93"));
    const std::string written = japanese.GetDigestText().GetText();
    EXPECT_EQ("=?", written.substr(0, 2));
    EXPECT_EQ(std::string::npos, written.find('\r'));
    // Dropping the closing "-" from the digest text gives exactly the value that was written to
    // the header.
    EXPECT_NE(std::string::npos, Headers().find("X-Brenla-Notify-Name: " +
                                                written.substr(0, written.size() - 1) + "\r\n"));

    // A value the library refuses (a line break) is neither written nor
    // digested.
    HMailHeaderCreator refused(&message_);
    EXPECT_FALSE(refused.AddHeader("Brenla-Notify-Subject", "a\r\nX-Evil: 1"));
    EXPECT_STREQ("", refused.GetDigestText().GetText());
    EXPECT_EQ(std::string::npos, Headers().find("X-Evil"));
}

TEST_F(HeaderCreatorTest, DateInLocalTimeWithItsOffset) {
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer that getenv returned. After
    // this, the pointer only tells whether TZ was set at all.
    const std::string saved = old != nullptr ? old : "";
    // One moment, 09:38:05 in UTC, is shown in each zone. In a POSIX zone text a positive offset
    // lies west of Greenwich, so "NST3:30" gives 06:08:05 and -0330.
    struct Case {
        const char* zone;
        const char* text;
    } cases[] = {
        {"Asia/Tokyo", "Sat, 12 Dec 2026 18:38:05 +0900"},
        {"NST3:30", "Sat, 12 Dec 2026 06:08:05 -0330"},
        {"UTC", "Sat, 12 Dec 2026 09:38:05 +0000"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        HString text;
        ASSERT_TRUE(FormatNotifyDate(1797068285, text));
        EXPECT_STREQ(c.text, text.GetText()) << c.zone;
    }
    if (old != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        // A TZ that was unset is removed again, since an empty TZ would mean UTC and not the
        // system's zone.
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(HeaderCreatorTest, DigestFieldAndTheReceivingCheck) {
    REQUIRE_COMPONENT(test_components::PythonHas("hashlib"), "python3 with hashlib");
    HMailHeaderCreator creator(&message_);
    ASSERT_TRUE(creator.AddHeader(kNotifyAppNameField, "Brenla Tamvik"));
    ASSERT_TRUE(creator.AddHeader(kNotifyAppVerField, "9.0.0"));
    ASSERT_TRUE(creator.AddHeader(kNotifyAppUniqueIDField, "qorin-0000000001-00002-00003-4-5-6"));
    ASSERT_TRUE(creator.AddDigestHeader());
    // The digest is the MD5 of the three values in the order added, each followed by "-", and then
    // the shared text. The empty end argument keeps a line break out of the output, so it can be
    // compared as it is.
    const std::string expected = test_components::CommandOutput(
        "python3 -c \"import hashlib; print(hashlib.md5(b'Brenla Tamvik-9.0.0-"
        "qorin-0000000001-00002-00003-4-5-6-" +
        std::string(kSecret) + "').hexdigest(), end='')\"");
    const std::string headers = Headers();
    EXPECT_NE(std::string::npos, headers.find("X-Brenla-Notify-Digest: " + expected + "\r\n"))
        << headers;
    EXPECT_TRUE(CheckNotifyMailDigest(headers.c_str()));
    // Any changed value, a missing digest or another shared text fails.
    std::string changed = headers;
    // Only the version value changes and the digest field stays, so the recomputed digest no
    // longer matches it.
    changed.replace(changed.find("9.0.0"), 5, "9.0.1");
    EXPECT_FALSE(CheckNotifyMailDigest(changed.c_str()));
    EXPECT_FALSE(CheckNotifyMailDigest(
        headers.substr(0, headers.find("X-Brenla-Notify-Digest")).c_str()));
    // The headers are unchanged here. The check has to read the settings file anew to notice the
    // other text.
    WriteSecret("another-text");
    EXPECT_FALSE(CheckNotifyMailDigest(headers.c_str()));

    // Without a shared text no digest is written and none passes.
    WriteSecret("");
    // A fresh message is needed, because message_ already carries a digest field from above.
    SmtpMessage plain;
    SmtpMessageInit(&plain);
    HMailHeaderCreator unsignedCreator(&plain);
    ASSERT_TRUE(unsignedCreator.AddHeader(kNotifyAppNameField, "Brenla Tamvik"));
    EXPECT_FALSE(unsignedCreator.AddDigestHeader());
    EXPECT_EQ(nullptr, std::strstr(reinterpret_cast<const char*>(plain.extraHeaders->data),
                                   "Digest"));
    // These headers passed earlier with the right text, so it is the empty shared text alone that
    // makes them fail.
    EXPECT_FALSE(CheckNotifyMailDigest(headers.c_str()));
    SmtpMessageFree(&plain);
}

}  // namespace
