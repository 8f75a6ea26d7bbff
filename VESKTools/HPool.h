// The process-wide small-block pool and the small system functions of the
// same unit: byte-order reversal, primes for hash-table sizes, the seeded
// random number, the time of day and the millisecond sleep.
//
// Blocks of up to 512 bytes come from 32 size classes (16, 32, ..., 512) kept
// on free lists and carved from chunks taken from the heap; larger blocks go
// straight to the heap. Every block is preceded by an 8-byte header {size,
// marker}. The pool is single-threaded and never returns chunks to the heap.
// Once the pool is large, its chunks are cut from address-space regions
// advised for huge pages rather than taken from the heap; their sizes and the
// statistics below are the same either way.
#ifndef VESKTOOLS_HPOOL_H_
#define VESKTOOLS_HPOOL_H_

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

// Written into every block header of the pool's size classes and the heap;
// never validated.
inline constexpr uint32_t kHPoolMarker = 0x485BD;
// Written into the header of a block served from an arena (below); HPoolFree
// tells the two kinds apart by it.
inline constexpr uint32_t kHPoolArenaMarker = 0x485BE;
// Largest payload served from the size classes.
inline constexpr int32_t kHPoolMaxSmall = 512;

// A block of at least size bytes (size rounded up to a multiple of 16), null
// for size 0. Throws HBadAllocException when the heap cannot supply memory.
// Inline below.
inline void* HPoolAlloc(size_t size);
// HPoolAlloc answering null where it throws: for class-scope nothrow
// operator new of classes made in the pool.
void* HPoolAllocNoThrow(size_t size) noexcept;
// Returns a block obtained from the pool; null is ignored. Inline below.
inline void HPoolFree(void* p);
// Resizes a block: null p allocates, size 0 frees (result null); a block that
// is already large enough is returned unchanged (blocks never shrink).
void* HPoolRealloc(void* p, size_t size);
// The size field of the block's header; 0 for null.
int32_t HPoolBlockSize(const void* p);
// (size + 15) rounded down to a multiple of 16.
int32_t HPoolRoundUp(int32_t size);
// Usable bytes of all chunks taken from the heap so far.
int32_t HPoolGetHeapSize();
// Chunk bytes not handed out (free lists, free area, abandoned pieces).
int32_t HPoolGetFreeBytes();
// The usable area of the chunk whose memory strictly contains p, or null.
void* HPoolFindChunk(const void* p);
// Unlinks the chunk with this usable area and gives it back to the heap; an
// area that is not a chunk's is ignored. Blocks in it must no longer be used.
void HPoolReleaseChunk(void* usableArea);

// A slab for blocks that are made together and mostly go together (the
// objects a database loads, with their keys and texts): while an
// HPoolArenaScope names the arena, HPoolAlloc serves requests of up to
// kHPoolMaxSmall bytes by bumping through 64 KiB chunks of the arena, so
// that blocks made one after another lie next to each other instead of on
// the free lists of their size classes. The blocks are pool blocks to every
// caller (header, rounded size, 8-byte alignment; marker kHPoolArenaMarker)
// and are freed one by one with HPoolFree, in or out of any scope. A chunk
// counts its live blocks: the arena's current chunk starts over once all of
// its blocks are freed, any other chunk goes back to a process-wide list of
// empty chunks with its last block, whether or not its arena still exists.
// Arena blocks are not part of the pool's statistics or chunks above.
class HPoolArena {
 public:
  HPoolArena() = default;
  ~HPoolArena();
  HPoolArena(const HPoolArena&) = delete;
  HPoolArena& operator=(const HPoolArena&) = delete;

  // A block of at least size bytes from this arena (a larger request, or
  // one when no chunk can be had, from the pool); null for size 0. Throws
  // HBadAllocException as HPoolAlloc does.
  void* Allocate(size_t size);

  // An arena chunk: kChunkBytes aligned to their size, so that a block
  // finds its chunk by masking its address. The chunk's fields come first;
  // blocks (header and payload, as in the pool) follow one after another.
  struct Chunk {
    char* next;         // where the next block begins
    int64_t live;       // blocks handed out and not yet freed
    HPoolArena* owner;  // the arena bumping through it; null once retired
    Chunk* nextEmpty;   // on a list of empty chunks
  };
  static constexpr size_t kChunkBytes = size_t{64} << 10;

