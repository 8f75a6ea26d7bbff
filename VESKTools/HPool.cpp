#include "VESKTools/HPool.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/select.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "VESKTools/HException.h"
#include "VESKTools/HPages.h"
#include "VESKTools/internal/HPoolInt.h"

#if defined(HPOOL_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

// Under AddressSanitizer (HPOOL_POISON in the header), free blocks and the
// uncarved part of a chunk are poisoned, so a use after HPoolFree or a write
// past a block is reported as it would be for the heap.

namespace {

using hpool_internal::BlockHeader;
using hpool_internal::ClassList;
using hpool_internal::FreeBlock;
using hpool_internal::g_arena;
using hpool_internal::g_lists;
using hpool_internal::kClasses;
static_assert(sizeof(BlockHeader) == 8);
static_assert(sizeof(FreeBlock) <= sizeof(BlockHeader));

// Head of a chunk: {size, marker}. The usable area (size - 8 bytes) follows;
// the link to the previously obtained chunk is kept just past the chunk's
// end, so the usable area keeps its documented size with 64-bit pointers.
struct ChunkHead {
  int32_t size;
  uint32_t marker;
};
static_assert(sizeof(ChunkHead) == 8);

constexpr int kRefillCount = 20;
constexpr int32_t kChunkGranule = 4096;
constexpr int32_t kMaxChunkRequest = 0xA00000;
// Largest request handled: its rounded size plus header must fit the 32-bit
// size field and the int32 statistics.
constexpr size_t kMaxRequest = 0x7FFFFF00;

struct PoolState {
  char* areaStart;
  char* areaEnd;
  int32_t heapTotal;
  char* chunks;  // newest chunk
};

PoolState g_pool;

char*& ChunkPrev(char* chunk) {
  return *reinterpret_cast<char**>(chunk +
                                   reinterpret_cast<ChunkHead*>(chunk)->size);
}

void PushFree(int cls, char* block) {
  FreeBlock* f = reinterpret_cast<FreeBlock*>(block);
  f->next = g_lists[cls].head;
  g_lists[cls].head = f;
}

// Chunk bytes not handed out (free lists, free area, abandoned pieces), in
// int32 arithmetic as a running total would have it.
int32_t FreeBytes() {
  uint32_t lent = 0;
  for (int cls = 1; cls <= kClasses; ++cls)
    lent += static_cast<uint32_t>(g_lists[cls].lent) * static_cast<uint32_t>(cls * 16 + 8);
  return static_cast<int32_t>(static_cast<uint32_t>(g_pool.heapTotal) - lent);
}

char* PopFree(int cls) {
  FreeBlock* f = g_lists[cls].head;
  if (f) g_lists[cls].head = f->next;
  return reinterpret_cast<char*>(f);
}

// The heap's own bounds. glibc gives the top of its heap back to the system
// once 128 KiB lie free there, and serves blocks from 128 KiB up with
// mappings of their own; it raises both bounds only after it has freed such
// a mapping, so where they stand depends on what the process happened to
// free before. A long job takes and frees buffers of a few hundred KiB to a
// megabyte at every step (a walk's windows of rows, a commit's records):
// given back and taken again, their pages were fresh each time, every one a
// fault (15 microseconds and more under a hypervisor; 25,000 of them in a
// recalculation of 10^5 records in pages of 1,000). Fixed bounds keep them:
// blocks up to 1 MiB (with their headers) come from the heap, and its top
// goes back to the system once 8 MiB lie free there. Larger blocks keep
// mappings of their own, which grow by remapping instead of by copying (a
// text of megabytes built by appending).
constexpr int kHeapMappedFrom = (1 << 20) + (128 << 10);
constexpr int kHeapKeptFree = 8 << 20;

struct HeapBounds {
  HeapBounds() {
    mallopt(M_MMAP_THRESHOLD, kHeapMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kHeapKeptFree);
  }
};

const HeapBounds g_heapBounds;

// Where the memory of large chunks comes from. A fresh 4 KiB page costs a
// fault on first touch, which dominates filling a big pool; so chunks of
// kRegionChunkMin bytes or more (the pool has then grown past about 4 MiB)
// are cut one after another from address-space regions (see
// ReserveHugeRegion for their pages). Chunk sizes, carving and the
// statistics stay as for heap chunks.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kRegionSize = size_t{64} << 20;
constexpr size_t kRegionChunkMin = size_t{256} << 10;
constexpr int kMaxRegions = 64;

struct Region {
  char* start;
  char* end;
};

struct RegionState {
  Region regions[kMaxRegions];
  int count;
  char* next;  // uncut part of the newest region
  char* end;
};

RegionState g_regions;

// Every region (pool chunks, arena chunks, slab blocks) starts on small
// pages. Once the process has taken kHugeAfterBytes from its regions, all of
// them, those reserved before included, are advised for huge pages, so that
// a big fill takes one fault per 2 MiB; a small process stays on small
// pages, because a huge page is resident as a whole from its first touch
// and would add up to 2 MiB to the process's size for each range it enters.
constexpr size_t kHugeAfterBytes = size_t{8} << 20;
constexpr int kMaxHugeCandidates = 256;

struct HugePageState {
  Region candidates[kMaxHugeCandidates];  // regions reserved while off
  int count;
  size_t taken;  // bytes taken from regions so far
  bool on;
};

HugePageState g_hugePages;

void AdviseHugePages(char* start, size_t length) {
#ifdef MADV_HUGEPAGE
  madvise(start, length, MADV_HUGEPAGE);
#endif
}

// Notes `bytes` taken from a region; past kHugeAfterBytes the regions
// reserved so far are advised for huge pages.
void NoteRegionBytesTaken(size_t bytes) {
  g_hugePages.taken += bytes;
  if (g_hugePages.on || g_hugePages.taken < kHugeAfterBytes) return;
  g_hugePages.on = true;
  for (int i = 0; i < g_hugePages.count; ++i) {
    const Region& r = g_hugePages.candidates[i];
    AdviseHugePages(r.start, static_cast<size_t>(r.end - r.start));
  }
  g_hugePages.count = 0;
}

// Address space of length bytes (a multiple of kHugePage), aligned to a huge
// page, its pages not yet chosen; null when the system refuses it.
char* ReserveRegion(size_t length) {
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* base = static_cast<char*>(raw);
  char* start = reinterpret_cast<char*>(
      (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1));
  // Give back the unaligned head and tail.
  if (start > base) munmap(base, static_cast<size_t>(start - base));
  char* stop = base + length + kHugePage;
  if (stop > start + length) munmap(start + length, static_cast<size_t>(stop - (start + length)));
#if defined(HPOOL_ASAN)
  // Objects in pool memory own heap blocks (the tables of an import, the
  // texts of a record). LeakSanitizer looks for pointers in the heap, stacks
  // and globals only: without the region as a root, every block reachable
  // only from the pool would be reported as leaked, and a real leak would be
  // lost among them. Regions are never unmapped (a chunk given back keeps
  // its address range), so the registration lasts as long as the process.
  __lsan_register_root_region(start, length);
#endif
  return start;
}

// Keeps a region on small pages, even where the system makes huge pages
// unasked.
void KeepSmallPages(char* start, size_t length) {
#ifdef MADV_NOHUGEPAGE
  madvise(start, length, MADV_NOHUGEPAGE);
#endif
}

// A region as ReserveRegion makes it: advised for huge pages once they are
// on (and when too many regions wait for that), else on small pages until
// they are.
char* ReserveHugeRegion(size_t length) {
  char* start = ReserveRegion(length);
  if (start == nullptr) return nullptr;
  if (g_hugePages.on || g_hugePages.count == kMaxHugeCandidates) {
    AdviseHugePages(start, length);
  } else {
    g_hugePages.candidates[g_hugePages.count++] = Region{start, start + length};
    KeepSmallPages(start, length);
  }
  return start;
}

// Makes the small pages of a chunk just cut resident in one call: the
// pool carves a chunk front to back and touches all of it. Huge pages, one
// fault per 2 MiB, are left to fault.
void PopulateSmallPages(char* start, size_t length) { HMakePagesResident(start, length); }

// Whether ChunkMemory makes a heap chunk's pages resident at once (tests
// compare the pool with and without).
bool g_populateHeapChunks = true;

// A new region of at least `bytes`, aligned to a huge page; false when the
// address space is refused or the region table is full.
bool AddRegion(size_t bytes) {
  if (g_regions.count == kMaxRegions) return false;
  const size_t length = bytes > kRegionSize ? (bytes + kHugePage - 1) & ~(kHugePage - 1)
                                            : kRegionSize;
  char* start = ReserveHugeRegion(length);
  if (start == nullptr) return false;
  g_regions.regions[g_regions.count++] = Region{start, start + length};
  g_regions.next = start;
  g_regions.end = start + length;
  return true;
}

bool InRegion(const char* p) {
  for (int i = 0; i < g_regions.count; ++i)
    if (p >= g_regions.regions[i].start && p < g_regions.regions[i].end) return true;
  return false;
}

// Memory for a chunk of `bytes` (16-aligned), null when none is left.
char* ChunkMemory(size_t bytes) {
  if (bytes >= kRegionChunkMin) {
    const size_t cut = (bytes + 63) & ~size_t{63};
    if (static_cast<size_t>(g_regions.end - g_regions.next) >= cut || AddRegion(cut)) {
      char* chunk = g_regions.next;
      g_regions.next += cut;
      NoteRegionBytesTaken(cut);
      if (!g_hugePages.on) PopulateSmallPages(chunk, cut);
      return chunk;
    }
  }
  char* chunk = static_cast<char*>(malloc(bytes));
  // A heap chunk is carved front to back like a region's, and the heap
  // hands a growing pool fresh pages (its top, or a mapping of its own for
  // a chunk past the heap's mapping threshold): one call makes the whole
  // pages inside it resident instead of a fault for each. Pages the heap
  // had already used are left as they are.
  if (chunk != nullptr && g_populateHeapChunks) PopulateSmallPages(chunk, bytes);
  return chunk;
}

// Gives back the memory of a chunk whose memory is `bytes` long: a region's
// whole pages inside it return to the system (the address range stays
// reserved), a heap chunk goes back to the heap.
void ReleaseChunkMemory(char* chunk, size_t bytes) {
  if (!InRegion(chunk)) {
    free(chunk);
    return;
  }
  const uintptr_t page = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(chunk) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(chunk) + bytes) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Takes a new chunk of (request + 8) rounded down to 4096, plus 4096 bytes.
void AddChunk(int32_t request) {
  const int32_t size = ((request + 8) & ~(kChunkGranule - 1)) + kChunkGranule;
  char* chunk = ChunkMemory(static_cast<size_t>(size) + sizeof(char*));
  if (!chunk) HTHROW(HBadAllocException);
  ChunkHead* head = reinterpret_cast<ChunkHead*>(chunk);
  head->size = size;
  head->marker = kHPoolMarker;
  ChunkPrev(chunk) = g_pool.chunks;
  g_pool.chunks = chunk;
  g_pool.heapTotal += size - 8;
  g_pool.areaStart = chunk + 8;
  g_pool.areaEnd = chunk + size;
  HPOOL_POISON(g_pool.areaStart, static_cast<size_t>(size - 8));
}

// Hands out `count` blocks of `b` bytes from the free area (fewer when the
// area holds fewer); returns the first and stores the count granted.
char* Carve(int32_t b, int* count) {
  const int32_t total = b * *count;
  for (;;) {
    const int64_t left = g_pool.areaEnd - g_pool.areaStart;
    if (left >= total) break;
    if (left >= b) {
      *count = static_cast<int>(left / b);
      break;
    }
    // The free area cannot hold one block.
    if (left >= 24) {
      const int cls = static_cast<int>((left - 8) / 16);
      HPOOL_UNPOISON(g_pool.areaStart, sizeof(FreeBlock));
      PushFree(cls, g_pool.areaStart);
    }
    g_pool.areaStart = g_pool.areaEnd = nullptr;
    bool reused = false;
    if (static_cast<int64_t>(FreeBytes()) * 2 > g_pool.heapTotal) {
      // More than half of the chunk memory is idle: reuse a larger free
      // block as the free area before asking the heap for more.
      for (int cls = (b - 8) / 16; cls <= kClasses; ++cls) {
        char* block = PopFree(cls);
        if (!block) continue;
        g_pool.areaStart = block;
        g_pool.areaEnd = block + cls * 16 + 8;
        HPOOL_POISON(block, static_cast<size_t>(cls * 16 + 8));
        reused = true;
        break;
      }
    }
    if (!reused) {
      int32_t request = ((g_pool.heapTotal / 16 + 15) & ~15) + 2 * total;
      if (request > kMaxChunkRequest) request = kMaxChunkRequest;
      AddChunk(request);
    }
  }
  char* first = g_pool.areaStart;
  g_pool.areaStart += static_cast<int64_t>(b) * *count;
  return first;
}

// Refills the free list of class cls and returns one block of it.
char* Refill(int cls) {
  const int32_t b = cls * 16 + 8;
  int count = kRefillCount;
  char* first = Carve(b, &count);
  // Blocks 2..count go onto the list in address order.
  for (int i = count - 1; i >= 1; --i) {
    char* block = first + static_cast<int64_t>(b) * i;
    HPOOL_UNPOISON(block, sizeof(FreeBlock));
    PushFree(cls, block);
  }
  return first;
}

// The whole rounded payload is usable (callers may rely on HPoolBlockSize).
void* MakeBlock(char* raw, uint32_t s) {
  HPOOL_UNPOISON(raw, sizeof(BlockHeader) + s);
  BlockHeader* h = reinterpret_cast<BlockHeader*>(raw);
  h->size = s;
  h->marker = kHPoolMarker;
  return raw + sizeof(BlockHeader);
}

BlockHeader* HeaderOf(const void* p) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(
                                            static_cast<const char*>(p))) -
         1;
}

