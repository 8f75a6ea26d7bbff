#include "odb/HDatabase.h"

#include <cstring>

#include "VESKTools/HException.h"
#include "odb/HChangeCount.h"
#include "odb/HDatabaseException.h"
#include "odb/HObjectRegister.h"
#include "odb/HPersist.h"
#include "odb/HTarget.h"
#include "odb/internal/HRecordLayout.h"
#include "odb/internal/HStagedRecords.h"

using odb_layout::GetI32;
using odb_layout::kRecordHeader;

namespace {

inline uint32_t Load32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// memcmp(a, b, length) == 0 for the short names of stored properties,
// without the library call: lengths 4 to 8 as two overlapping words of 4
// bytes, shorter ones byte by byte, longer ones through memcmp.
inline bool SameName(const char* a, const char* b, int32_t length) {
    if (length >= 4 && length <= 8) {
        const int32_t last = length - 4;
        return Load32(a) == Load32(b) && Load32(a + last) == Load32(b + last);
    }
    if (length < 4) {
        for (int32_t i = 0; i < length; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    return std::memcmp(a, b, static_cast<size_t>(length)) == 0;
}

}  // namespace

HPoolArena* HDatabase::SlabFor(HObjectRegisterBase* maker) {
    return maker->MayBeKept() && m_reloaded ? nullptr : &m_arena;
}

HDatabase::~HDatabase() {
    // Objects created and never attached belong to no cache; nobody else
    // would free them.
    HPosition pos = m_newObjects.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HPersist*>(m_newObjects.GetNext(pos));
    m_newObjects.RemoveAll();
    m_modifiedObjects.RemoveAll();
    DropSpare();
}

int32_t HDatabase::GetErrorCode() { return 0; }

const char* HDatabase::GetErrorText() { return ""; }

bool HDatabase::CloseIfOpen() { return !IsOpen() || Close() != 0; }

int32_t HDatabase::HasChanges() {
    return m_modifiedObjects.GetCount() != 0 || m_removed.GetSize() != 0;
}

HPersist* HDatabase::LoadDetached(uint32_t oid, bool* detached) {
    *detached = false;
    return Load(oid);
}

HPersist* HDatabase::ReleaseDetached(HPersist* object) {
    // Only back ends that make detached objects receive them back.
    return object;
}

HDatabase::Placed HDatabase::LookUpStored(uint32_t, const uint8_t**, int32_t*) {
    return Placed::kUnknown;
}

HPersist* HDatabase::CreateObject(const char* className) {
    const int32_t length = className == nullptr ? 0 : static_cast<int32_t>(std::strlen(className));
    HObjectRegisterBase* maker = HObjectRegisterBase::FindByName(className, length);
    if (maker == nullptr) return nullptr;
    HPersist* object = nullptr;
    {
        HPoolArenaScope slab(SlabFor(maker));
        object = maker->CreateObject(this);
    }
    if (object == nullptr) return nullptr;
    object->SetListPosition(m_newObjects.AddTail(object));
    return object;
}

void HDatabase::CreateRoot() {
    HPersist* object = CreateObject("Object");
    HTarget* root = object == nullptr ? nullptr
                                      : static_cast<HTarget*>(object->QueryType(HTYPE_TARGET));
    m_root = root;
    if (root != nullptr) root->Attach();
}

int32_t HDatabase::CommitAndReload(int32_t option) {
    // A batch that a long job counts as done must survive the job's death:
    // a commit left in an open transaction would be rolled back with every
    // batch before it, after the job had already deleted the files those
    // batches made obsolete.
    if (!Commit(option) || !CommitToFile()) return 0;
    // Every loaded object now matches its stored record: the nodes' bounds
    // may be kept as the objects go.
    m_keepingOIDBounds = true;
    ClearObjects();
    m_keepingOIDBounds = false;
    m_reloaded = true;
    m_root = LoadRoot();
    return m_root != nullptr ? 1 : 0;
}

void HDatabase::KeepOIDBounds(uint32_t oid, uint32_t low, uint32_t high) {
    if (oid != 0) m_keptOIDBounds[oid] = OIDBounds{low, high};
}

bool HDatabase::TakeOIDBounds(const HPersist* object, uint32_t* low, uint32_t* high) {
    if (object == nullptr || object != m_decodingObject || m_keptOIDBounds.empty()) return false;
    auto found = m_keptOIDBounds.find(m_decodingOID);
    if (found == m_keptOIDBounds.end()) return false;
    *low = found->second.low;
    *high = found->second.high;
    m_keptOIDBounds.erase(found);
    return true;
}

void HDatabase::ForgetOIDBounds(uint32_t oid) {
    if (!m_keptOIDBounds.empty()) m_keptOIDBounds.erase(oid);
}

int32_t HDatabase::SetRootChild(HObject* object, const char* name) {
    if (m_mode == kClosed || m_root == nullptr) return 0;
    return m_root->SetObject(name, object);
}

int32_t HDatabase::RemoveRootChild(const char* name) {
    if (m_mode == kClosed || m_root == nullptr) return 0;
    return m_root->RemoveObject(name);
}

HObject* HDatabase::GetRootChild(const char* name) {
    if (m_mode == kClosed || m_root == nullptr) return nullptr;
    return m_root->GetObject(name);
}

void HDatabase::ClearObjects() {
    odb_changes::Note();
    if (!m_keepingOIDBounds) {
        ForgetAllOIDBounds();
        // Nothing is kept any more (UnloadAll drops the kept objects too).
        m_reloaded = false;
    }
    m_removed.SetSize(0);
    HPosition pos = m_newObjects.GetHeadPosition();
    while (pos != nullptr) delete static_cast<HPersist*>(m_newObjects.GetNext(pos));
    m_newObjects.RemoveAll();
    // Modified objects are cached too: UnloadAll deletes them.
    pos = m_modifiedObjects.GetHeadPosition();
    while (pos != nullptr) {
        HPersist* object = static_cast<HPersist*>(m_modifiedObjects.GetNext(pos));
        object->SetListPosition(nullptr);
    }
    m_modifiedObjects.RemoveAll();
    UnloadAll();
    DropSpare();
    m_root = nullptr;
    m_lastName = nullptr;
    m_names.RemoveAll();
}

const HString* HDatabase::ShareName(const char* text, int32_t length) {
    // Records of one class mostly hold the same names in the same order, and
    // a walk reads one record after another: the name that followed the one
    // found last when that was asked for before (each entry's value keeps
    // it), else the name after it in the table (after the last name, the
    // first), is tried before the hash look-up. The table's keys are
    // distinct and compare exactly, so a guess that matches byte for byte is
    // the entry the look-up would find.
    HHashMapStringToPtr::Assoc* const previous = m_lastName;
    if (previous != nullptr && text != nullptr && length > 0) {
        auto* guess = static_cast<HHashMapStringToPtr::Assoc*>(previous->value);
        if (guess == nullptr) guess = previous->next;
        if (guess == nullptr) {
            HPosition start = m_names.GetStartPosition();
            guess = m_names.GetNextAssocNode(start);
        }
        if (guess->key.GetLength() == length && SameName(guess->key.GetText(), text, length)) {
            previous->value = guess;
            m_lastName = guess;
            return &guess->key;
        }
    }
    if (auto* assoc = m_names.FindAssocBytes(text, length)) {
        if (previous != nullptr) previous->value = assoc;
        m_lastName = assoc;
        return &assoc->key;
    }
    // A store with ever more distinct names (names made from data) would
    // otherwise keep them all for as long as it is open.
    if (m_names.GetCount() >= kMaxSharedNames) return nullptr;
    HString name(text, length);
    // The table sizes itself to its names: the chains stay short.
    if (static_cast<uint32_t>(m_names.GetCount()) >= m_names.GetHashTableSize()) {
        m_names.InitHashTable(m_names.GetHashTableSize() * 2, false);
    }
    m_names.FindOrAdd(name);
    m_lastName = m_names.FindAssoc(name);
    if (previous != nullptr) previous->value = m_lastName;
    return &m_lastName->key;
}

void HDatabase::PrepareCommit() {
    HPosition pos = m_modifiedObjects.GetHeadPosition();
    while (pos != nullptr) static_cast<HPersist*>(m_modifiedObjects.GetNext(pos))->ComputeCapacity();
}

int32_t HDatabase::RunCommit() {
    if (m_mode == kClosed || m_mode == kReadOnly) return 0;
    PrepareCommit();
    try {
        Write();
    } catch (const HException&) {
        // A half-written commit leaves nothing worth keeping in memory; the
        // store rolls back on its own side.
        Close(nullptr);
        return 0;
    }
    return 1;
}

int32_t HDatabase::EncodeRecord(HPersist* object) {
    int32_t capacity = object->GetCapacity();
    m_buffer.Allocate(capacity);
    odb_internal::WriteRecord(m_buffer, object, capacity);
    return capacity;
}

void odb_internal::WriteRecord(HDatabaseBuffer& buffer, HPersist* object, int32_t capacity) {
    buffer.WriteI32(capacity);
    buffer.WriteU32(object->GetOID());
    buffer.WriteChars(object->GetClassName(), -1);
    object->Write(buffer);
}

HPersist* HDatabase::DecodeRecord(uint32_t oid, const uint8_t* record, int32_t length,
                                  bool checkLength, int32_t* capacity, bool reuse) {
    // Record: int32 capacity, uint32 object ID, int32 n, n bytes of class
    // name, then the object's data (and zero filler up to the capacity).
    if (record == nullptr || length < kRecordHeader) return nullptr;
    int32_t storedCapacity = GetI32(record);
    uint32_t storedOID = static_cast<uint32_t>(GetI32(record + 4));
    int32_t nameLength = GetI32(record + 8);
    if (checkLength && storedCapacity != length) return nullptr;
    if (storedOID != oid) return nullptr;
    if (nameLength < 1 || nameLength > length - kRecordHeader) return nullptr;
    const char* className = reinterpret_cast<const char*>(record + kRecordHeader);
    // A NUL inside the name would make a different, shorter name.
    if (std::memchr(className, 0, static_cast<size_t>(nameLength)) != nullptr) return nullptr;
    HObjectRegisterBase* maker = HObjectRegisterBase::FindByName(className, nameLength);
    if (maker == nullptr) return nullptr;
    // The object and what its Read makes come from the database's slab
    // (unless the object may be kept across reloads).
    HPoolArenaScope slab(SlabFor(maker));
    HPersist* object = nullptr;
    if (reuse && m_spare != nullptr && m_spareMaker == maker) {
        object = m_spare;
        m_spare = nullptr;
    } else {
        object = maker->CreateObject(this);
    }
    HDatabaseBuffer view;
    int32_t dataOffset = kRecordHeader + nameLength;
    view.Attach(record + dataOffset, length - dataOffset);
    // A Read may load (and so decode) other objects: the outer object is
    // the one being read again afterwards.
    struct Decoding {
        HDatabase* database;
        const HPersist* object;
        uint32_t oid;
        ~Decoding() {
            database->m_decodingObject = object;
            database->m_decodingOID = oid;
        }
    } restore{this, m_decodingObject, m_decodingOID};
    m_decodingObject = object;
    m_decodingOID = oid;
    try {
        object->Read(view);
    } catch (HDatabaseException& e) {
        delete object;
        // A reader does not know the ID of the record it reads.
        if (e.GetOID() == 0) e.SetOID(oid);
        throw;
    } catch (...) {
        delete object;
        throw;
    }
    if (capacity != nullptr) *capacity = storedCapacity;
    if (reuse) {
        m_lastDetached = object;
        m_lastDetachedMaker = maker;
    }
    return object;
}

int32_t HDatabase::KeepSpare(HPersist* object) {
    if (object == nullptr || object != m_lastDetached) return 0;
    m_lastDetached = nullptr;
    if (object->GetRefCount() != 0 || object->GetListPosition() != nullptr ||
        object->IsModified() || !object->ClearForReuse()) {
        return 0;
    }
    object->SetOID(0);
    object->SetPosition(0);
    object->SetCapacity(0);
    DropSpare();
    m_spare = object;
    m_spareMaker = m_lastDetachedMaker;
    return 1;
}

void HDatabase::DropSpare() {
    delete m_spare;
    m_spare = nullptr;
    m_spareMaker = nullptr;
    m_lastDetached = nullptr;
}

void HDatabase::TakeOffNewList(HPersist* object) {
    HPosition pos = object->GetListPosition();
    // Without an ID the remembered node can only be on the new-objects list
    // (SetModified lists only objects that have an ID).
    if (pos != nullptr && object->GetOID() == 0) m_newObjects.RemoveAt(pos);
    object->SetListPosition(nullptr);
}

void HDatabase::TakeOffModifiedList(HPersist* object) {
    HPosition pos = object->GetListPosition();
    if (pos != nullptr && object->GetOID() != 0) m_modifiedObjects.RemoveAt(pos);
    object->SetListPosition(nullptr);
}
