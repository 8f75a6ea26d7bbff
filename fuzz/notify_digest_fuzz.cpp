// libFuzzer target for two readers of received mail text: the digest check
// of notification header fields, and the schedule links marked up in a mail
// body. The input is split at NUL bytes into a header text, a mail text and
// a marker. The digest input always ends with the fixed text and a header
// never verifies under an empty fixed text; the marked-up text holds no "<"
// but those of its own markup, and every line feed became "<br>".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Mail/HMailHeaderCreator.h"
#include "QorinObject/PersonalTools/HScheduleLinks.h"
#include "VESKTools/HException.h"

namespace {

constexpr const char* kFixed = "fuzz fixed text of forty-one characters..";

// The text with the markup's own tags taken out.
std::string WithoutMarkup(std::string text) {
    for (const char* tag : {"<font color=green>", "<font color=#000000>", "</font>", "<br>",
                            "</a>"}) {
        const std::string t(tag);
        for (size_t at; (at = text.find(t)) != std::string::npos;) text.erase(at, t.size());
    }
    return text;
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string nul(1, '\0');
    seeds.push_back("X-Brenla-Notify-App-Name: Brenla Tamvik\r\nx-brenla-notify-date:  x\r\n"
                    " folded\r\nX-Brenla-Notify-Digest: 0123\r\n\r\n" + nul +
                    "Hi\n--\nschedule:\n\x93\xfa\x95\x74\x81\x40\x81\x40\x81\x40:2026\x94\x4e"
                    "12\x8c\x8e" "10\x93\xfa\x81\x69\x96\xd8\x81\x6a\n"
                    "\x8e\x9e\x8d\x8f\x81\x40\x81\x40\x81\x40:09\x8e\x9e" "00\x95\xaa\x81\x60"
                    "17\x8e\x9e" "30\x95\xaa\n<script>\n--\nbye" + nul + "--");
    seeds.push_back("Subject: x\r\nX-Brenla-Notify:\r\n" + nul + "a\nM\nb<i>\nM" + nul + "M");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = fuzz::Split(data, size, std::string(1, '\0'), 3);
    const std::string header = parts[0];
    const std::string text = parts.size() > 1 ? parts[1] : "";
    const std::string marker = parts.size() > 2 ? parts[2] : "";

    HString input;
    BuildNotifyDigestInput(header.data(), static_cast<int32_t>(header.size()), kFixed, input);
    const std::string built(input.GetText(), static_cast<size_t>(input.GetLength()));
    const std::string fixed(kFixed);
    fuzz::Check(built.size() >= fixed.size() &&
                    built.compare(built.size() - fixed.size(), fixed.size(), fixed) == 0,
                "the digest input ends with the fixed text");
    VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()), kFixed);
    fuzz::Check(!VerifyNotifyDigest(header.data(), static_cast<int32_t>(header.size()), ""),
                "nothing verifies without a fixed text");

    HString out;
    try {
        out = LinkSchedulesInMail(text.c_str(), marker.c_str(), "", "");
    } catch (const HException&) {
        // The linkage values need a login user's personal data, which this
        // target has not: the markup itself ran to that point.
        return 0;
    }
    const std::string shown(out.GetText(), static_cast<size_t>(out.GetLength()));
    fuzz::Check(shown.find('\n') == std::string::npos, "every line feed became <br>");
    // A link's query is the markup's own (a "<" never comes from the text,
    // so the link's opening tag cannot be forged by it).
    std::string rest = shown;
    const std::string link = "<a href=\"qorin.cgi?page=ScheduleEntry";
    for (size_t at; (at = rest.find(link)) != std::string::npos;) {
        const size_t end = rest.find("\">", at);
        fuzz::Check(end != std::string::npos, "a link's href is closed");
        rest.erase(at, end + 2 - at);
    }
    rest = WithoutMarkup(rest);
    fuzz::Check(rest.find('<') == std::string::npos, "no tag comes from the mail text");
    return 0;
}
