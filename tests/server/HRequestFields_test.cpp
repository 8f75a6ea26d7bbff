#include "server/HRequestFields.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestFieldsTest, OnlyPasswordAndRetypeArePasswordFields) {
    struct Case {
        const char* name;
        bool password;
    } cases[] = {
        {"Password", true},   {"password", true},   {"PASSWORD", true}, {"pAssWord", true},
        {"Retype", true},     {"RETYPE", true},     {"retype", true},   {"_Password", false},
        {"Password2", false}, {"Password ", false}, {" Retype", false}, {"MyRetype", false},
        {"Pass", false},      {"", false},          {nullptr, false},
        // Bytes outside ASCII are not folded.
        {"Passwor\xc4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        EXPECT_EQ(IsPasswordFieldName(c.name), c.password);
    }
}

}  // namespace
