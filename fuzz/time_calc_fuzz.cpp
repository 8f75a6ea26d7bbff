// Feeds arbitrary operands to the time calculation's arithmetic, as stored
// calculations and record values can hold them: the first three bytes
// choose the two operand kinds and the operator, the next 16 bytes are the
// raw stored forms of the two values (a date, time or date-time as stored,
// a 32-bit span), the rest is a date span text. No operation may crash,
// overflow or loop over a huge count; a result is empty or of the type the
// result-type table gives, and a valid value of it inside the calendar.
// Date span texts that parse come back from the formatter unchanged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HString.h"
#include "VESKTools/HValue.h"
#include "db/HDBTimeCalculator.h"

namespace {

using K = HDBTimeCalculator;

constexpr int32_t kKinds[] = {K::kDate, K::kTime, K::kDateTime, K::kTimeSpan, K::kDateSpan, 2};

HValue MakeValue(int32_t kind, const uint8_t* raw, const std::string& span) {
    HValue v;
    HDateTime dt;
    std::memcpy(&dt, raw, sizeof(dt));
    int32_t seconds = 0;
    std::memcpy(&seconds, raw, sizeof(seconds));
    switch (kind) {
        case K::kDate: v.SetDate(dt.date); break;
        case K::kTime: v.SetTime(dt.time); break;
        case K::kDateTime: v.SetDateTime(dt); break;
        case K::kTimeSpan: v.SetInt(seconds); break;
        case K::kDateSpan: v.SetCString(span.c_str()); break;
        default: v.SetReal(seconds); break;
    }
    return v;
}

void CheckResult(const HValue& r, int32_t type) {
    if (r.IsEmpty()) return;
    const auto inCalendar = [](const HDate& d) { return d.IsValid() && d.year >= 0; };
    switch (type) {
        case K::kDate:
            if (r.GetType() != HValue::TYPE_DATE || !inCalendar(r.GetDate())) {
                fuzz::Fail("a date result outside the calendar");
            }
            break;
        case K::kTime:
            if (r.GetType() != HValue::TYPE_TIME || !r.GetTime().IsValid() ||
                r.GetTime().hundredths != 0) {
                fuzz::Fail("a time result that is not a valid time of seconds");
            }
            break;
        case K::kDateTime:
            if (r.GetType() != HValue::TYPE_DATETIME || !inCalendar(r.GetDate()) ||
                !r.GetTime().IsValid()) {
                fuzz::Fail("a date-time result outside the calendar");
            }
            break;
        case K::kTimeSpan:
            if (r.GetType() != HValue::TYPE_INT) fuzz::Fail("a span result that is no integer");
            break;
        default: fuzz::Fail("a pair without a result type gave a result");
    }
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    auto seed = [&seeds](uint8_t k1, uint8_t k2, uint8_t op, HDateTime a, int32_t b,
                         const char* span) {
        std::string s{static_cast<char>(k1), static_cast<char>(k2), static_cast<char>(op)};
        s.append(reinterpret_cast<const char*>(&a), sizeof(a));
        std::string raw(8, '\0');
        std::memcpy(raw.data(), &b, sizeof(b));
        s += raw;
        s += span;
        seeds.push_back(s);
    };
    seed(0, 4, 0, HDateTime(2024, 1, 31, 0, 0, 0), 0, "0,1,0");
    seed(0, 4, 1, HDateTime(5, 6, 15, 0, 0, 0), 0, "10,0,0");
    seed(0, 4, 0, HDateTime(2024, 1, 1, 0, 0, 0), 0, "0,0,2147483647");
    seed(2, 3, 0, HDateTime(2024, 3, 10, 23, 30, 0), 3600, "");
    seed(1, 3, 1, HDateTime(2024, 3, 10, 0, 30, 0), -2147483647 - 1, "");
    seed(3, 3, 0, HDateTime(2024, 3, 10, 0, 30, 0), 2147483647, "");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 19) return 0;
    const int32_t k1 = kKinds[data[0] % 6], k2 = kKinds[data[1] % 6];
    const int32_t op = static_cast<int8_t>(data[2]) % 4;
    const std::string span(reinterpret_cast<const char*>(data + 19), size - 19);
    const HValue a = MakeValue(k1, data + 3, span);
    const HValue b = MakeValue(k2, data + 11, span);
    CheckResult(K::Operate(a, k1, op, b, k2), K::ResultTypeOf(k1, k2, op));

    int32_t y = 0, m = 0, d = 0;
    if (K::ParseDateSpan(span.c_str(), &y, &m, &d)) {
        HString text;
        int32_t y2 = 0, m2 = 0, d2 = 0;
        K::FormatDateSpan(text, y, m, d);
        if (!K::ParseDateSpan(text.GetText(), &y2, &m2, &d2) || y != y2 || m != m2 || d != d2) {
            fuzz::Fail("a date span text does not come back from its format");
        }
    }
    return 0;
}
