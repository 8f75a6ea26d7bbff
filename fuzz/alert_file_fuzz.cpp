// Feeds arbitrary bytes, as an alert file on disk, to the three alert-record
// readers. No input may crash them or read past a line; every record keeps
// within the line limits, answers its lines through GetLine, and a record
// with too few lines is never valid.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "QorinObject/Notify/HAlertData.h"

namespace {

void CheckRecord(HAlertData& record, int32_t fixedLines) {
    const int32_t count = record.lines.GetCount();
    fuzz::Check(count <= HAlertData::kMaxLines, "line count above the limit");
    for (int32_t i = 0; i <= count; ++i) {
        const HString line = record.GetLine(i);
        fuzz::Check(line.GetLength() <= HAlertData::kMaxLineBytes, "line above the limit");
        if (i == count) fuzz::Check(line.IsEmpty(), "a line past the end");
    }
    if (count <= fixedLines) fuzz::Check(!record.IsValid(), "valid with too few lines");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    seeds.push_back(
        "add\nLibrary\n\n5\n12\n3\nCreator\n1000\n4\nModifier\n1001\nSubject\nData\n0\n0\n"
        "http://x/\nts.1000\n0\n");
    seeds.push_back("add\r\nLibrary\r\n\r\nda.2008.1.31\r\n12\r\n1\r\nA\r\n1000\r\n");
    seeds.push_back("notify_add\nU1\nApp\n2\n3\nSubject\nData\nCreator\n1000\nhttp://x/\n");
    seeds.push_back("notify_del\nU1\nApp\n1000\n");
    seeds.push_back(std::string("\0\r\r\n\x81\n", 6));
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::TempPath("alert_file_fuzz");
    if (!fuzz::WriteFile(path, data, size)) return 0;
    HInternalAlertData internal;
    if (internal.Read(path.c_str())) CheckRecord(internal, 15);
    HExternalAddAlertData added;
    if (added.Read(path.c_str())) CheckRecord(added, 9);
    HExternalDeleteAlertData removed;
    if (removed.Read(path.c_str())) CheckRecord(removed, 3);
    unlink(path.c_str());
    return 0;
}