// The 32-entry prime table: entry k is the smallest prime above 2^(k+1)
// and entry 31 repeats entry 30.
const uint32_t kPrimes[32] = {
    3,        5,        11,        17,        37,        67,
    131,      257,      521,       1031,      2053,      4099,
    8209,     16411,    32771,     65537,     131101,    262147,
    524309,   1048583,  2097169,   4194319,   8388617,   16777259,
    33554467, 67108879, 134217757, 268435459, 536870923, 1073741827,
    2147483659u, 2147483659u,
};

int g_seeded = 0;

}  // namespace

namespace {

// HPoolAlloc from the pool's size classes and the heap, whatever arena scope
// is open: the rare paths, kept out of line.
__attribute__((noinline)) void* AllocFromPool(size_t size) {
  if (size == 0) return nullptr;
  if (size > kMaxRequest) HTHROW(HBadAllocException);
  const uint32_t s = static_cast<uint32_t>((size + 15) & ~size_t{15});
  if (s > static_cast<uint32_t>(kHPoolMaxSmall)) {
    char* raw = static_cast<char*>(malloc(s + sizeof(BlockHeader)));
    if (!raw) HTHROW(HBadAllocException);
    return MakeBlock(raw, s);
  }
  const int cls = static_cast<int>(s / 16);
  char* raw = PopFree(cls);
  if (!raw) raw = Refill(cls);
  ++g_lists[cls].lent;
  return MakeBlock(raw, s);
}

__attribute__((noinline)) void ArenaFree(BlockHeader* h);

}  // namespace

