// Splits a fuzz input into import records the way a front end hands them
// over: records at '\n', fields at '\t', both bounded so that one input
// stays quick.
#ifndef FUZZ_IMPORTRECORDS_H_
#define FUZZ_IMPORTRECORDS_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "VESKTools/HPtrList.h"

namespace fuzz {

constexpr size_t kMaxImportRecords = 64;
constexpr int32_t kMaxImportFields = 200;

inline std::vector<std::unique_ptr<HStringList>> SplitRecords(const char* text, size_t length) {
    std::vector<std::unique_ptr<HStringList>> records;
    auto record = std::make_unique<HStringList>();
    size_t start = 0;
    for (size_t i = 0; i <= length && records.size() < kMaxImportRecords; ++i) {
        const bool end = i == length || text[i] == '\n';
        if (!end && text[i] != '\t') continue;
        if (record->GetCount() < kMaxImportFields) {
            record->AddTailChars(text + start, static_cast<int32_t>(i - start));
        }
        start = i + 1;
        if (end) {
            records.push_back(std::move(record));
            record = std::make_unique<HStringList>();
        }
    }
    return records;
}

}  // namespace fuzz

#endif  // FUZZ_IMPORTRECORDS_H_