  // Allocate's common case, inline in HPoolAlloc: a block of 1 to
  // kHPoolMaxSmall bytes from the rest of the current chunk, or null
  // (Allocate then takes a fresh chunk).
  void* AllocateInChunk(size_t size);

 private:
  // Retires the current chunk and starts a fresh one; false when no memory
  // for a chunk is left.
  bool NextChunk();

  Chunk* m_chunk = nullptr;
};

// Makes HPoolAlloc serve from arena (null: from the pool) until the scope
// ends; scopes nest. An arena destroyed while scopes name it (its owner
// went during the work the scope covers) leaves those scopes serving from
// the pool.
class HPoolArenaScope {
 public:
  explicit HPoolArenaScope(HPoolArena* arena);
  ~HPoolArenaScope();
  HPoolArenaScope(const HPoolArenaScope&) = delete;
  HPoolArenaScope& operator=(const HPoolArenaScope&) = delete;

 private:
  friend class HPoolArena;

  HPoolArena* m_previous;
  // The scope this one nests in.
  HPoolArenaScope* m_outer;
};

// Blocks of one fixed size above kHPoolMaxSmall that are made by the
// thousand (the search index of every B-tree node): cut one after another
// from address-space regions advised for huge pages, so that making many
// costs no heap search and no page fault per block, and reused from a free
// list once freed. Blocks have no header and start on a 64-byte line; their
// memory is never given back to the system. Not part of the pool's
// statistics; single-threaded like the pool.
class HPoolSlab {
 public:
  // blockSize is rounded up to a multiple of 64 bytes.
  explicit constexpr HPoolSlab(size_t blockSize)
      : m_blockSize((blockSize + 63) & ~size_t{63}) {}
  HPoolSlab(const HPoolSlab&) = delete;
  HPoolSlab& operator=(const HPoolSlab&) = delete;

  // A block of the slab's size; HBadAllocException when the system has no
  // address space left.
  void* Allocate();
  // Returns a block of this slab; null is ignored.
  void Free(void* p);
  size_t GetBlockSize() const { return m_blockSize; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  size_t m_blockSize;
  FreeBlock* m_free = nullptr;
  char* m_next = nullptr;  // uncut part of the newest region
  char* m_end = nullptr;
};

// ---- HPoolAlloc and HPoolFree ----
//
// Their common case, a block popped from or pushed onto the free list of its
// size class, takes a handful of instructions; a call to reach them would
// cost as much again, in code that makes and frees small blocks by the
// million. So that case is inline and everything else (arena scopes, large
// blocks, empty lists) stays out of line.

// Under AddressSanitizer, free blocks are poisoned, so a use after
// HPoolFree or a write past a block is reported as it would be for the heap.
// g++ announces the sanitizer with __SANITIZE_ADDRESS__, clang (the fuzz
// build) through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define HPOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HPOOL_ASAN 1
#endif
#endif
#if defined(HPOOL_ASAN)
#include <sanitizer/asan_interface.h>
#define HPOOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HPOOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HPOOL_POISON(p, n) ((void)(p), (void)(n))
#define HPOOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace hpool_internal {

// Header in front of every block. A free small block reuses it for the
// free-list link; both views are accessed like raw bytes (may_alias), since
// the same eight bytes are read as one and written as the other.
struct __attribute__((may_alias)) BlockHeader {
  uint32_t size;    // payload size, a multiple of 16
  uint32_t marker;  // kHPoolMarker or kHPoolArenaMarker
};
struct __attribute__((may_alias)) FreeBlock {
  FreeBlock* next;
};

// The free list of one size class with the count of its blocks handed out
// (small allocations less small frees), from which the free-byte statistic
// is computed.
struct ClassList {
  FreeBlock* head;
  int64_t lent;
};

inline constexpr int kClasses = 32;
// Index 1..32: class k holds blocks of k * 16 bytes.
extern ClassList g_lists[kClasses + 1];
// The arena HPoolAlloc serves from; null: the pool.
extern HPoolArena* g_arena;

// Everything HPoolAlloc does but pop a waiting block.
void* AllocSlow(size_t size);
// HPoolFree of an arena block or a block too large for the size classes.
void FreeSlow(BlockHeader* h);

}  // namespace hpool_internal