namespace hpool_internal {

ClassList g_lists[kClasses + 1];
HPoolArena* g_arena = nullptr;

void* AllocSlow(size_t size) {
  if (g_arena != nullptr) return g_arena->Allocate(size);
  return AllocFromPool(size);
}

void FreeSlow(BlockHeader* h) {
  if (h->marker == kHPoolArenaMarker) {
    ArenaFree(h);
    return;
  }
  HPOOL_UNPOISON(h, h->size + sizeof(BlockHeader));
  free(h);
}

}  // namespace hpool_internal

void* HPoolAllocNoThrow(size_t size) noexcept {
  try {
    return HPoolAlloc(size);
  } catch (const HException&) {
    return nullptr;
  }
}

void* HPoolRealloc(void* p, size_t size) {
  if (!p) return HPoolAlloc(size);
  if (size == 0) {
    HPoolFree(p);
    return nullptr;
  }
  if (size > kMaxRequest) HTHROW(HBadAllocException);
  const uint32_t s = static_cast<uint32_t>((size + 15) & ~size_t{15});
  const uint32_t old = HeaderOf(p)->size;
  if (old >= s) return p;
  void* q = HPoolAlloc(size);
  memcpy(q, p, old);
  HPoolFree(p);
  return q;
}

int32_t HPoolBlockSize(const void* p) {
  if (!p) return 0;
  return static_cast<int32_t>(HeaderOf(p)->size);
}

