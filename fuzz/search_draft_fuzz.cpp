// Feeds arbitrary bytes, as a search-draft file on disk, to the draft reader.
// No input may crash it; every condition it keeps answers its five values,
// and at most two groups are read.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "db/HDBSearchDraft.h"

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back("1\n0\n\n12\nabc\nCO\n0\n\n\t\n0\n1\n\nCTime\nts.1000\nGE\n3\nLE\n");
    seeds.push_back("1\r\n0\r\n\r\n12\r\n\x93\xfa\r\nEQ\r\n-1\r\nNE\r\n");
    seeds.push_back("0\n0\n\n12\nx\nCO\n0\n");
    seeds.push_back(std::string("\t\n\t\n\t\n") + std::string(70000, 'a') + "\n");
    seeds.push_back(std::string("\0\r\r\n\x81\n", 6));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::TempPath("search_draft_fuzz");
    if (!fuzz::WriteFile(path, data, size)) return 0;
    HDBSearchDraft draft;
    draft.ReadFile(path.c_str());
    for (int32_t group = 1; group <= 2; ++group) {
        HIterator* it = draft.Conditions(group).GetIterator();
        while (it->HasNext()) {
            auto* condition = static_cast<HDBSearchDraftCondition*>(it->GetNext());
            for (const char* name : {"FID", "Text", "Expr", "DaySpanValue", "DaySpanExpr"}) {
                (void)condition->GetValue(name).GetText();
            }
        }
    }
    fuzz::Check(draft.GetObject("Conditions3") == nullptr, "a third group");
    unlink(path.c_str());
    return 0;
}
