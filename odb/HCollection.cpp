/*
 * Supplies the defaults of a collection that holds nothing and takes nothing. GetIterator has no
 * body here, so a concrete collection must bring its own.
 */
#include "odb/HCollection.h"

#include "VESKTools/HException.h"

int32_t HCollection::GetCount() { return 0; }
// A constant rather than a question to GetCount: a class that overrides GetCount must override
// this too, or it still answers 1.
int32_t HCollection::IsEmpty() { return 1; }
int32_t HCollection::Add(HObject*) { return 0; }
int32_t HCollection::AddHead(HObject*) { return 0; }
int32_t HCollection::AddTail(HObject*) { return 0; }
int32_t HCollection::RemoveMember(HObject*) { return 0; }
int32_t HCollection::RemoveByOID(uint32_t) { return 0; }
int32_t HCollection::RemoveHead() { return 0; }
int32_t HCollection::RemoveTail() { return 0; }
void HCollection::RemoveAll() {}
int32_t HCollection::Contains(HObject*) { return 0; }
int32_t HCollection::ContainsOID(uint32_t) { return 0; }
HObject* HCollection::Lookup(uint32_t) { return nullptr; }
HObject* HCollection::GetHead() { return nullptr; }
HObject* HCollection::GetTail() { return nullptr; }
int32_t HCollection::SetOrder(HDWordArray&) { return 0; }
int32_t HCollection::MoveUp(uint32_t) { return 0; }
int32_t HCollection::MoveDown(uint32_t) { return 0; }
int32_t HCollection::MoveToHead(uint32_t) { return 0; }
int32_t HCollection::MoveToTail(uint32_t) { return 0; }
int32_t HCollection::Link(HObject*) { return 0; }
int32_t HCollection::Unlink(HObject*) { return 0; }

int32_t HIterator::HasNext() { return 0; }

// Agrees with HasNext answering 0: a caller that asks HasNext first does not get here.
HObject* HIterator::GetNext() { HTHROW(HToolsException, 1); }