int32_t HPoolRoundUp(int32_t size) {
  return static_cast<int32_t>((static_cast<uint32_t>(size) + 15u) & ~15u);
}

void HPoolResetForTesting() {
  g_pool = PoolState{};
  for (ClassList& list : g_lists) list = ClassList{};
  g_regions = RegionState{};
  g_hugePages = HugePageState{};
}

void HPoolSetPopulateHeapChunksForTesting(bool on) { g_populateHeapChunks = on; }

int32_t HPoolGetHeapSize() { return g_pool.heapTotal; }

int32_t HPoolGetFreeBytes() { return FreeBytes(); }

void* HPoolFindChunk(const void* p) {
  const char* c = static_cast<const char*>(p);
  for (char* chunk = g_pool.chunks; chunk; chunk = ChunkPrev(chunk)) {
    const int32_t size = reinterpret_cast<ChunkHead*>(chunk)->size;
    if (c > chunk && c < chunk + size) return chunk + 8;
  }
  return nullptr;
}

void HPoolReleaseChunk(void* usableArea) {
  if (!usableArea) return;
  char* target = static_cast<char*>(usableArea) - 8;
  char** link = &g_pool.chunks;
  while (*link && *link != target) link = &ChunkPrev(*link);
  if (!*link) return;
  *link = ChunkPrev(target);
  const int32_t size = reinterpret_cast<ChunkHead*>(target)->size;
  // Free-list entries and the free area inside the chunk must go with it.
  for (int cls = 1; cls <= kClasses; ++cls) {
    FreeBlock** f = &g_lists[cls].head;
    while (*f) {
      char* b = reinterpret_cast<char*>(*f);
      if (b >= target && b < target + size)
        *f = (*f)->next;
      else
        f = &(*f)->next;
    }
  }
  if (g_pool.areaStart >= target && g_pool.areaStart < target + size)
    g_pool.areaStart = g_pool.areaEnd = nullptr;
  HPOOL_UNPOISON(target, static_cast<size_t>(size));
  ReleaseChunkMemory(target, static_cast<size_t>(size) + sizeof(char*));
}

