// Media types as a download writes them: exactly one type/subtype with
// optional parameters, as HTTP's grammar has it.

#include "server/HMimeTypes.h"

#include <gtest/gtest.h>

namespace {

// Runs IsWellFormedMediaType over a table of strings and compares its yes or no with the expected
// one. The verdict covers the whole string, so a good type followed by a comma, a blank or an
// unfinished parameter is refused. Quoting widens what a parameter may hold: bytes above 0x7F,
// commas and semicolons pass between quotes, while the same kind of byte inside the subtype does
// not.
TEST(WellFormedMediaType, OneTypeWithOptionalParameters) {
    struct Case {
        const char* type;
        bool wellFormed;
    } cases[] = {
        {"text/plain", true},
        {"TEXT/HTML", true},
        {"image/svg+xml", true},
        {"application/vnd.ms-excel", true},
        {"application/x-7z-compressed", true},
        {"text/plain; charset=Shift_JIS", true},
        {"text/plain;charset=UTF-8", true},
        {"text/plain \t;\t charset=UTF-8 ; format=flowed", true},
        {"text/plain; name=\"a;b,c d.txt\"", true},
        {"text/plain; name=\"quoted \\\" pair\"", true},
        {"text/plain; name=\"\x83\x65\x83\x58\x83\x67\"", true},
        // Lists and stray delimiters: the browser picks a type of its own.
        {"text/html,x", false},
        {"text/html,", false},
        {"text/plain,text/html", false},
        {"text/xml,", false},
        {"text/html x", false},
        {"text/html/x", false},
        {"text/ html", false},
        {"text /html", false},
        {" text/html", false},
        {"text/html ", false},
        {"text/html;", false},
        {"text/html; ", false},
        {"text/html;;charset=x", false},
        {"text/html; charset", false},
        {"text/html; charset=", false},
        {"text/html; charset=x y", false},
        {"text/html; charset=\"x", false},
        {"text/html; a=\"x\"y", false},
        {"text/html; a=\"x\ny\"", false},
        {"text/html\x01", false},
        {"text/h\x83tml", false},
        {"text", false},
        {"text/", false},
        {"/html", false},
        {"", false},
        {"text/plain  Set-Cookie: a=b", false},
    };
    for (const Case& c : cases) {
        // The brackets make leading and trailing blanks visible in a failure message.
        EXPECT_EQ(IsWellFormedMediaType(c.type), c.wellFormed) << "[" << c.type << "]";
    }
    // Null stands apart from the table, whose failure message streams the pointer as text.
    EXPECT_FALSE(IsWellFormedMediaType(nullptr));
}

}  // namespace