inline void* HPoolArena::AllocateInChunk(size_t size) {
  using hpool_internal::BlockHeader;
  Chunk* chunk = m_chunk;
  const size_t s = (size + 15) & ~size_t{15};
  if (chunk == nullptr ||
      static_cast<size_t>(reinterpret_cast<char*>(chunk) + kChunkBytes - chunk->next) <
          s + sizeof(BlockHeader)) {
    return nullptr;
  }
  char* raw = chunk->next;
  chunk->next = raw + s + sizeof(BlockHeader);
  ++chunk->live;
  HPOOL_UNPOISON(raw, s + sizeof(BlockHeader));
  BlockHeader* h = reinterpret_cast<BlockHeader*>(raw);
  h->size = static_cast<uint32_t>(s);
  h->marker = kHPoolArenaMarker;
  return h + 1;
}

inline void* HPoolAlloc(size_t size) {
  using namespace hpool_internal;
  // Sizes 1..512 from the arena's current chunk, or with a block waiting
  // on their class list.
  if (size - 1 >= static_cast<size_t>(kHPoolMaxSmall)) return AllocSlow(size);
  if (g_arena != nullptr) {
    if (void* block = g_arena->AllocateInChunk(size)) return block;
  } else {
    const size_t cls = (size + 15) / 16;
    ClassList& list = g_lists[cls];
    FreeBlock* f = list.head;
    if (f != nullptr) {
      // After a store closes, a list links blocks all over the pool; the
      // next block's line is fetched now so that the following allocation
      // of the class does not wait for it.
      __builtin_prefetch(f->next, 1);
      list.head = f->next;
      ++list.lent;
      const uint32_t s = static_cast<uint32_t>(cls * 16);
      HPOOL_UNPOISON(f, sizeof(BlockHeader) + s);
      BlockHeader* h = reinterpret_cast<BlockHeader*>(f);
      h->size = s;
      h->marker = kHPoolMarker;
      return h + 1;
    }
  }
  return AllocSlow(size);
}

inline void HPoolFree(void* p) {
  using namespace hpool_internal;
  if (p == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  const uint32_t s = h->size;
  if (h->marker == kHPoolArenaMarker || s > static_cast<uint32_t>(kHPoolMaxSmall)) {
    FreeSlow(h);
    return;
  }
  ClassList& list = g_lists[s / 16];
  FreeBlock* f = reinterpret_cast<FreeBlock*>(h);
  f->next = list.head;
  list.head = f;
  --list.lent;
  HPOOL_POISON(p, s);
}

// Reverses the bytes of the value at p for size 2, 4 or 8; else nothing.
void HSwapByteOrder(void* p, int size);
// Trial division over odd divisors; even numbers (2 included) are not prime
// and 1 counts as prime.
bool HIsPrime(uint32_t x);
// The bucket count for a hash table asked to hold n (see the prime table).
uint32_t HGetPrimeAtLeast(uint32_t n, bool useTable);
// The C library's rand(); seed once with HSeedRandom.
int HRandom();
// Seeds rand() with the microseconds of the time of day, once per process.
void HSeedRandom();
// gettimeofday with no time zone; returns its result.
int HGetTimeOfDay(struct timeval* tv);
inline int HGetTimeOfDay(struct timeval& tv) { return HGetTimeOfDay(&tv); }
// The current time of day split into seconds and microseconds.
void HGetTimeOfDayParts(int32_t* seconds, int32_t* microseconds);
// end - start in seconds with microsecond resolution.
double HGetElapsedSeconds(const struct timeval* end,
                          const struct timeval* start);
inline double HGetElapsedSeconds(const struct timeval& end,
                                 const struct timeval& start) {
  return HGetElapsedSeconds(&end, &start);
}
// Waits ms milliseconds; returns the wait's result (0 after a full wait,
// -1 for a negative ms, which the wait refuses).
int HSleepMilliseconds(int ms);
// Waits us microseconds (the short retry pauses of file locks); the wait's
// result, -1 for a negative us.
int HSleepMicroseconds(int us);

#endif  // VESKTOOLS_HPOOL_H_
