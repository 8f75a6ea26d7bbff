// Feeds arbitrary (value text, search text, operator, fuzzy flag) to the
// string, URL and number conditions. The first byte picks the operator and
// the flags; the rest is the value, a tab, and the search text (both may
// hold any bytes: lone lead bytes, NULs cut the texts). No condition may
// crash or read past a text, and each positive text operator must answer
// the opposite of its negation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "db/HDBSearchCondition.h"
#include "db/HDBValueGetter.h"
#include "db/HDBValueSearchConditions.h"

namespace {

class FixedURLGetter : public HDBURLValueGetter {
public:
    FixedURLGetter() : HDBURLValueGetter(nullptr) {}
    const HValue& GetValue(HObject*) override { return value; }
    const char* GetAliasText(HObject*) override { return alias.c_str(); }
    bool UsesAlias() override { return shows; }
    HValue value;
    std::string alias;
    bool shows = false;
};

bool Answer(HDBSearchCondition* made) {
    std::unique_ptr<HDBSearchCondition> condition(made);
    return condition != nullptr && condition->Match(nullptr);
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(std::string("\x00", 1) + "\x83\x41\x83\x43\tA\x83");
    seeds.push_back("\x06" "ABC\tabc");
    seeds.push_back("\x0a" "12.5\t10");
    seeds.push_back("\x21\x82\xa0\x82\xa2\t\xb1");
    seeds.push_back("\x44http://x/\r\n\thttp");
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t op = data[0] % 16;
    const bool fuzzy = (data[0] & 0x20) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t tab = rest.find('\t');
    const std::string value = rest.substr(0, tab);
    const std::string search = tab == std::string::npos ? "" : rest.substr(tab + 1);

    FixedURLGetter getter;
    getter.value.SetChars(value.data(), static_cast<int32_t>(value.size()));
    getter.alias = search.substr(0, search.size() / 2);
    getter.shows = (data[0] & 0x40) != 0;
    if (op <= HDBSearchCondition::kNE) {
        const int32_t positive = op & ~1;
        const bool yes = Answer(HDBStringSearchCondition::Create(search.c_str(), positive,
                                                                 &getter, fuzzy));
        const bool no = Answer(HDBStringSearchCondition::Create(search.c_str(), positive + 1,
                                                                &getter, fuzzy));
        fuzz::Check(yes != no, "a text operator agreed with its negation");
        Answer(HDBURLSearchCondition::Create(search.c_str(), op, &getter, fuzzy));
        Answer(CreateRecordCommentSearchCondition(search.c_str(), op, fuzzy));
    }
    double number = 0;
    HValue parsed(search.c_str());
    number = parsed.GetReal();
    Answer(HDBNumberSearchCondition::Create(number, op, &getter, fuzzy));
    return 0;
}
