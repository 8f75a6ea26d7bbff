/*
 * Holds the parts of the tree that do not depend on the item type: fetching an item's object, the
 * switches and byte budget shared by every tree of the process, and the text helpers behind the
 * index hints. Bytes granted by the budget stay counted until the same amount is given back.
 */
#include "odb/HBTreeMap.h"

#include <cstring>

namespace hbtree {

HPersist* FetchItemObject(HCollectionItem* item, HDatabase* database) {
    if (item == nullptr) return nullptr;
    if (database == nullptr) return item->object;
    int32_t fresh = 0;
    HPersist* object = database->Load(item->oid, &fresh);
    if (object != item->object) {
        // The pointer held was dropped by the database (unloaded or removed)
        // or never set: take what the cache answers now.
        item->object = object;
        // A fresh load already brings the reference the item keeps; an object found in the cache
        // needs one added.
        if (object != nullptr && !fresh) object->AddRef();
    }
    return object;
}

}  // namespace hbtree

namespace hbtree {

bool g_listScans = false;

void SetListScans(bool on) { g_listScans = on; }

bool g_appendPath = true;

void SetAppendPath(bool on) { g_appendPath = on; }

bool g_leanSteps = true;

void SetLeanSteps(bool on) { g_leanSteps = on; }

namespace {
int64_t g_passedLeafBytes = 0;
int64_t g_passedLeafBound = -1;
}  // namespace

bool TakePassedLeafBytes(int64_t bytes) {
    const int64_t bound = g_passedLeafBound >= 0 ? g_passedLeafBound : kPassedLeafBytes;
    // Tests against the room left: with a bound of 100 and 90 counted, 10 more fit, while 11 are
    // refused and nothing is counted.
    if (bytes > bound - g_passedLeafBytes) return false;
    g_passedLeafBytes += bytes;
    return true;
}

void GivePassedLeafBytes(int64_t bytes) { g_passedLeafBytes -= bytes; }

void SetPassedLeafBound(int64_t bytes) { g_passedLeafBound = bytes; }

}  // namespace hbtree

namespace hbtree {

int32_t SharedLead(const char* a, const char* b, int32_t limit) {
    if (a == nullptr || b == nullptr) return 0;
    int32_t n = 0;
    while (n < limit && a[n] != '\0' && a[n] == b[n]) ++n;
    return n;
}

int32_t CompareLead(const char* text, const char* shared, int32_t lead) {
    if (text == nullptr) text = "";
    if (shared == nullptr) shared = "";
    const int c = std::strncmp(text, shared, static_cast<size_t>(lead));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

uint64_t TextHint(const char* text, int32_t lead) {
    if (text == nullptr) return 0;
    // Stops at the NUL, so a text no longer than lead gives hint 0.
    for (int32_t i = 0; i < lead && *text != '\0'; ++i) ++text;
    uint64_t hint = 0;
    for (int shift = 56; shift >= 0 && *text != '\0'; shift -= 8, ++text) {
        // The unsigned cast keeps bytes above 127 from sign-extending over earlier ones. With lead
        // 1, "xAB" gives 0x4142000000000000.
        hint |= static_cast<uint64_t>(static_cast<unsigned char>(*text)) << shift;
    }
    return hint;
}

}  // namespace hbtree
