// Form value look-ups through the index of an open scope against the
// list's own walk.

#include "QorinObject/Address/HAddressFormValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The item a look-up answers, by its place in the list (-1: none).
int Place(HProperties& list, const HValue& value) {
    int place = 0;
    for (HPosition pos = list.GetHeadPosition(); pos != nullptr; ++place) {
        if (&list.GetNext(pos)->value == &value) return place;
    }
    return value.IsEmpty() ? -1 : -2;
}

// Names of equal folded hashes, of every case, repeated, empty, with a NUL
// inside and with double-byte characters (a trail byte that looks like a
// capital compares exactly): every name, and every name asked in another
// case, finds the same item through the index as through the walk.
TEST(AddressFormValues, IndexFindsWhatTheWalkFinds) {
    const std::vector<std::string> names = {
        "CompanyTel", "CompanyFax", "companytel", "COMPANYTEL", "", "Prefix", "prefix",
        std::string("Pre\0fix", 7), std::string("\0x", 2), "12", "21", "1",
        "\x83\x41" "b", "\x83\x61" "b", "\x83\x41" "B", "CompanyURL", "CompanyUrl"};
    std::vector<std::string> asked = names;
    for (const char* name : {"companyTEL", "PREFIX", "Pre", "x", "\x83\x41" "b", "Absent", "compaNYurl", "12 "}) {
        asked.push_back(name);
    }
    HProperties list;
    for (size_t i = 0; i < names.size(); ++i) {
        HProperty* item = list.NewItem();
        item->name.AssignChars(names[i].data(), static_cast<int32_t>(names[i].size()));
        item->value.SetInt(static_cast<int32_t>(i) + 1);
    }
    std::vector<int> walked;
    for (const std::string& name : asked) walked.push_back(Place(list, FindFormValue(list, name.c_str())));
    std::vector<int> indexed;
    {
        HAddressFormScope scope(list);
        for (const std::string& name : asked) indexed.push_back(Place(list, FindFormValue(list, name.c_str())));
        // Another list is walked; a count that changed walks this one again.
        HProperties other;
        other.Add("CompanyTel")->value.SetInt(99);
        EXPECT_EQ(99, FindFormValue(other, "companytel").GetInt());
        auto* head = new HProperty;
        head->name = "companyTEL";
        head->value.SetInt(100);
        list.AddHead(head);
        EXPECT_EQ(100, FindFormValue(list, "CompanyTel").GetInt());
    }
    EXPECT_EQ(walked, indexed);
    EXPECT_EQ(0, walked[0]);
    EXPECT_EQ(0, walked[2]);
    EXPECT_EQ(-1, walked[asked.size() - 3]);
}

// Scopes nested over the same list, over another list, and over the same
// list after an item was added: at every depth, before and after the inner
// scope closes, each name finds what the walk finds.
TEST(AddressFormValues, NestedScopesFindWhatTheWalkFinds) {
    HProperties list;
    for (const char* name : {"LastName", "Mail", "lastname", "Tel"}) {
        list.Add(name)->value.SetCString(name);
    }
    HProperties other;
    other.Add("Mail")->value.SetInt(7);
    const auto same = [&](const char* step) {
        for (const char* name : {"LASTNAME", "mail", "Tel", "Memo", "Private"}) {
            HProperty* walked = list.Find(name, nullptr);
            const HValue& found = FindFormValue(list, name);
            EXPECT_EQ(walked == nullptr ? &HValue::Empty : &walked->value, &found)
                << step << " " << name;
        }
        EXPECT_EQ(7, FindFormValue(other, "MAIL").GetInt()) << step;
    };
    {
        HAddressFormScope outer(list);
        same("outer");
        {
            HAddressFormScope inner(list);
            same("inner over the same list");
            {
                HAddressFormScope third(other);
                same("third over another list");
            }
            same("inner again");
        }
        same("outer again");
        auto* head = new HProperty;
        head->name = "MAIL";
        head->value.SetInt(100);
        list.AddHead(head);
        {
            HAddressFormScope inner(list);
            same("inner after an item was added");
            EXPECT_EQ(100, FindFormValue(list, "Mail").GetInt());
        }
        same("outer after an item was added");
    }
    same("no scope");
}

}  // namespace
