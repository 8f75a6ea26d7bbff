/*
 * Chooses the function that gets the first look at an alert by two lookups, the kind giving a code
 * through kCodes and the record's application text giving a row, which CallAlertHandler joins into
 * one slot of g_rows.
 */
#include "QorinObject/Notify/HAlertHandlers.h"

#include "QorinObject/Notify/HAlertData.h"

namespace {

AlertHandlerRow g_rows[kAlertHandlerRowCount];

// The import dispatches by these fixed names, whatever a row calls itself.
constexpr const char* kRowNames[kAlertHandlerRowCount] = {"Message", "Calendar", "Library"};

// Handler code of each internal kind 0-13.
constexpr int32_t kCodes[14] = {1, 2, 3, 4, 1, 2, 5, 3, 6, 1, 2, 3, 7, 2};

}  // namespace

AlertHandlerRow* GetAlertHandlerRow(int32_t row) {
    return row >= 0 && row < kAlertHandlerRowCount ? &g_rows[row] : nullptr;
}

void ClearAlertHandlerTable() {
    for (AlertHandlerRow& row : g_rows) row = AlertHandlerRow();
}

int32_t GetAlertHandlerCode(int32_t kind) {
    return kind >= 0 && kind < 14 ? kCodes[kind] : 0;
}

int32_t FindAlertHandlerRow(const char* application) {
    if (application == nullptr) return -1;
    for (int32_t i = 0; i < kAlertHandlerRowCount; ++i) {
        if (HStrCmpNoCase(application, kRowNames[i]) == 0) return i;
    }
    return -1;
}

int32_t CallAlertHandler(HAlertData* record, int32_t kind, HProperties* properties) {
    const int32_t code = GetAlertHandlerCode(kind);
    if (record == nullptr || code == 0) return 0;
    const int32_t row = FindAlertHandlerRow(record->application.GetText());
    if (row < 0) return 0;
    // Codes count from 1 and slots from 0: kind 8 has code 6 and so uses slot 5. Code 0 has
    // already returned above, which keeps the index from becoming -1.
    HAlertHandler handler = g_rows[row].handlers[code - 1];
    return handler != nullptr ? handler(record, properties, 0, row) : 0;
}
