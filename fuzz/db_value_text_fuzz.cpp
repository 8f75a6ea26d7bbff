// Feeds arbitrary bytes of any length to the database application's value
// parsers. The first byte chooses the maximum of decimals and whether a
// date-time needs its time; the rest is the text, handed over with its
// length and without a terminating NUL. No parser may crash or read past the
// text; what a parser accepts must come back from its formatter in a form
// the parser accepts again with the same result.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HString.h"
#include "db/HDBValueText.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    for (const char* text : {"\x02-12.50", "\x0a.5", "\x01" "2024/2/29", "\x00" "9:05:07",
                             "\x01 2024/1/5 9:30", "\x00" "1:2:3:4", "\x00" "0002024/01/05"}) {
        seeds.emplace_back(text, std::strlen(text) + (text[0] == '\0' ? 1 : 0));
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t decimals = data[0] & 0x0F;
    const bool timeRequired = (data[0] & 0x10) != 0;
    const size_t length = size - 1;
    // The text alone in a buffer of its exact size.
    std::unique_ptr<char[]> text(new char[length > 0 ? length : 1]);
    std::memcpy(text.get(), data + 1, length);
    const auto n = static_cast<int32_t>(length);

    double number = 0;
    if (ParseDBNumber(text.get(), n, decimals, &number)) {
        fuzz::Check(length <= 18, "at most 15 digits, a sign, a zero and a point");
    }
    HString out;
    HDate date;
    if (ParseDBDate(text.get(), n, &date)) {
        fuzz::Check(date.IsValid() != 0, "an accepted date is valid");
        HDate again;
        FormatDBDate(out, date);
        fuzz::Check(ParseDBDate(out.GetText(), &again) && again == date, "date round trip");
    }
    HTime time;
    bool seconds = false;
    if (ParseDBTime(text.get(), n, &time, &seconds)) {
        fuzz::Check(time.IsValid() != 0 && time.hour <= 23, "an accepted time is valid");
        HTime again;
        FormatDBTime(out, time, true);
        fuzz::Check(ParseDBTime(out.GetText(), &again) && again == time, "time round trip");
    }
    HDateTime dateTime;
    if (ParseDBDateTime(text.get(), n, &dateTime, timeRequired, &seconds)) {
        fuzz::Check(dateTime.date.IsValid() != 0, "an accepted date-time has a valid date");
    }
    int32_t span = -1;
    if (ParseDBTimeSpanSeconds(text.get(), n, &span)) {
        fuzz::Check(span >= 0, "a typed span is never negative");
        int32_t again = -1;
        FormatDBTimeSpan(out, span, true, true, true, true);
        fuzz::Check(ParseDBTimeSpanSeconds(out.GetText(), &again) && again == span,
                    "span round trip");
    }
    HString grouped(std::string(text.get(), length).c_str());
    InsertDigitGrouping(grouped);
    CompareDBKeyText(text.get(), n, text.get() + n / 2, n - n / 2);
    return 0;
}
