#include "odb/CIDTree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "VESKTools/HException.h"
#include "VESKTools/HFile.h"
#include "odb/CBlockFile.h"
#include "odb/HDatabaseException.h"
#include "odb/HPersist.h"

// Layout of the index header and of the pages: see CIDTree.h.

namespace {

int32_t DecodeI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

void EncodeI32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// CIDTreePage

CIDTreePage::CIDTreePage(CIDTree* tree, int32_t level) : m_tree(tree), m_level(level) {
    std::memset(m_entries, 0, sizeof m_entries);
    std::memset(m_pointers, 0, sizeof m_pointers);
}

CIDTreePage::~CIDTreePage() {
    for (int32_t i = 0; i < m_used; ++i) {
        if (m_pointers[i] == nullptr) continue;
        if (m_level > 0) {
            delete static_cast<CIDTreePage*>(m_pointers[i]);
        } else {
            m_tree->ReleaseObject(static_cast<HPersist*>(m_pointers[i]));
        }
        m_pointers[i] = nullptr;
    }
}

int32_t CIDTreePage::FindSlot(uint32_t id) const {
    if (m_live == 0 || m_used == 0) return -1;
    // Keys ascend strictly (checked when a page is read; new keys go after
    // the last ID), so the walk from slot 0 that stops at the key or before
    // the first greater one ends at the last slot whose key is at most id,
    // or at slot 0: found by bisection.
    int32_t low = 0;
    int32_t high = m_used;  // first slot with a key above id lies in [low, high]
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        if (m_entries[middle].key <= id) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    int32_t slot = low > 0 ? low - 1 : 0;
    return m_entries[slot].value == kRemoved ? -1 : slot;
}

CIDTreePage* CIDTreePage::LoadChild(int32_t slot) {
    if (m_pointers[slot] == nullptr) {
        CIDTreePage* child = new CIDTreePage(m_tree, m_level - 1);
        try {
            child->Read(m_entries[slot].value);
        } catch (...) {
            delete child;
            throw;
        }
        m_pointers[slot] = child;
    }
    return static_cast<CIDTreePage*>(m_pointers[slot]);
}

void CIDTreePage::Read(int32_t offset) {
    CBlockFile* blockFile = m_tree->GetBlockFile();
    // An offset past the end is a bad seek (9). The page must sit in a used
    // block that can hold a full page, so that writing it back with more
    // entries stays inside the block; the whole page is then read at once.
    blockFile->CheckOffset(offset);
    if (blockFile->GetUsedBlockSize(offset) < kPageBytes) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    uint8_t raw[kPageBytes];
    blockFile->ReadAt(offset, raw, kPageBytes);
    int32_t n = DecodeI32(raw);
    if (n < 0 || n > kMaxEntries) HTHROW(HDatabaseException, HFileException::invalidFile);
    for (int32_t i = 0; i < n; ++i) {
        m_entries[i].key = static_cast<uint32_t>(DecodeI32(raw + 8 + 8 * i));
        m_entries[i].value = DecodeI32(raw + 12 + 8 * i);
        // An inner page refers to stored children only; a removed mark is
        // never written.
        if (m_entries[i].value == kRemoved ||
            (m_level > 0 && m_entries[i].value < CBlockFile::kHeaderSize)) {
            HTHROW(HDatabaseException, HFileException::invalidFile);
        }
        if (i > 0 && m_entries[i].key <= m_entries[i - 1].key) {
            HTHROW(HDatabaseException, HFileException::invalidFile);
        }
    }
    m_used = m_live = n;
    m_changed = 0;
}

void CIDTreePage::Write(int32_t offset) {
    if (m_level > 0) {
        for (int32_t i = 0; i < m_used; ++i) {
            if (m_entries[i].value == kRemoved || m_pointers[i] == nullptr) continue;
            CIDTreePage* child = static_cast<CIDTreePage*>(m_pointers[i]);
            if (!child->IsDirty()) continue;
            if (m_entries[i].value == 0) {
                m_entries[i].value = m_tree->AllocatePage();
                m_changed = 1;
            }
            child->Write(m_entries[i].value);
        }
    }
    uint8_t raw[kPageBytes];
    EncodeI32(raw, static_cast<uint32_t>(m_live));
    EncodeI32(raw + 4, 0);
    int32_t n = 0;
    for (int32_t i = 0; i < m_used; ++i) {
        if (m_entries[i].value == kRemoved) continue;
        EncodeI32(raw + 8 + 8 * n, m_entries[i].key);
        EncodeI32(raw + 12 + 8 * n, static_cast<uint32_t>(m_entries[i].value));
        ++n;
    }
    CBlockFile* blockFile = m_tree->GetBlockFile();
    blockFile->WriteAt(offset, raw, 8 + 8 * n);
    blockFile->AddRegion(offset, 8 + 8 * n);
    m_changed = 0;
}

bool CIDTreePage::Insert(HPersist* object, uint32_t id) {
    if (m_level > 0) {
        if (m_live > 0) {
            int32_t slot = m_used - 1;
            while (slot >= 0 && m_entries[slot].value == kRemoved) --slot;
            if (slot >= 0 && LoadChild(slot)->Insert(object, id)) return true;
        }
        if (m_used == kMaxEntries) return false;
        int32_t slot = m_used;
        CIDTreePage* child = new CIDTreePage(m_tree, m_level - 1);
        m_entries[slot].key = m_tree->GetLastID() + 1;
        m_entries[slot].value = 0;
        m_pointers[slot] = child;
        ++m_used;
        ++m_live;
        m_changed = 1;
        return child->Insert(object, id);
    }
    if (m_used == kMaxEntries) return false;
    uint32_t key;
    if (id != 0) {
        if (!m_tree->SetLastID(id)) HTHROW(HFileException, HFileException::genericException);
        key = id;
    } else {
        key = m_tree->NextID();
    }
    m_entries[m_used].key = key;
    m_entries[m_used].value = 0;
    m_pointers[m_used] = object;
    ++m_used;
    ++m_live;
    m_changed = 1;
    return true;
}

bool CIDTreePage::Remove(uint32_t id) {
    int32_t slot = FindSlot(id);
    if (slot < 0) return false;
    if (m_level > 0) {
        CIDTreePage* child = LoadChild(slot);
        if (!child->Remove(id)) return false;
        if (child->GetLive() > 0) return true;
        if (m_entries[slot].value > 0) m_tree->GetPagesToFree().Add(m_entries[slot].value);
        delete child;
        RemoveSlot(slot);
        return true;
    }
    if (m_entries[slot].key != id) return false;
    RemoveSlot(slot);
    return true;
}

void CIDTreePage::RemoveSlot(int32_t slot) {
    m_pointers[slot] = nullptr;
    m_entries[slot].value = kRemoved;
    --m_live;
    if (m_live == 0) {
        m_used = 0;
    } else {
        while (m_used > 0 && m_entries[m_used - 1].value == kRemoved) --m_used;
    }
    m_changed = 1;
}

void CIDTreePage::AddChild(CIDTreePage* child, int32_t offset) {
    m_entries[m_used].key = 1;
    m_entries[m_used].value = offset;
    m_pointers[m_used] = child;
    ++m_used;
    ++m_live;
    m_changed = 1;
}

bool CIDTreePage::IsDirty() const {
    if (m_changed) return true;
    if (m_level == 0) return false;
    for (int32_t i = 0; i < m_used; ++i) {
        if (m_entries[i].value == kRemoved || m_pointers[i] == nullptr) continue;
        if (static_cast<const CIDTreePage*>(m_pointers[i])->IsDirty()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// CIDTree

CIDTree::CIDTree(CBlockFile* blockFile, int32_t pageSize)
    : m_blockFile(blockFile),
      m_pageSize(pageSize < CIDTreePage::kPageBytes ? CIDTreePage::kPageBytes : pageSize) {}

CIDTree::~CIDTree() { DeletePages(); }

void CIDTree::ReleaseObject(HPersist* /*object*/) {}

void CIDTree::DeletePages() {
    m_hint = nullptr;
    CIDTreePage* root = m_root;
    m_root = nullptr;
    delete root;
}

int32_t CIDTree::AllocatePage() {
    int32_t offset = m_blockFile->Allocate(m_pageSize);
    if (offset == -1) HTHROW(HFileException, HFileException::genericException);
    return offset;
}

void CIDTree::Load(int32_t headerOffset) {
    DeletePages();
    m_pagesToFree.SetSize(0);
    // A load starts from the file itself (pages held from before are
    // written and dropped by the seek).
    m_blockFile->Seek(headerOffset, 0);
    uint8_t raw[kHeaderSize] = {};
    m_blockFile->ReadUpTo(headerOffset, raw, kHeaderSize);
    m_count = DecodeI32(raw + 4);
    m_lastID = static_cast<uint32_t>(DecodeI32(raw + 8));
    m_rootOffset = DecodeI32(raw + 12);
    int32_t level = DecodeI32(raw + 16);
    m_changed = 0;
    // Every ID in the index is distinct and at most the last ID, and takes
    // an 8-byte leaf entry in the file; a count beyond either would wrap on
    // the next insert and be written back.
    if (m_count < 0 || static_cast<uint32_t>(m_count) > m_lastID ||
        m_count > m_blockFile->GetLength() / 8) {
        m_count = 0;
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    if (m_rootOffset < 1) {
        m_rootOffset = 0;
        return;
    }
    if (level < 0 || level > kMaxLevel) HTHROW(HDatabaseException, HFileException::invalidFile);
    CIDTreePage* root = new CIDTreePage(this, level);
    try {
        root->Read(m_rootOffset);
    } catch (...) {
        delete root;
        throw;
    }
    m_root = root;
}

void CIDTree::Flush(int32_t headerOffset) {
    if (m_root != nullptr && m_root->IsDirty()) {
        if (m_rootOffset == 0) m_rootOffset = AllocatePage();
        m_root->Write(m_rootOffset);
    }
    uint8_t raw[kHeaderSize];
    EncodeI32(raw, 0);
    EncodeI32(raw + 4, static_cast<uint32_t>(m_count));
    EncodeI32(raw + 8, m_lastID);
    EncodeI32(raw + 12, static_cast<uint32_t>(m_rootOffset));
    EncodeI32(raw + 16, static_cast<uint32_t>(m_root != nullptr ? m_root->GetLevel() : 0));
    m_blockFile->WriteAt(headerOffset, raw, kHeaderSize);
    m_blockFile->AddRegion(headerOffset, kHeaderSize);
    for (int32_t i = 0; i < m_pagesToFree.GetSize(); ++i) {
        m_blockFile->Free(static_cast<int32_t>(m_pagesToFree[i]));
    }
    m_pagesToFree.SetSize(0);
    m_changed = 0;
}

bool CIDTree::IsDirty() const { return m_changed != 0 || (m_root != nullptr && m_root->IsDirty()); }

uint32_t CIDTree::Insert(HPersist* object, uint32_t id) {
    // Checked before anything changes, so a refused ID leaves the index as
    // it was.
    if (id != 0 && id <= m_lastID) HTHROW(HFileException, HFileException::genericException);
    if (id == 0 && m_lastID == UINT32_MAX) HTHROW(HFileException, HFileException::genericException);
    m_hint = nullptr;
    if (m_root == nullptr) {
        m_root = new CIDTreePage(this, 0);
        m_root->MarkChanged();
    }
    if (!m_root->Insert(object, id)) {
        if (m_root->GetLevel() >= kMaxLevel) {
            HTHROW(HFileException, HFileException::genericException);
        }
        CIDTreePage* root = new CIDTreePage(this, m_root->GetLevel() + 1);
        root->AddChild(m_root, m_rootOffset);
        m_root = root;
        m_rootOffset = 0;
        if (!m_root->Insert(object, id)) HTHROW(HFileException, HFileException::genericException);
    }
    ++m_count;
    m_changed = 1;
    return m_lastID;
}

bool CIDTree::InsertWithID(uint32_t id) {
    if (id == 0) return false;
    return Insert(nullptr, id) == id;
}

bool CIDTree::Remove(uint32_t id) {
    m_hint = nullptr;
    if (m_root == nullptr || !m_root->Remove(id)) return false;
    --m_count;
    m_changed = 1;
    return true;
}

CIDTreePage* CIDTree::FindLeaf(uint32_t id, int32_t* slot) {
    CIDTreePage* page = m_hint;
    if (page == nullptr || id < m_hintLow || id >= m_hintHigh) {
        // The walk down; on the way the IDs that would take the same slots
        // narrow to [low, high), and the leaf reached is kept with them, so
        // that the next ID in that range (IDs are mostly looked up in
        // order) goes straight to it.
        page = m_root;
        uint64_t low = 0;
        uint64_t high = uint64_t{UINT32_MAX} + 1;
        while (page != nullptr && page->GetLevel() > 0) {
            int32_t s = page->FindSlot(id);
            if (s < 0) return nullptr;
            if (s > 0) low = std::max<uint64_t>(low, page->GetEntry(s).key);
            if (s + 1 < page->GetUsed()) high = std::min<uint64_t>(high, page->GetEntry(s + 1).key);
            page = page->LoadChild(s);
        }
        if (page == nullptr) return nullptr;
        m_hint = page;
        m_hintLow = low;
        m_hintHigh = high;
    }
    int32_t s = page->FindSlot(id);
    if (s < 0 || page->GetEntry(s).key != id) return nullptr;
    *slot = s;
    return page;
}

int32_t CIDTree::Find(uint32_t id, HPersist** object) {
    int32_t slot = 0;
    CIDTreePage* leaf = FindLeaf(id, &slot);
    if (leaf == nullptr) return -1;
    if (object != nullptr) *object = static_cast<HPersist*>(leaf->GetPointer(slot));
    return leaf->GetEntry(slot).value;
}

bool CIDTree::SetPosition(uint32_t id, int32_t offset) {
    int32_t slot = 0;
    CIDTreePage* leaf = FindLeaf(id, &slot);
    if (leaf == nullptr) return false;
    leaf->SetValue(slot, offset);
    leaf->MarkChanged();
    return true;
}

bool CIDTree::SetObject(uint32_t id, HPersist* object) {
    int32_t slot = 0;
    CIDTreePage* leaf = FindLeaf(id, &slot);
    if (leaf == nullptr) return false;
    leaf->SetPointer(slot, object);
    return true;
}

HPersist* CIDTree::GetObject(uint32_t id) {
    HPersist* object = nullptr;
    return Find(id, &object) == -1 ? nullptr : object;
}

uint32_t CIDTree::NextID() {
    if (m_lastID == UINT32_MAX) HTHROW(HFileException, HFileException::genericException);
    return ++m_lastID;
}

bool CIDTree::SetLastID(uint32_t id) {
    if (id <= m_lastID) return false;
    m_lastID = id;
    m_changed = 1;
    return true;
}

void CIDTree::Clear() {
    if (m_root == nullptr) return;
    DeletePages();
    m_lastID = 0;
    m_count = 0;
    m_rootOffset = 0;
    m_changed = 1;
}

namespace {

using EntryVisit = std::function<bool(uint32_t id, int32_t offset)>;

// CIDTree::ForEachEntry below page (stored at offset, 0 for one not
// written); false once visit asked to stop.
bool WalkPage(CIDTreePage* page, int32_t offset, std::unordered_set<int32_t>& pages,
              uint32_t& previous, const EntryVisit& visit) {
    // A damaged inner page may name one page from many slots (or from
    // several parents); read again each time, a few pages would cost the
    // walk 511^3 reads.
    if (offset > 0 && !pages.insert(offset).second) {
        HTHROW(HDatabaseException, HFileException::invalidFile);
    }
    for (int32_t slot = 0; slot < page->GetUsed(); ++slot) {
        const CIDTreePage::Entry& entry = page->GetEntry(slot);
        if (entry.value == CIDTreePage::kRemoved) continue;
        if (page->GetLevel() > 0) {
            if (!WalkPage(page->LoadChild(slot), entry.value, pages, previous, visit)) return false;
            continue;
        }
        // IDs ascend over the whole index: one seen again (or 0) means two
        // entries that would claim the same object.
        if (entry.key <= previous) HTHROW(HDatabaseException, HFileException::invalidFile);
        previous = entry.key;
        if (!visit(entry.key, entry.value)) return false;
    }
    return true;
}

}  // namespace

void CIDTree::ForEachEntry(const EntryVisit& visit) {
    if (m_root == nullptr) return;
    std::unordered_set<int32_t> pages;
    uint32_t previous = 0;
    WalkPage(m_root, m_rootOffset, pages, previous, visit);
}

// ---------------------------------------------------------------------------
// COIDTree

COIDTree::~COIDTree() { DeletePages(); }

void COIDTree::ReleaseObject(HPersist* object) { delete object; }