// ---- arenas ----

namespace {

using ArenaChunk = HPoolArena::Chunk;

constexpr size_t kArenaChunkBytes = HPoolArena::kChunkBytes;
// Where a chunk's first block begins, after its fields.
constexpr size_t kArenaFirstBlock = 56;
static_assert(sizeof(ArenaChunk) <= kArenaFirstBlock);
// Chunks are cut from regions of this size, aligned to a huge page. The
// regions stay on small pages whatever the process's size: a store's loads
// take chunks one at a time, and a chunk is kept with its pages once
// emptied (below), so the only faults are the first touches of chunks the
// process never had. On a huge page that first touch makes 2 MiB resident
// and cleared at once, 32 chunks ahead of the loads that may fill them;
// on small pages a chunk costs the pages it is filled with.
constexpr size_t kArenaRegionBytes = size_t{32} << 20;
// Empty chunks kept with their pages (64 MiB): a store closed and opened
// again refills them without page faults. Beyond that, an emptied chunk
// gives its pages back and keeps only its address space.
constexpr int kArenaKeptChunks = 1024;

struct ArenaState {
  // Empty chunks, the latest emptied first: those that kept their pages
  // are taken before those that gave them back, which fault them in again.
  ArenaChunk* emptyKept;
  ArenaChunk* emptyCold;
  int keptCount;      // chunks on emptyKept
  char* regionNext;   // uncut part of the newest region
  char* regionEnd;
};

ArenaState g_arenas;
// The scope that set the arena HPoolAlloc serves from; null outside any.
HPoolArenaScope* g_innermostScope = nullptr;

ArenaChunk* ChunkOf(const void* p) {
  return reinterpret_cast<ArenaChunk*>(reinterpret_cast<uintptr_t>(p) &
                                       ~(uintptr_t{kArenaChunkBytes} - 1));
}

char* FirstBlock(ArenaChunk* chunk) { return reinterpret_cast<char*>(chunk) + kArenaFirstBlock; }

// An empty chunk, from the empty lists or a region; null when the system has
// no address space left.
ArenaChunk* TakeChunk() {
  ArenaChunk* chunk = nullptr;
  if (g_arenas.emptyKept != nullptr) {
    chunk = g_arenas.emptyKept;
    g_arenas.emptyKept = chunk->nextEmpty;
    --g_arenas.keptCount;
  } else if (g_arenas.emptyCold != nullptr) {
    chunk = g_arenas.emptyCold;
    g_arenas.emptyCold = chunk->nextEmpty;
    PopulateSmallPages(reinterpret_cast<char*>(chunk), kArenaChunkBytes);
  } else {
    if (g_arenas.regionNext == g_arenas.regionEnd) {
      char* region = ReserveRegion(kArenaRegionBytes);
      if (region == nullptr) return nullptr;
      KeepSmallPages(region, kArenaRegionBytes);
      g_arenas.regionNext = region;
      g_arenas.regionEnd = region + kArenaRegionBytes;
    }
    chunk = reinterpret_cast<ArenaChunk*>(g_arenas.regionNext);
    g_arenas.regionNext += kArenaChunkBytes;
    NoteRegionBytesTaken(kArenaChunkBytes);
    PopulateSmallPages(reinterpret_cast<char*>(chunk), kArenaChunkBytes);
    HPOOL_POISON(FirstBlock(chunk), kArenaChunkBytes - kArenaFirstBlock);
  }
  chunk->next = FirstBlock(chunk);
  chunk->live = 0;
  chunk->owner = nullptr;
  chunk->nextEmpty = nullptr;
  return chunk;
}

// Puts a chunk without live blocks and without arena on an empty list.
void ReleaseArenaChunk(ArenaChunk* chunk) {
  if (g_arenas.keptCount < kArenaKeptChunks) {
    ++g_arenas.keptCount;
    chunk->nextEmpty = g_arenas.emptyKept;
    g_arenas.emptyKept = chunk;
  } else {
    // The first page holds the chunk's fields and stays.
    madvise(reinterpret_cast<char*>(chunk) + 4096, kArenaChunkBytes - 4096, MADV_DONTNEED);
    chunk->nextEmpty = g_arenas.emptyCold;
    g_arenas.emptyCold = chunk;
  }
}

// The arena no longer bumps through chunk.
void RetireChunk(ArenaChunk* chunk) {
  chunk->owner = nullptr;
  if (chunk->live == 0) ReleaseArenaChunk(chunk);
}

void ArenaFree(BlockHeader* h) {
  ArenaChunk* chunk = ChunkOf(h);
  HPOOL_POISON(h, sizeof(BlockHeader) + h->size);
  // Reused only once every block of the chunk was freed: no pointer into it
  // can still be in use, so handing its bytes out again aliases nothing.
  if (--chunk->live > 0) return;
  if (chunk->owner != nullptr) {
    // The arena's current chunk: filled again from its start.
    chunk->next = FirstBlock(chunk);
    return;
  }
  ReleaseArenaChunk(chunk);
}

}  // namespace

