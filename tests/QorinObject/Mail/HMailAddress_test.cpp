// SplitMailAddress (one scan, no copies of the text), also of a piece of a
// longer text, against the split made with a copy and one search per mark,
// over edge texts and seeded ones.

#include "QorinObject/Mail/HMailAddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "VESKTools/HString.h"

namespace {

// Both splits from the same starting outputs give the same name and address.
void ExpectSameSplit(const char* text, const char* nameBefore, const char* addressBefore) {
    HString name(nameBefore), address(addressBefore);
    HString oldName(nameBefore), oldAddress(addressBefore);
    SplitMailAddress(text, name, address);
    SplitMailAddressByCopies(text, oldName, oldAddress);
    const std::string shown = text != nullptr ? text : "(null)";
    EXPECT_EQ(std::string(name.GetText()), std::string(oldName.GetText())) << shown;
    EXPECT_EQ(std::string(address.GetText()), std::string(oldAddress.GetText())) << shown;
    // The same text as a piece of a longer one, followed by marks, blanks
    // and the second byte of a double-byte character.
    if (text == nullptr) return;
    for (const char* after : {"", "<x>", ")\"", " b", "\x41"}) {
        const std::string longer = std::string(text) + after;
        HString pieceName(nameBefore), pieceAddress(addressBefore);
        SplitMailAddressChars(longer.data(), static_cast<int32_t>(std::strlen(text)), pieceName,
                              pieceAddress);
        EXPECT_EQ(std::string(pieceName.GetText()), std::string(oldName.GetText())) << shown;
        EXPECT_EQ(std::string(pieceAddress.GetText()), std::string(oldAddress.GetText())) << shown;
    }
}

TEST(SplitMailAddress, EdgeTextsAgreeWithTheSplitByCopies) {
    const char* const texts[] = {
        nullptr, "", " ", "\t\r\n", "a@b", "  a@b  ", "Name <a@b>", "\"Quoted Name\" <a@b>",
        "<a@b> After Name", "< a@b >", "<>", "\"\" <a@b>", "\"one only <a@b>", "a@b (Name)",
        "(Name) a@b", "a@b ()", "( )", ")(", "><", "a@b (Name", "a@b Name)", "<a@b",
        "a@b>", "\"Q\" a@b (C)", "\"x\" \"y\" <a@b>", "Name <a@b> (comment)",
        "(c) <a@b>", "<a@b> (c)", "Group: a@b, c@d;", "Group: Name <a@b>;",
        "\x83\x3C\x83\x3E <a@b>",   // double-byte characters whose second bytes are < >
        "\x83\x28\x83\x29 a@b",     // ... and ( )
        "\x82\xA0\x82\xA2 <a@b>", "\"\x82\xA0\x82\x22\" <a@b>", "<a@b> \x82\xA0",
        "Name <a@b>\x83",           // a lead byte without its second byte at the end
        "\x83", "a@b (\x83", "\x83<a@b>", " \x0b Name \x0c <\ta@b\n> ",
    };
    for (const char* text : texts) {
        ExpectSameSplit(text, "", "");
        ExpectSameSplit(text, "kept", "old address");
    }
}

// Seeded texts over the marks, blanks, letters and double-byte characters.
TEST(SplitMailAddress, SeededTextsAgreeWithTheSplitByCopies) {
    const char* const pieces[] = {"<", ">", "(", ")", "\"", " ", "\t", "a", "B", "@",
                                  ".", ",", ";", ":", "\x82\xA0", "\x83\x3C", "\x83\x29",
                                  "\x81\x22", "\xb1", "\x83"};
    std::mt19937 random(41);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 14);
        for (int i = 0; i < length; ++i) text += pieces[random() % 20];
        ExpectSameSplit(text.c_str(), round % 2 == 0 ? "" : "kept", "old");
    }
}

// A text lying inside one of the outputs splits as a copy of it would.
TEST(SplitMailAddress, TextInsideAnOutputAgreesWithTheSplitByCopies) {
    for (const char* text : {"Name <a@b>", "a@b (Name)", " a@b ", "\"Q\" <a@b>"}) {
        HString name(text), address("old");
        HString oldName(text), oldAddress("old");
        SplitMailAddress(name.GetText() + 1, name, address);
        SplitMailAddressByCopies(oldName.GetText() + 1, oldName, oldAddress);
        EXPECT_STREQ(name.GetText(), oldName.GetText()) << text;
        EXPECT_STREQ(address.GetText(), oldAddress.GetText()) << text;

        HString both(text), oldBoth(text);
        SplitMailAddress(both.GetText(), both, both);
        SplitMailAddressByCopies(oldBoth.GetText(), oldBoth, oldBoth);
        EXPECT_STREQ(both.GetText(), oldBoth.GetText()) << text;
    }
}

}  // namespace
