// The part list of a mail and its parts: values, sub-parts, the card of a
// vCard attachment, the collection view and the dropping of bodies.

#include "QorinObject/Mail/HMailParts.h"

#include <gtest/gtest.h>

#include <string>

#include "MailTestSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "VESKTools/HException.h"
#include "odb/HCollection.h"

namespace {

using mail_test::MailTest;
using mail_test::Text;

// PartValues reads these fields back: the first two fields of N as last and first name, the two
// fields of ORG as company and first post. A change here must be carried over to those checks.
const char kCard[] =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N:Yamada;Taro;;;\r\n"
    "ORG:Brenla;Sales\r\n"
    "EMAIL;INTERNET:taro@example.jp\r\n"
    "END:VCARD\r\n";

// A mixed mail: UTF-8 text, a JPEG, a vCard, a text holding a NUL byte, an
// alternative of two texts.
std::string MixedMail() {
    // The CRLF just before a delimiter belongs to the delimiter, so the extra empty line before
    // each one lets a body keep its own final CRLF. The encoded name of the first part decodes to
    // U+65E5 and U+1F600. The base64 bodies decode to FF D8 FF E0 00 10 and to 61 00 62.
    return "From: a@x.jp\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
           "--outer\r\n"
           "Content-Type: text/plain; charset=UTF-8; name=\"=?UTF-8?B?5pel8J+YgA==?=\"\r\n\r\n"
           "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\r\n"
           "\r\n--outer\r\n"
           "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"photo 1.jpg\"\r\n\r\n"
           "/9j/4AAQ\r\n"
           "\r\n--outer\r\n"
           "Content-Type: text/x-vcard; name=\"taro.vcf\"\r\n\r\n" +
           std::string(kCard) +
           "\r\n--outer\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "YQBi\r\n"
           "\r\n--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
           "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
           "\r\n--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
           "\r\n--inner--\r\n"
           "\r\n--outer--\r\n";
}

// Goes through the five top-level parts in the order MixedMail writes them, then walks the leaves
// of the whole mail.
TEST_F(MailTest, PartValues) {
    HMail* mail = StoreMail(MixedMail());
    HMailParts* parts = mail->GetParts();
    ASSERT_EQ(parts->GetCount(), 5);
    EXPECT_EQ(parts->IsEmpty(), 0);
    // The name is in lower case here and "Parts" further down, so the lookup must ignore case.
    EXPECT_EQ(mail->GetObject("parts"), parts);

    HMailPart* text = parts->GetAt(0);
    EXPECT_EQ(Text(text->GetValue("Type")), "text/plain");
    EXPECT_EQ(Text(text->GetValue("MainType")), "text");
    EXPECT_EQ(Text(text->GetValue("SubType")), "plain");
    // Text values come back in Shift_JIS. U+65E5 becomes 93 FA, while the emoji has no code there
    // and is replaced by 81 AC.
    EXPECT_EQ(Text(text->GetValue("ContentType")),
              "text/plain; charset=UTF-8; name=\"\x93\xfa\x81\xac\"");
    EXPECT_EQ(Text(text->GetValue("TextData")), "\x93\xfa\x96\x7b \x81\xac\r\n");
    // Four bytes for the two kanji, one for the space, two for the replacement mark and two for
    // CRLF make 9. The UTF-8 source has 13.
    EXPECT_EQ(text->GetValue("Size").GetInt(), 9) << "the converted bytes";
    EXPECT_EQ(Text(text->GetValue("Name")), "\x93\xfa\x81\xac");
    // This form of the name keeps the character Shift_JIS lacks as a numeric character reference,
    // where "Name" loses it.
    EXPECT_EQ(Text(text->GetValue("NameNCR")), "\x93\xfa&#x1F600;");
    // A part of the mixed mail reports only "multipart" as its parent, while a part of the
    // alternative reports the full "multipart/alternative".
    EXPECT_EQ(Text(text->GetValue("ParentType")), "multipart");
    EXPECT_EQ(text->GetParentKind(), kMailKindMultipart);
    EXPECT_EQ(text->GetOwner(), mail);
    EXPECT_EQ(text->GetValue("Unknown").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(text->QueryType(HTYPE_COLLECTION), nullptr) << "a part is no collection";

    HMailPart* jpeg = parts->GetAt(1);
    EXPECT_EQ(Text(jpeg->GetValue("Type")), "image/jpeg");
    EXPECT_EQ(jpeg->GetValue("TextData").GetType(), HValue::TYPE_EMPTY);
    // The size counts decoded bytes: eight base64 characters give 6.
    EXPECT_EQ(jpeg->GetValue("Size").GetInt(), 6);
    // The space in the file name of the header comes back as an underscore.
    EXPECT_EQ(Text(jpeg->GetValue("Name")), "photo_1.jpg");
    mail_test::OutputCapture capture;
    jpeg->Invoke("Contents", nullptr);
    // The expected string needs its explicit length, because the fifth byte is NUL and would end a
    // plain literal there.
    EXPECT_EQ(capture.Finish(), std::string("\xff\xd8\xff\xe0\x00\x10", 6));
    EXPECT_EQ(jpeg->Invoke("Other", nullptr).GetType(), HValue::TYPE_EMPTY);

    HMailPart* card = parts->GetAt(2);
    EXPECT_EQ(Text(card->GetValue("Type")), "text/x-vcard");
    HObject* vcard = card->GetObject("VCard");
    ASSERT_NE(vcard, nullptr);
    EXPECT_EQ(Text(vcard->GetValue("VCardLastName")), "Yamada");
    EXPECT_EQ(Text(vcard->GetValue("vcardfirstname")), "Taro");
    EXPECT_EQ(Text(vcard->GetValue("VCardCompanyName")), "Brenla");
    EXPECT_EQ(Text(vcard->GetValue("VCardPostName1")), "Sales");
    EXPECT_EQ(Text(vcard->GetValue("VCardPersonalMail")), "taro@example.jp");
    HObject* none = jpeg->GetObject("VCard");
    ASSERT_NE(none, nullptr) << "a card object even without a card";
    EXPECT_EQ(Text(none->GetValue("VCardLastName")), "");
    EXPECT_EQ(jpeg->GetObject("Other"), nullptr);

    HMailPart* withNul = parts->GetAt(3);
    EXPECT_EQ(withNul->GetValue("TextData").GetType(), HValue::TYPE_EMPTY) << "a NUL byte";
    // The size stays 3 (61 00 62) although the text value is empty, so an empty "TextData" does
    // not mean an empty part.
    EXPECT_EQ(withNul->GetValue("Size").GetInt(), 3);

    HMailPart* alternative = parts->GetAt(4);
    EXPECT_EQ(Text(alternative->GetValue("Type")), "multipart/alternative");
    auto* sub = static_cast<HMailParts*>(alternative->GetObject("Parts"));
    ASSERT_EQ(sub->GetCount(), 2);
    EXPECT_EQ(alternative->GetSubParts(), sub) << "built once";
    EXPECT_EQ(Text(sub->GetAt(0)->GetValue("ParentType")), "multipart/alternative");
    EXPECT_EQ(sub->GetAt(0)->GetParentKind(), kMailKindAlternative);
    EXPECT_EQ(Text(sub->GetAt(1)->GetValue("TextData")), "<p>html</p>\r\n");
    // A part without children still gives a list, an empty one, so callers can ask for the count
    // without a null check.
    EXPECT_EQ(text->GetSubParts()->GetCount(), 0);

    // The walk over the leaves: the alternative is entered.
    const char* leaves[] = {"text/plain", "image/jpeg", "text/x-vcard",
                            "text/plain", "text/plain", "text/html"};
    // Four of the five top-level parts are leaves and the alternative adds two, which makes six.
    // The bound is asserted inside the loop so that a longer walk cannot read past the end of the
    // array.
    int32_t i = 0;
    for (HIterator* it = mail->Iterate(); it->HasNext(); ++i) {
        ASSERT_LT(i, 6);
        EXPECT_EQ(Text(it->GetNext()->GetValue("MIMEType")), leaves[i]);
    }
    EXPECT_EQ(i, 6);
}

TEST_F(MailTest, PartCollectionView) {
    HMail* mail = StoreMail(MixedMail());
    HObject* parts = mail->GetObject("Parts");
    // The part list is reached as a plain HObject here, so the collection view has to come from
    // QueryType. Asking for a target must give null.
    auto* collection = static_cast<HCollection*>(parts->QueryType(HTYPE_COLLECTION));
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(parts->QueryType(HTYPE_TARGET), nullptr);
    EXPECT_EQ(collection->GetCount(), 5);
    // As an unsigned index, -1 is 4294967295 and must fail the upper bound check. With five parts,
    // 4 is the last valid index and 5 the first invalid one.
    EXPECT_EQ(collection->Lookup(static_cast<uint32_t>(-1)), nullptr);
    EXPECT_EQ(collection->Lookup(5), nullptr);
    EXPECT_NE(collection->Lookup(4), nullptr);
    EXPECT_EQ(collection->Add(mail), 0) << "nothing is added";
    int32_t walked = 0;
    for (HIterator* it = collection->GetIterator(); it->HasNext(); it->GetNext()) ++walked;
    EXPECT_EQ(walked, 5);
    // The loop above ran its walk to the end, so this would give 0 if GetIterator went on from the
    // old position.
    HIterator* again = collection->GetIterator();
    EXPECT_EQ(again->HasNext(), 1) << "a new walk starts at the first part";
}

TEST_F(MailTest, StripBodiesKeepsHeadersAndCountsTheDroppedBytes) {
    HMail* mail = StoreMail(MixedMail());
    HMailPart* alternative = mail->GetParts()->GetAt(4);
    MimePart* record = alternative->GetSource();
    ASSERT_NE(record, nullptr);
    MimeMessageParse(record);
    // The expected count is the body of the alternative plus the body of each child. The children
    // also lie inside the parent's body, so their bytes enter the sum twice, once per record.
    int64_t expected = record->length - record->headerLength;
    for (int32_t i = 0; i < record->childCount; ++i) {
        expected += record->children[i]->length - record->children[i]->headerLength;
    }
    // The header is copied before StripBodies runs, because the call shortens the record's text
    // and the copy is what it is compared with.
    const std::string header(record->text, static_cast<size_t>(record->headerLength));
    EXPECT_EQ(alternative->StripBodies(), expected);
    EXPECT_EQ(std::string(record->text, static_cast<size_t>(record->length)), header);
    // Stripping empties the child records but does not remove them, so the structure of the mail
    // can still be read.
    EXPECT_EQ(record->childCount, 2);
    EXPECT_EQ(record->children[0]->length, record->children[0]->headerLength);
    EXPECT_EQ(Text(alternative->GetValue("Type")), "multipart/alternative") << "headers stay";
    EXPECT_EQ(alternative->GetSubParts()->GetAt(0)->GetValue("Size").GetInt(), 0);

    // A part with neither source nor owner must answer every query used here: a fixed type, size
    // 0, an empty parent type and an empty list.
    HMailPart orphan(nullptr, nullptr);
    EXPECT_EQ(orphan.StripBodies(), 0);
    EXPECT_EQ(Text(orphan.GetValue("Type")), "unknown");
    EXPECT_EQ(orphan.GetValue("Size").GetInt(), 0);
    EXPECT_EQ(orphan.GetValue("ParentType").GetType(), HValue::TYPE_EMPTY);
    EXPECT_EQ(orphan.GetSubParts()->GetCount(), 0);
}

}  // namespace