HPoolArena::~HPoolArena() {
  if (m_chunk != nullptr) RetireChunk(m_chunk);
  // Scopes still under way serve from the pool instead, now and once the
  // scopes nested in them end.
  if (g_arena == this) g_arena = nullptr;
  for (HPoolArenaScope* scope = g_innermostScope; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_previous == this) scope->m_previous = nullptr;
  }
}

void* HPoolArena::Allocate(size_t size) {
  if (size - 1 >= static_cast<size_t>(kHPoolMaxSmall)) return AllocFromPool(size);
  if (void* block = AllocateInChunk(size)) return block;
  // Without address space for a chunk the pool still serves.
  if (!NextChunk()) return AllocFromPool(size);
  return AllocateInChunk(size);
}

bool HPoolArena::NextChunk() {
  ArenaChunk* fresh = TakeChunk();
  if (fresh == nullptr) return false;
  if (m_chunk != nullptr) RetireChunk(m_chunk);
  fresh->owner = this;
  m_chunk = fresh;
  return true;
}

HPoolArenaScope::HPoolArenaScope(HPoolArena* arena)
    : m_previous(g_arena), m_outer(g_innermostScope) {
  g_arena = arena;
  g_innermostScope = this;
}

HPoolArenaScope::~HPoolArenaScope() {
  g_arena = m_previous;
  g_innermostScope = m_outer;
}

// ---- slabs ----

namespace {

// Slab regions; a block larger than a region gets a region of its own size.
constexpr size_t kSlabRegionBytes = size_t{16} << 20;

}  // namespace

