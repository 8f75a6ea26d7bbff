// The sent-mail record's computed values and the numeric-name operations
// over argument lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QorinObject/Mail/HSentMail.h"
#include "QorinObject/ModuleTestDriver.h"
#include "VESKTools/HDWordArray.h"
#include "VESKTools/HItems.h"
#include "odb/HObjectRegister.h"

namespace {

// Checks a sent-mail record and two argument-list helpers through their public calls alone. The
// first test creates the record by class name, writes stored properties and reads back the values
// computed from them. The second builds an argument list in a fixed order, because both helpers
// depend on that order.
TEST(SentMailTest, ComputedValues) {
    HPersist* made = HObjectRegisterBase::CreateByName(nullptr, "SentMail");
    ASSERT_NE(nullptr, made);
    auto* mail = dynamic_cast<HSentMail*>(made);
    ASSERT_NE(nullptr, mail);
    EXPECT_STREQ("SentMail", mail->GetClassName());
    // With no Size stored the result is empty, whereas a stored zero gives 1.
    EXPECT_TRUE(mail->GetValue("SizeKB").IsEmpty());
    // Sizes round up to whole kilobytes with a minimum of 1, so 1024 gives 1 and 1025 gives 2.
    struct SizeCase {
        int32_t size;
        int32_t kb;
    } sizes[] = {{0, 1}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {2049, 3}};
    for (const SizeCase& c : sizes) {
        mail->SetInt("Size", c.size);
        EXPECT_EQ(c.kb, mail->GetValue("SizeKB").GetInt()) << c.size;
    }
    struct FromCase {
        const char* from;
        const char* name;
        const char* address;
    } froms[] = {
        {"Taro Yamada <taro@example.jp>", "Taro Yamada", "taro@example.jp"},
        {"taro@example.jp", "taro@example.jp", "taro@example.jp"},
        {"\"Hanako\" <hanako@example.jp>", "Hanako", "hanako@example.jp"},
    };
    // One record serves all cases, so both values must follow the latest From.
    for (const FromCase& c : froms) {
        mail->SetString("From", c.from);
        EXPECT_STREQ(c.name, mail->GetValue("FromName").GetText()) << c.from;
        EXPECT_STREQ(c.address, mail->GetValue("FromMail").GetText()) << c.from;
    }
    mail->SetString("Subject", "hello");
    EXPECT_STREQ("hello", mail->GetValue("Subject").GetText());
    delete made;
}

TEST(SentMailTest, NumericNames) {
    HCGIArgs args;
    const std::vector<std::pair<const char*, const char*>> items = {
        {"Cmd", "x"}, {"", "y"}, {"12a", "1"}, {"-3", "1"}, {"42", ""},
        {"7", "on"}, {"0", "1"}, {"42", "on"}};
    for (const auto& [name, value] : items) {
        HProperty* item = args.Add(name);
        item->value.SetCString(value);
    }
    // The first 42 has an empty value and still wins over 7: this lookup looks at names only.
    EXPECT_EQ(42, GetFirstNumericName(args, -1));
    HDWordArray numbers;
    // The 99 placed beforehand must survive, since collecting appends.
    numbers.Add(99u);
    CollectNumericNames(args, numbers);
    ASSERT_EQ(4, numbers.GetCount());
    EXPECT_EQ(99u, numbers.GetAt(0));
    // Collecting skips the empty-valued 42, so 7 comes first and 42 enters through its later "on"
    // entry.
    EXPECT_EQ(7u, numbers.GetAt(1));
    EXPECT_EQ(0u, numbers.GetAt(2));
    EXPECT_EQ(42u, numbers.GetAt(3));
    HCGIArgs none;
    none.Add("Name")->value.SetCString("1");
    EXPECT_EQ(-1, GetFirstNumericName(none, -1));
}

}  // namespace
