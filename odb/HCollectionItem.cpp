#include "odb/HCollectionItem.h"

#include "VESKTools/HDatabaseBuffer.h"
#include "VESKTools/HPool.h"
#include "odb/HDatabase.h"
#include "odb/HPersist.h"

HCollectionItem::~HCollectionItem() = default;

void* HCollectionItem::operator new(size_t size) { return HPoolAlloc(size); }

void* HCollectionItem::operator new(size_t size, const std::nothrow_t&) noexcept {
    return HPoolAllocNoThrow(size);
}

void HCollectionItem::operator delete(void* p) { HPoolFree(p); }

void HCollectionItem::Read(HDatabaseBuffer& buffer) { oid = buffer.ReadU32(); }

void HCollectionItem::Write(HDatabaseBuffer& buffer) { buffer.WriteU32(oid); }

int32_t HCollectionItem::GetSize() { return 4; }

HPersist* HCollectionItem::GetObject(HDatabase* database) {
    if (object != nullptr) return object;
    if (database == nullptr) return nullptr;
    int32_t newlyLoaded = 0;
    HPersist* loaded = database->Load(oid, &newlyLoaded);
    if (loaded == nullptr) return nullptr;
    // Every item holding an object holds one reference: a fresh load comes
    // with it, an object already cached gets one more.
    if (!newlyLoaded) loaded->AddRef();
    object = loaded;
    return loaded;
}
