// Pages a day of the system log built from arbitrary bytes, from positions
// a request could give, and opens single entries: every page and every
// "GetRecord" yields entries or nothing, the positions handed out stay
// inside the file, and each step reads further back, so a page always ends.
//
// Input: a 4-byte head, a 4-byte position for "GetRecord", a byte of rows
// per page, then the day file's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "VESKTools/HDate.h"
#include "VESKTools/HValue.h"
#include "server/HLogger.h"
#include "server/HServerContext.h"
#include "system/HArgs.h"
#include "system/HLogRecords.h"

namespace {

const HDate kDay(2026, 3, 31);

// An installation root under /tmp with the log directories, made once and
// removed at exit; the logger opened on it.
const std::string& DayFile() {
    static const std::string path = [] {
        const std::string root = fuzz::TempPath("log_records_fuzz") + "/";
        if (std::system(("mkdir -p '" + root + "vesk5/data/log' '" + root + "vesk5/log/system'").c_str()) != 0) {
            fuzz::Fail("cannot make the log directories");
        }
        const char settings[] = "[Global]\nStoreLimit=00\n";
        fuzz::WriteFile(root + "vesk5/data/log/logger.ini", settings, sizeof(settings) - 1);
        RootDirectory() = root.c_str();
        HLogger::Instance();
        static std::string removed = root;
        std::atexit([] { std::system(("rm -rf '" + removed + "'").c_str()); });
        return root + "vesk5/log/system/20260331.log";
    }();
    return path;
}

int32_t ReadInt(const uint8_t* data) {
    uint32_t value;
    std::memcpy(&value, data, sizeof(value));
    return static_cast<int32_t>(value);
}

// The entry's last column (a position) lies in [-1, length], or is the
// page's head as the request gave it (the first entry of a page names the
// position it was read from).
void CheckEntry(HObject* entry, int32_t length, int32_t head) {
    auto* record = static_cast<HLogRecord*>(entry);
    fuzz::Check(record->GetCount() >= 2, "an entry without its two added columns");
    HArgs args;
    args.Add(HValue(record->GetCount() - 1));
    const int32_t position = record->Invoke("GetColumn", &args).GetInt();
    fuzz::Check((position >= -1 && position <= length) || position == head, "a position outside the file");
}

}  // namespace

namespace fuzz {

void MakeSeeds(std::vector<std::string>& seeds) {
    const std::string day =
        "NOTIFY,System,UserDelete,2026-03-31 10:20:30,,,,,\"taro\"\r\n"
        "NOTIFY,System,UserAdd,2026-03-31 10:20:31,,,,,\"with, comma\"\r\n"
        "WARN,Cabinet,FileDownload,2026-03-31 10:20:32,,,,,\"say \"\"hi\"\"\r\nbye\"\r\n";
    for (int32_t head : {-1, 0, 1, 60, 100000}) {
        std::string seed(9, '\0');
        std::memcpy(&seed[0], &head, 4);
        const int32_t at = 57;
        std::memcpy(&seed[4], &at, 4);
        seed[8] = 2;
        seeds.push_back(seed + day);
    }
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > (1 << 16)) return 0;
    const std::string& path = DayFile();
    const int32_t head = ReadInt(data);
    const int32_t at = ReadInt(data + 4);
    const int32_t rows = static_cast<int8_t>(data[8]);
    const int32_t length = static_cast<int32_t>(size - 9);
    if (!fuzz::WriteFile(path, data + 9, size - 9)) fuzz::Fail("cannot write the day file");

    HLogRecordList list;
    list.SetDate(kDay);
    list.SetHead(head);
    list.SetRows(rows);
    // Pages until the first entry; each entry costs at least one byte, so
    // more steps than bytes mean a page that never ends.
    int32_t steps = 0;
    for (int32_t page = 0; page <= length + 1; ++page) {
        const int32_t start = list.GetHead();
        for (HIterator* it = list.GetIterator(); it->HasNext();) {
            CheckEntry(it->GetNext(), length, start);
            fuzz::Check(++steps <= length + 1, "paging does not end");
        }
        const int32_t last = list.GetValue("Last").GetInt();
        // A page that read nothing leaves "Last" at its head.
        fuzz::Check((last >= -1 && last <= length) || last == start, "\"Last\" outside the file");
        if (last <= 0 || rows <= 0) break;
        fuzz::Check(start < 0 || last < start, "a page that does not move back");
        list.SetHead(last);
        list.GetValue("Prev");
    }

    HArgs args;
    args.Add(HValue(kDay));
    args.Add(HValue(at));
    if (HObject* found = list.Invoke("GetRecord", &args).GetObject()) CheckEntry(found, length, -1);
    return 0;
}
