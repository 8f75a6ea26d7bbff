// The stored holder of a raw message text: its stored form written and read
// within bounds, and a mail whose text lies in an owned "Source" object
// instead of a data file. No class of the program derives from HMailSource;
// the test registers its own.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MailTestSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "VESKTools/HDatabaseBuffer.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"

namespace {

using mail_test::MailTest;
using mail_test::Text;

// Read and Write pass straight on to the base class, so the tests exercise the stored form of
// HMailSource and not one of their own.
class TestMailSource : public HMailSource {
public:
    using HMailSource::HMailSource;
    // This is the name that the registration below uses and that CreateObject is called with, so
    // the two must stay the same.
    const char* GetClassName() override { return "TestMailSource"; }
    void Read(HDatabaseBuffer& buffer) override { ReadSource(buffer); }
    void Write(HDatabaseBuffer& buffer) override { WriteSource(buffer); }
    // Parses the text into the record and then marks the object as modified, as the load works on
    // the record directly and the commit has to store the new text.
    void SetText(const std::string& text) {
        MimePartLoad(&m_record, text.data(), static_cast<int32_t>(text.size()), 3);
        SetModified();
    }
};

// Registered during static initialisation, before a test can ask for the class by name.
HObjectRegister<TestMailSource> s_registerTestSource("TestMailSource");

TEST(HMailSourceTest, StoredFormIsTheLengthAndTheText) {
    TestMailSource source(nullptr);
    const std::string text = "Subject: s\r\n\r\nbody\r\n";
    source.SetText(text);
    // The text is 20 bytes long, which makes the expected size 82.
    EXPECT_EQ(source.GetSize(), 12 + 14 + 4 + static_cast<int32_t>(text.size()) + 32);

    HDatabaseBuffer out;
    // The buffer has room for the 4-byte length and the 20 bytes of text, and no more.
    out.Allocate(4 + static_cast<int32_t>(text.size()));
    source.Write(out);
    const std::string bytes(reinterpret_cast<const char*>(out.GetData()),
                            static_cast<size_t>(out.GetLength()));
    // 0x14 is 20, the length of the text. The explicit count of 4 is needed because the expected
    // bytes contain zeros.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x14\x00\x00\x00", 4)) << "i32 little-endian";
    EXPECT_EQ(bytes.substr(4), text);

    TestMailSource back(nullptr);
    HDatabaseBuffer in;
    in.SetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    back.Read(in);
    ASSERT_NE(back.GetRecord()->text, nullptr);
    EXPECT_EQ(std::string(back.GetRecord()->text, static_cast<size_t>(back.GetRecord()->length)),
              text);
    // The header length includes the empty line: 12 bytes for the subject line and 2 for the CR LF
    // after it.
    EXPECT_EQ(back.GetRecord()->headerLength, 14);

    // A length below 0 or beyond the record is corrupt data.
    for (const std::string& corrupt :
         {std::string("\xff\xff\xff\xff", 4), std::string("\x10\x00\x00\x00"
                                                          "abc",
                                                          7)}) {
        // A new object for each case makes the null text below show that the failed read left
        // nothing behind.
        TestMailSource bad(nullptr);
        HDatabaseBuffer damaged;
        // The first record gives a length of -1. The second promises 16 bytes but holds only 3
        // after the length.
        damaged.SetData(corrupt.data(), static_cast<int32_t>(corrupt.size()));
        EXPECT_THROW(bad.Read(damaged), HDatabaseException);
        EXPECT_EQ(bad.GetRecord()->text, nullptr);
    }
}

TEST_F(MailTest, TextOfAnOwnedSourceObjectIsDecodedAndTheObjectUnloaded) {
    Login(0);
    auto* mail = dynamic_cast<HMail*>(PersonalDatabase()->CreateObject("Mail"));
    ASSERT_EQ(Personal()->SetObject("Held", mail), 1);
    auto* source =
        dynamic_cast<TestMailSource*>(PersonalDatabase()->CreateObject("TestMailSource"));
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(mail->SetObject("Source", source), 1);
    source->SetText("Content-Type: text/plain\r\n\r\nheld text\r\n");
    // The commit and the new login make the following reads start from the stored objects instead
    // of those built above.
    CommitRun();

    Login(0);
    auto* again = dynamic_cast<HMail*>(Personal()->GetObject("Held"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Text(again->GetValue("Data")), "held text");
    // The entry for the source stays in the list of owned objects, and only the loaded object
    // behind it is let go.
    HObjectItem* item = again->GetObjects().Find("Source");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->object, nullptr) << "loaded for the decode only";
    // The record is read again when asked for.
    ASSERT_NE(again->GetSource(), nullptr);
    EXPECT_EQ(Text(again->GetValue("Type")), "text/plain");
    EXPECT_EQ(again->GetParts()->GetCount(), 0);
}

}  // namespace
