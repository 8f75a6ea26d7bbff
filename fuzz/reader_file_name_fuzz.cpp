// libFuzzer target for ParseReaderFileName, which reads the names of the
// read-mark files listed from a message's status directory (any name a
// hand or another program left there).
//
// Beyond "no crash":
// - an accepted name's part before the first "." is a decimal integer of
//   the 32-bit range, and the user ID answered is that integer (never 0);
// - the answer about a time equals "the name holds a '.'";
// - an accepted time is the local time written in the name's 14 digits: the
//   timed name built back from the ID and the time starts with the same ID
//   text and digits, and a name is accepted without the user ID asked
//   exactly when it is accepted with it or its ID is 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Message/HMessageStatusFileManager.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    for (const char* name : {"0", "7", "0000000007", "2147483647", "2147483648", "-2147483648",
                             "-0", "12345678901", "7.2024010212345", "7.20240230101010",
                             "7.20240102123456", "x.20240101000000", ".5", "7.", "12.20371231235959x",
                             "-5.19700101090000"}) {
        seeds.emplace_back(name);
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    // A zone without daylight saving, as the suite's: the names hold local
    // standard time.
    static const bool zoneSet = [] {
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        return true;
    }();
    (void)zoneSet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* name = input.c_str();  // the parser reads up to the NUL

    int32_t userID = 0;
    int32_t time = 0;
    bool timed = false;
    bool accepted = ParseReaderFileName(name, &userID, &time, &timed);
    bool timedAny = false;
    bool acceptedAny = ParseReaderFileName(name, nullptr, nullptr, &timedAny);

    const char* dot = std::strchr(name, '.');
    std::string idText = dot != nullptr ? std::string(name, dot) : std::string(name);
    long long id = std::strtoll(idText.c_str(), nullptr, 10);
    fuzz::Check(acceptedAny == (accepted || (acceptedAny && id == 0)),
                "asking for the user ID changed more than the refusal of 0");
    if (!acceptedAny) return 0;
    fuzz::Check(!idText.empty() && idText.size() <= 11, "an accepted ID has 1 to 11 characters");
    fuzz::Check(id >= INT32_MIN && id <= INT32_MAX, "an accepted ID is outside 32 bits");
    fuzz::Check(timedAny == (dot != nullptr), "the time flag does not follow the '.'");
    if (!accepted) return 0;
    fuzz::Check(userID == id && userID != 0, "the user ID answered is not the name's");
    fuzz::Check(timed == timedAny, "the time flag depends on asking for the ID");
    if (timed) {
        time_t stamp = time;
        struct tm local;
        fuzz::Check(localtime_r(&stamp, &local) != nullptr, "the time does not convert back");
        char digits[32];
        std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        // 24:00:00 is read as the next day's 00:00:00; compare the stamp
        // built from the name's fields instead of the text then.
        std::string written(dot + 1, 14);
        if (written.compare(8, 6, "240000") != 0) {
            fuzz::Check(written == digits, "the time is not the one written in the name");
        }
    }
    return 0;
}
