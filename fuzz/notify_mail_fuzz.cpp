// libFuzzer target for the reader of sibling products' notification mails:
// arbitrary header and body bytes through Parse, in both conversion modes,
// with and without allowed domains. The input is split at NUL bytes into a
// header, a body and a control part (its first byte picks the mode and the
// domain list). The header and body go in as exactly sized heap copies, so
// a read past either length is caught. An accepted mail has an App-Name and
// an http(s) App-URL, an icon that is empty, http(s) or a product icon, and
// an abstract from the body of at most 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Notify/HNotifyMail.h"
#include "VESKTools/HDigest.h"
#include "VESKTools/HException.h"

namespace {

constexpr const char* kSecret = "fuzz fixed text of forty-one characters..";

std::unique_ptr<char[]> Copy(const std::string& bytes) {
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

bool StartsNoCase(const HString& text, const char* prefix) {
    return HStrNCmpNoCase(text.GetText(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string nul(1, '\0');
    const std::string values = "Brenla Yarl-http://yarl.example.jp/1-=?iso-2022-jp?B?GyRCMCEbKEI=?=";
    HString digest;
    const std::string input = values + "-" + kSecret;
    MakeMD5Hex(digest, input.data(), static_cast<int>(input.size()));
    seeds.push_back("From: a@example.jp\r\nSubject: =?utf-8?q?=E3=81=82_b?=\r\n"
                    "X-Brenla-Notify-App-Name: Brenla Yarl\r\n"
                    "x-brenla-notify-app-url: http://yarl.example.jp/1\r\n"
                    "X-Brenla-Notify-Name: =?iso-2022-jp?B?GyRCMCEbKEI=?=\r\n"
                    "X-Brenla-Notify-Digest: " + std::string(digest.GetText()) + "\r\n"
                    "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + nul +
                    "44GC44GE44GG44GI44GKCg==\r\n" + nul + "\x03");
    seeds.push_back("X-Brenla-Notify-App-Name: Brenla Juvet\r\n"
                    "X-Brenla-Notify-App-URL: http://juvet.example.jp/x\r\n\t=?a?b\r\n"
                    "X-Brenla-Notify-Icon-URL: javascript:x\r\n"
                    "Content-Type: text/plain =?x?q\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n"
                    "Subject: \x1B$B0!\x1B(B\r\n\r\n" + nul + "a=3Db=\r\nc" + nul + "\x82");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, std::string(1, '\0'), 3);
    const std::string header = parts[0];
    const std::string body = parts.size() > 1 ? parts[1] : "";
    const unsigned char control =
        parts.size() > 2 && !parts[2].empty() ? static_cast<unsigned char>(parts[2][0]) : 0;

    ResetAllowedNotifyDomains();
    if ((control & 0x80) != 0) {
        AddAllowedNotifyDomain("http://juvet.example.jp");
        AddAllowedNotifyDomain("https://yarl.example.jp/");
    }
    const std::unique_ptr<char[]> headerCopy = Copy(header);
    const std::unique_ptr<char[]> bodyCopy = Copy(body);
    HNotifyMail reader;
    reader.SetDigestText((control & 0x40) != 0 ? "" : kSecret);
    const int32_t mode = (control & 3) == 2 ? 2 : (control & 3) == 1 ? 1 : 3;
    bool accepted = false;
    try {
        accepted = reader.Parse(headerCopy.get(), static_cast<int32_t>(header.size()),
                                bodyCopy.get(), static_cast<int32_t>(body.size()), 1800000000,
                                mode);
    } catch (const HToolsException&) {
        // Memory exhaustion while collecting fields is the one failure that
        // raises.
        return 0;
    }
    if (accepted) {
        const NotifyMailData& mail = reader.GetData();
        fuzz::Check(!mail.AppName.IsEmpty(), "an accepted mail has an App-Name");
        fuzz::Check(StartsNoCase(mail.AppURL, "http:") || StartsNoCase(mail.AppURL, "https:"),
                    "an accepted App-URL is a web address");
        fuzz::Check(mail.IconURL.IsEmpty() || StartsNoCase(mail.IconURL, "http:") ||
                        StartsNoCase(mail.IconURL, "https:") ||
                        std::strncmp(mail.IconURL.GetText(), "notify_", 7) == 0,
                    "an icon is a web address or a product icon");
        fuzz::Check(mail.hasAbstract || mail.Abstract.GetLength() <= kNotifyAbstractMax,
                    "an abstract from the body holds at most 128 bytes");
        fuzz::Check(reader.PassedByDigest() || (control & 0x80) != 0,
                    "without allowed domains only the digest accepts");
    }
    fuzz::Check((control & 0x40) == 0 || !reader.VerifyDigest(),
                "nothing verifies without a shared text");
    reader.Clear();
    ResetAllowedNotifyDomains();
    return 0;
}