void* HPoolSlab::Allocate() {
  if (m_free != nullptr) {
    FreeBlock* block = m_free;
    HPOOL_UNPOISON(block, m_blockSize);
    m_free = block->next;
    return block;
  }
  if (static_cast<size_t>(m_end - m_next) < m_blockSize) {
    const size_t length =
        m_blockSize > kSlabRegionBytes ? (m_blockSize + kHugePage - 1) & ~(kHugePage - 1)
                                       : kSlabRegionBytes;
    char* region = ReserveHugeRegion(length);
    if (region == nullptr) HTHROW(HBadAllocException);
    HPOOL_POISON(region, length);
    m_next = region;
    m_end = region + length;
  }
  char* block = m_next;
  m_next += m_blockSize;
  NoteRegionBytesTaken(m_blockSize);
  HPOOL_UNPOISON(block, m_blockSize);
  return block;
}

void HPoolSlab::Free(void* p) {
  if (p == nullptr) return;
  FreeBlock* block = static_cast<FreeBlock*>(p);
  block->next = m_free;
  m_free = block;
  // Allocate unpoisons the block before it reads the link.
  HPOOL_POISON(block, m_blockSize);
}

void HSwapByteOrder(void* p, int size) {
  if (!p || (size != 2 && size != 4 && size != 8)) return;
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0, j = size - 1; i < j; ++i, --j) {
    const unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

bool HIsPrime(uint32_t x) {
  if (x % 2 == 0) return false;
  uint32_t d = static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
  while (static_cast<uint64_t>(d) * d > x) --d;
  while (static_cast<uint64_t>(d + 1) * (d + 1) <= x) ++d;
  if (d % 2 == 0) --d;
  for (; d >= 3; d -= 2)
    if (x % d == 0) return false;
  return true;
}

uint32_t HGetPrimeAtLeast(uint32_t n, bool useTable) {
  if (useTable && n <= 2147483659u) {
    // The table ascends and entry k is the smallest prime above 2^(k+1),
    // below 2^(k+2): for 2^j <= n every entry below j - 1 is below n, so the
    // first entry >= n is entry j - 1 or entry j (j <= 31).
    if (n <= kPrimes[0]) return kPrimes[0];
    const int j = 31 - __builtin_clz(n);
    return kPrimes[j - 1] >= n ? kPrimes[j - 1] : kPrimes[j];
  }
  // Odd candidates above n; n itself is never the result.
  uint64_t c = (n % 2 == 0) ? uint64_t{n} + 1 : uint64_t{n} + 2;
  for (; c <= 4294967293u; c += 2)
    if (HIsPrime(static_cast<uint32_t>(c))) return static_cast<uint32_t>(c);
  return 0;
}

int HRandom() { return rand(); }

void HSeedRandom() {
  if (g_seeded) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  srand(static_cast<unsigned>(tv.tv_usec));
  g_seeded = 1;
}

int HGetTimeOfDay(struct timeval* tv) { return gettimeofday(tv, nullptr); }

void HGetTimeOfDayParts(int32_t* seconds, int32_t* microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (seconds) *seconds = static_cast<int32_t>(tv.tv_sec);
  if (microseconds) *microseconds = static_cast<int32_t>(tv.tv_usec);
}

double HGetElapsedSeconds(const struct timeval* end,
                          const struct timeval* start) {
  if (end->tv_sec == start->tv_sec)
    return static_cast<double>(end->tv_usec - start->tv_usec) * 1e-6;
  return static_cast<double>(end->tv_usec - start->tv_usec + 1000000) * 1e-6 +
         static_cast<double>(end->tv_sec - start->tv_sec - 1);
}

int HSleepMilliseconds(int ms) {
  // select() refuses a time-out with 1,000,000 microseconds or more, so a
  // wait of a second or longer is split into seconds and microseconds. A
  // negative wait stays negative and select() refuses it (-1, EINVAL).
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return select(0, nullptr, nullptr, nullptr, &tv);
}

int HSleepMicroseconds(int us) {
  struct timespec ts;
  ts.tv_sec = us / 1000000;
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
  return nanosleep(&ts, nullptr);
}

void HMakePagesResident(void* start, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    // Refused by kernels before 5.14: the pages then fault one by one.
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}
