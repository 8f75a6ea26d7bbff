/*
 * Turns the name of a built-in record property into its numeric code through a keyword table
 * shared by the whole program.
 */
#include "db/HDBRecordInfo.h"

#include "VESKTools/HSjis.h"

int32_t HDBRecordInfo::GetCode(const char* name) const {
    // The null entry ends the table, so new names go before it.
    static const HKeyword kNames[] = {
        {"RNumber", kRNumber, 0},   {"CTime", kCTime, 0},       {"Creater", kCreater, 0},
        {"MTime", kMTime, 0},       {"Modifier", kModifier, 0}, {"Creator", kCreater, 0},
        {"LRCTime", kLatestCommentTime, 0}, {nullptr, 0, 0},
    };
    return name != nullptr ? HLookupKeyword(kNames, name, kNone) : kNone;
}

const HDBRecordInfo& GetDBRecordInfo() {
    static const HDBRecordInfo table;
    return table;
}
