// Feeds arbitrary request-style input to the search parsers: the keyword
// parser (ParseText), the detailed-condition parser (Set with date, time and
// number texts) and the argument loader (LoadConditionArgs), then judges the
// resulting conditions and keywords against an object holding the same
// text. None may crash, read past a text or accept a hidden field.
//
// Input layout: byte 0 picks the operator (modulo 14, so 0 and 13 are tried
// too), byte 1 the field name; the rest is the condition text and the
// search text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "VESKTools/HItems.h"
#include "VESKTools/HObject.h"
#include "VESKTools/HValue.h"
#include "odb/HDetailedSearch.h"
#include "odb/HSearch.h"
#include "FuzzSupport.h"

namespace {

const char* const kFields[] = {"CTime", "SetDate", "Name", "Count", "_Password", "mtime"};

class TextObject : public HObject {
public:
    explicit TextObject(const std::string& text) : m_text(text.c_str()), m_number(17) {}
    const HValue& GetValue(const char* name) override {
        if (name != nullptr && name[0] == '_') std::abort();  // a search read a hidden value
        if (name != nullptr && name[0] == 'C' && name[1] == 'o') return m_number;
        return m_text;
    }

private:
    HValue m_text;
    HValue m_number;
};

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.emplace_back(std::string("\x05\x00", 2) + "2024/02/29 12:00");
    seeds.emplace_back(std::string("\x01\x02", 2) + "\x93\xfa\x96\x7b \"quoted words\" -not OR other");
    seeds.emplace_back(std::string("\x08\x03", 2) + "10");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t expr = data[0] % 14;
    const char* field = kFields[data[1] % (sizeof kFields / sizeof kFields[0])];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    TextObject object(text);

    HDetailedSearchCondition condition;
    const int32_t ok = condition.Set(HValue(field), HValue(text.c_str()), HValue(expr));
    if (ok && field[0] == '_') std::abort();
    HDetailedJudgeLogic logic;
    (void)logic.JudgeObject(&object, &condition, 0);
    (void)logic.CompareValue(HValue(text.c_str()), &condition);

    HProperties args;
    args.Add("IID0")->value.SetCString(field);
    args.Add("Text0")->value.SetText(text.c_str(), static_cast<int32_t>(text.size()));
    args.Add("Expr0")->value.SetInt(expr);
    args.Add("OR")->value.SetCString(text.c_str());
    HDetailedSearch search;
    (void)search.LoadConditionArgs(1, args);
    search.SetSearchText(text.c_str());
    search.GetSearchItems().Add(HValue("Name"));
    search.ParseText();
    (void)search.IsMatch(&object);

    HValue comparable;
    HValue::ToComparable(HValue(text.c_str()), comparable);
    return 0;
}
