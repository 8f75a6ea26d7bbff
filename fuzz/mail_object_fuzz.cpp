// libFuzzer target for the mail objects. The first byte selects: even, the
// rest is the raw text of a received mail, read through HMail from its data
// file (text body, every computed name, the leaf walk with each part's
// values and card, the sizes and the part bodies written to a null stream);
// odd, the rest is split at NUL bytes into a mail date for ParseMailDate and
// an address text for SplitMailAddress.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Mail/HMail.h"
#include "QorinObject/Mail/HMailAddress.h"
#include "QorinObject/Mail/HMailDate.h"
#include "VESKTools/HPageOutput.h"
#include "VESKTools/HString.h"
#include "server/HServerContext.h"
#include "server/HSystem.h"

namespace {

// Asked of the whole mail, each once before a character set is given.
const char* const kNames[] = {
    "Unread",   "FileAttached", "SizeKB",        "ContentType",    "MIMEType",        "Type",
    "FileName", "Data",         "FromName",      "FromMail",       "OrgName",         "ReplyTo",
    "ReplyCc",  "ReplySubject", "ReplyContents", "ForwardSubject", "ForwardContents", "SubjectNCR",
    "FromNCR",  "ToNCR",        "CcNCR",         "DataNCR",        "FileNameNCR",
};
// Asked of each leaf part that the walk reaches.
const char* const kPartNames[] = {"ContentType", "MIMEType", "MainType", "SubType", "Type",
                                  "Name",        "NameNCR",  "TextData", "Size",    "ParentType"};

// The data tree of this process: a file directory under /tmp.
const std::string& FileDirectory() {
    // Runs once, on the first mail. The root directory gets a trailing "/", while the returned
    // path has none, so callers add their own.
    static const std::string root = [] {
        const std::string dir = fuzz::TempPath("mail_object_fuzz");
        std::string command = "mkdir -p '" + dir + "/vesk5/file/Personal/1'";
        if (std::system(command.c_str()) != 0) fuzz::Fail("cannot make the data tree");
        SetStandardBaseDirectories();
        RootDirectory() = (dir + "/").c_str();
        return dir;
    }();
    return root;
}

// Opened once and shared by all runs; it is not closed between them.
FILE* NullStream() {
    static FILE* stream = std::fopen("/dev/null", "w");
    return stream;
}

// Puts the raw bytes where the mail object looks for its data, then reads everything from it. The
// address and subject fields are fixed texts set by hand, so the input varies only the data file
// and the size.
void ReadMail(const std::string& raw) {
    // An object that is not stored has the ID 0: its data file is
    // "Personal/1/0".
    const std::string path = FileDirectory() + "/vesk5/file/Personal/1/0";
    if (!fuzz::WriteFile(path, raw.data(), raw.size())) fuzz::Fail("cannot write the mail");
    // Page output goes to the null stream until the end of this function, which sets it back to
    // stdout.
    HPageOutput::Instance().SetStream(NullStream());
    HMail mail(nullptr);
    // These two names must match the directory made in FileDirectory and the path written above.
    mail.SetSourceLocation("Personal", "1");
    mail.SetString("From", "Taro <taro@example.jp>");
    mail.SetString("To", "a@x.jp, \"B\" <b@x.jp>");
    mail.SetString("Cc", "c@x.jp (C)");
    mail.SetString("Subject", "subject");
    mail.SetInt("Size", static_cast<int32_t>(raw.size()));
    for (const char* name : kNames) mail.GetValue(name);
    // Two of the names are read again, now with a character set on the mail.
    mail.SetString("CharSet", "UTF-8");
    mail.GetValue("SubjectNCR");
    mail.GetValue("DataNCR");
    mail.Invoke("Preload", nullptr);
    mail.Invoke("Contents", nullptr);
    for (int32_t kind = 0; kind < 12; ++kind) mail.GetContentSize(kind);
    int32_t leaves = 0;
    // Visits at most 64 leaves. The count is also the index of the current part, as it goes up
    // only after the body: the third part of the walk must be the very object that GetPart(2)
    // returns.
    for (HIterator* it = mail.Iterate(); it->HasNext() && leaves < 64; ++leaves) {
        HObject* part = it->GetNext();
        fuzz::Check(part != nullptr, "a pending part after HasNext");
        for (const char* name : kPartNames) part->GetValue(name);
        if (HObject* card = part->GetObject("VCard")) card->GetValue("VCardLastName");
        part->Invoke("Contents", nullptr);
        fuzz::Check(mail.GetPart(leaves) == part, "the walk and the numbered parts agree");
    }
    if (HMailParts* parts = mail.GetParts(); parts->GetCount() > 0) {
        // Comes after the walk, so the parts were read with their bodies first; the size is then
        // asked of a part without them.
        parts->GetAt(0)->StripBodies();
        parts->GetAt(0)->GetValue("Size");
    }
    HPageOutput::Instance().SetStream(stdout);
}

// The first piece is the date and the second the address; without a NUL byte the address text is
// empty.
void ParseTexts(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, std::string(1, '\0'), 2);
    // An arbitrary mark: when the parse fails it must still be 77. After a success the value is
    // not checked.
    int32_t stamp = 77;
    HString date(parts[0].c_str());
    if (!ParseMailDate(stamp, date)) fuzz::Check(stamp == 77, "a failed parse changed the output");
    HString name("kept");
    HString address;
    SplitMailAddress(parts.size() > 1 ? parts[1].c_str() : "", name, address);
    // The length is tested first, because an empty address has no first or last character to look
    // at.
    fuzz::Check(address.GetLength() == 0 ||
                    (address.GetAt(0) != ' ' && address.GetAt(address.GetLength() - 1) != ' '),
                "the address is trimmed");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    // The explicit length keeps the NUL selector byte, which a plain literal would lose. This mail
    // nests one multipart in another and has four leaves: plain text, HTML, a card and an image.
    seeds.emplace_back(
        std::string("\x00", 1) +
        "From: a@x.jp\r\nSubject: =?UTF-8?B?8J+YgA==?=\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n--b2\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n\r\n\xe6\x97\xa5 \xf0\x9f\x98\x80\r\n"
        "--b2\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--b2--\r\n"
        "--b1\r\nContent-Type: text/x-vcard; name=\"a b.vcf\"\r\n\r\n"
        "BEGIN:VCARD\r\nN:Last;First\r\nNOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\nEND:VCARD\r\n"
        "--b1\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4AAQ\r\n"
        "--b1--\r\n");
    seeds.emplace_back(
        std::string("\x00", 1) +
        "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n\x1b$BF|K\\\x1b(B\r\n");
    // A selector of 1 leads to the text parsers; the single NUL in the middle parts the date from
    // the address.
    seeds.emplace_back(std::string("\x01", 1) + "Mon, 5 Jan 2009 10:20:30 +0900" +
                       std::string("\0", 1) + "\"Taro, Y\" <t@x.jp>");
    seeds.emplace_back(std::string("\x01", 1) + "5 Jan 09 10:20 JST" + std::string("\0", 1) +
                       "t@x.jp (Taro)");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Only the lowest bit counts, so 2 selects a mail and 3 the two texts. The rest may be empty
    // in both cases.
    if ((data[0] & 1) == 0) {
        ReadMail(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        ParseTexts(data + 1, size - 1);
    }
    return 0;
}
