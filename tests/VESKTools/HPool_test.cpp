#include "VESKTools/HPool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "VESKTools/internal/HPoolInt.h"

#if defined(HPOOL_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(HPoolTest, BlockSizes) {
  EXPECT_EQ(HPoolAlloc(0), nullptr);
  const struct {
    size_t request;
    int32_t size;
  } cases[] = {{1, 16}, {16, 16}, {17, 32}, {500, 512}, {512, 512}, {513, 528},
               {5000, 5008}};
  for (const auto& c : cases) {
    void* p = HPoolAlloc(c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(HPoolBlockSize(p), c.size) << c.request;
    EXPECT_EQ(reinterpret_cast<uint32_t*>(p)[-1], kHPoolMarker);
    memset(p, 0xAB, c.request);
    HPoolFree(p);
  }
  EXPECT_EQ(HPoolBlockSize(nullptr), 0);
  HPoolFree(nullptr);
  EXPECT_EQ(HPoolRoundUp(0), 0);
  EXPECT_EQ(HPoolRoundUp(1), 16);
  EXPECT_EQ(HPoolRoundUp(33), 48);
}

TEST(HPoolTest, FreedBlocksAreReused) {
  void* p = HPoolAlloc(32);
  HPoolFree(p);
  EXPECT_EQ(HPoolAlloc(20), p);
  HPoolFree(p);
}

TEST(HPoolTest, Realloc) {
  void* p = HPoolAlloc(32);
  memcpy(p, "0123456789abcdefghijklmnopqrstu", 32);
  EXPECT_EQ(HPoolRealloc(p, 10), p);  // never shrinks
  void* q = HPoolRealloc(p, 100);
  EXPECT_EQ(HPoolBlockSize(q), 112);
  EXPECT_EQ(memcmp(q, "0123456789abcdefghijklmnopqrstu", 32), 0);
  void* big = HPoolRealloc(q, 2000);  // to a heap block
  EXPECT_EQ(HPoolBlockSize(big), 2000);
  EXPECT_EQ(memcmp(big, "0123456789abcdefghijklmnopqrstu", 32), 0);
  EXPECT_EQ(HPoolRealloc(big, 0), nullptr);
  void* r = HPoolRealloc(nullptr, 40);
  EXPECT_EQ(HPoolBlockSize(r), 48);
  HPoolFree(r);
}

TEST(HPoolTest, ManyBlocksStayDistinctAndIntact) {
  std::vector<unsigned char*> blocks;
  std::set<unsigned char*> seen;
  for (int i = 0; i < 3000; ++i) {
    const size_t n = 1 + (i * 37) % 512;
    auto* p = static_cast<unsigned char*>(HPoolAlloc(n));
    memset(p, i & 0xFF, n);
    EXPECT_TRUE(seen.insert(p).second);
    blocks.push_back(p);
  }
  for (int i = 0; i < 3000; ++i) {
    const size_t n = 1 + (i * 37) % 512;
    for (size_t k = 0; k < n; k += 97) ASSERT_EQ(blocks[i][k], i & 0xFF);
    EXPECT_NE(HPoolFindChunk(blocks[i]), nullptr);
  }
  for (auto* p : blocks) HPoolFree(p);
  EXPECT_EQ(HPoolFindChunk(nullptr), nullptr);
  int local = 0;
  EXPECT_EQ(HPoolFindChunk(&local), nullptr);
}

#if defined(HPOOL_ASAN)
// A heap block stored only in a block of the pool's own regions. It is made
// on a thread that has ended before the check, so that no register or stack
// slot of a live thread still holds its address.
void StoreHeapBlockIn(void** holder) {
  std::thread([holder] { *holder = std::malloc(100); }).join();
}

// A heap block referred to by nothing: only a masked copy of its address is
// kept, which LeakSanitizer does not read as a reference.
__attribute__((noinline)) uintptr_t LoseHeapBlock() {
  return reinterpret_cast<uintptr_t>(std::malloc(100)) ^ ~uintptr_t{0};
}

// Objects in the pool's regions own heap blocks; LeakSanitizer scans the
// regions as roots, so such a block is no leak, while a block referred to
// from nowhere still is one. Checked in a fresh process with leak detection
// on (the test run turns it off); _exit skips the check at exit, which would
// report the block lost on purpose.
TEST(HPoolDeathTest, LeakCheckerReadsThePoolsRegions) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string saved = options != nullptr ? options : "";
  setenv("ASAN_OPTIONS", "detect_leaks=1", 1);
  EXPECT_EXIT(
      {
        static HPoolSlab slab(64);
        StoreHeapBlockIn(static_cast<void**>(slab.Allocate()));
        const int kept = __lsan_do_recoverable_leak_check();
        volatile uintptr_t lost = LoseHeapBlock();
        (void)lost;
        const int leaked = __lsan_do_recoverable_leak_check();
        _exit(kept == 0 && leaked != 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  if (options != nullptr) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  GTEST_FLAG_SET(death_test_style, style);
}
#endif

// Growth from an empty pool, checked in a child process so the rest of the
// tests keep the pool they share.
TEST(HPoolDeathTest, GrowthFromEmptyPool) {
  EXPECT_EXIT(
      {
        HPoolResetForTesting();
        void* p = HPoolAlloc(16);
        // 2 x 20 x 24 = 960 bytes asked: one chunk of 4096, 4088 usable.
        bool ok = HPoolGetHeapSize() == 4088;
        ok = ok && HPoolGetFreeBytes() == 4088 - 24;
        void* chunk = HPoolFindChunk(p);
        ok = ok && chunk == static_cast<char*>(p) - 8;
        // The 19 further blocks of the refill follow in address order.
        for (int i = 1; i < 20; ++i)
          ok = ok && HPoolAlloc(1) == static_cast<char*>(p) + 24 * i;
        ok = ok && HPoolGetHeapSize() == 4088;
        // The 21st needs a new refill, still from the first chunk.
        void* q = HPoolAlloc(16);
        ok = ok && q == static_cast<char*>(p) + 24 * 20;
        ok = ok && HPoolGetHeapSize() == 4088;
        // Fill the chunk with 520-byte blocks (class 32) until a second
        // chunk is needed: request 4088/16 -> 256, + 2 x 20 x 520 = 21056,
        // chunk (21064 & ~4095) + 4096 = 24576.
        for (int i = 0; i < 7; ++i) HPoolAlloc(512);
        ok = ok && HPoolGetHeapSize() == 4088 + 24568;
        HPoolReleaseChunk(chunk);
        ok = ok && HPoolFindChunk(static_cast<char*>(chunk) + 100) == nullptr;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The VmFlags line of the mapping that holds p, from /proc/self/smaps.
std::string VmFlagsOf(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line + " ";
    }
  }
  return "";
}

// Region memory stays on small pages until the process has taken 8 MiB
// from its regions (a huge page is resident as a whole from its first
// touch); from then on every region, the first included, is advised for
// huge pages ("nh" and "hg" among the mapping's flags).
TEST(HPoolDeathTest, RegionsTakeHugePagesOnlyOnceLarge) {
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  EXPECT_EXIT(
      {
        HPoolResetForTesting();
        std::vector<void*> blocks;
        // Past 4 MiB the pool's chunks come from a region.
        while (HPoolGetHeapSize() < (int32_t{6} << 20)) blocks.push_back(HPoolAlloc(512));
        void* early = blocks.back();
        const std::string small = VmFlagsOf(early);
        bool ok = small.find(" nh ") != std::string::npos && small.find(" hg ") == std::string::npos;
        while (HPoolGetHeapSize() < (int32_t{24} << 20)) blocks.push_back(HPoolAlloc(512));
        ok = ok && VmFlagsOf(early).find(" hg ") != std::string::npos;
        ok = ok && VmFlagsOf(blocks.back()).find(" hg ") != std::string::npos;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Arena chunks stay on small pages ("nh", never "hg") before and after the
// pool's regions turn to huge pages.
TEST(HPoolDeathTest, ArenaChunksStayOnSmallPages) {
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0)
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  EXPECT_EXIT(
      {
        HPoolResetForTesting();
        auto smallPages = [](const void* p) {
          const std::string flags = VmFlagsOf(p);
          return flags.find(" nh ") != std::string::npos && flags.find(" hg ") == std::string::npos;
        };
        HPoolArena arena;
        std::vector<void*> blocks;
        void* pooled = nullptr;
        bool ok = true;
        for (const int32_t heap : {0, 24 << 20}) {
          while (HPoolGetHeapSize() < heap) blocks.push_back(pooled = HPoolAlloc(512));
          HPoolArenaScope scope(&arena);
          // 300 blocks of 512 bytes span more than one 64 KiB chunk.
          for (int i = 0; i < 300; ++i) {
            void* p = HPoolAlloc(512);
            ok = ok && smallPages(p);
            blocks.push_back(p);
          }
        }
        // The pool's own regions did turn to huge pages.
        ok = ok && VmFlagsOf(pooled).find(" hg ") != std::string::npos;
        for (void* p : blocks) HPoolFree(p);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The small pages of a chunk are made resident when the chunk is taken, in
// one call, rather than faulted in one by one as it is carved: a new arena
// chunk and a pool chunk cut from a region before huge pages are on.
TEST(HPoolDeathTest, ChunksTakenOnSmallPagesAreResident) {
  char probe[4096] __attribute__((aligned(4096)));
  if (madvise(probe, sizeof probe, MADV_POPULATE_WRITE) != 0)
    GTEST_SKIP() << "this kernel cannot populate a range in one call";
  EXPECT_EXIT(
      {
        HPoolResetForTesting();
        auto resident = [](const void* start, size_t length) {
          std::vector<unsigned char> pages(length / 4096);
          if (mincore(const_cast<void*>(start), length, pages.data()) != 0) return false;
          for (unsigned char page : pages) {
            if ((page & 1) == 0) return false;
          }
          return true;
        };
        HPoolArena arena;
        void* inArena = nullptr;
        {
          HPoolArenaScope scope(&arena);
          inArena = HPoolAlloc(512);
        }
        const auto chunk = reinterpret_cast<uintptr_t>(inArena) & ~(uintptr_t{HPoolArena::kChunkBytes} - 1);
        bool ok = resident(reinterpret_cast<void*>(chunk), HPoolArena::kChunkBytes);
        // Past 4 MiB the pool's chunks come from a region; the last block
        // lies in the newest chunk, whose pages it has not reached yet.
        std::vector<void*> blocks;
        while (HPoolGetHeapSize() < (int32_t{5} << 20)) blocks.push_back(HPoolAlloc(512));
        void* last = HPoolAlloc(512);
        const auto page = (reinterpret_cast<uintptr_t>(last) + 4095) & ~uintptr_t{4095};
        ok = ok && resident(reinterpret_cast<void*>(page), 16 * 4096);
        HPoolFree(last);
        for (void* p : blocks) HPoolFree(p);
        HPoolFree(inArena);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The pool grown from empty to just below the size where chunks come from
// regions, with blocks of every class taken and freed, once with its heap
// chunks faulted in page by page as before and once made resident when
// taken: the chunks, where each block lies in its chunk, the statistics and
// the blocks' bytes are the same, and in the second every large chunk's
// last page is resident as soon as the chunk is taken.
TEST(HPoolDeathTest, HeapChunksCarveAlikeResidentOrNot) {
  EXPECT_EXIT(
      {
        struct Trace {
          std::vector<int64_t> steps;
          int residentChunks = 0;
          int largeChunks = 0;
          bool intact = true;
        };
        auto grow = [](bool populate) {
          HPoolResetForTesting();
          HPoolSetPopulateHeapChunksForTesting(populate);
          Trace trace;
          std::mt19937 random(5);
          struct Block {
            unsigned char* p;
            size_t size;
            unsigned char tag;
          };
          std::vector<Block> blocks;
          while (HPoolGetHeapSize() < (int32_t{3} << 20)) {
            const int32_t heap = HPoolGetHeapSize();
            const size_t size = 1 + random() % 512;
            auto* p = static_cast<unsigned char*>(HPoolAlloc(size));
            const auto tag = static_cast<unsigned char>(trace.steps.size() & 0xFF);
            memset(p, tag, size);
            void* at = HPoolFindChunk(p);
            const int32_t grown = HPoolGetHeapSize() - heap;
            if (grown >= (64 << 10)) {
              // A new chunk of `grown` usable bytes: its last whole page
              // is far from the blocks carved so far.
              const auto end = reinterpret_cast<uintptr_t>(at) + static_cast<uintptr_t>(grown);
              const auto page = (end & ~uintptr_t{4095}) - 4096;
              unsigned char state = 0;
              ++trace.largeChunks;
              if (mincore(reinterpret_cast<void*>(page), 4096, &state) == 0 && (state & 1) != 0)
                ++trace.residentChunks;
            }
            blocks.push_back(Block{p, size, tag});
            if (random() % 7 == 0) {
              // An earlier block goes back to its list.
              const size_t i = random() % blocks.size();
              for (size_t k = 0; k < blocks[i].size; ++k)
                trace.intact = trace.intact && blocks[i].p[k] == blocks[i].tag;
              HPoolFree(blocks[i].p);
              blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
            }
            trace.steps.push_back(static_cast<unsigned char*>(p) -
                                  static_cast<unsigned char*>(at));
            trace.steps.push_back(HPoolGetHeapSize());
            trace.steps.push_back(HPoolGetFreeBytes());
          }
          HPoolSetPopulateHeapChunksForTesting(true);
          return trace;
        };
        const Trace before = grow(false);
        const Trace now = grow(true);
        bool ok = before.steps == now.steps && now.steps.size() > 3000;
        ok = ok && before.intact && now.intact;
        ok = ok && now.largeChunks > 2 && now.residentChunks == now.largeChunks;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Growth far past the size where chunks come from huge-page regions,
// against a model of the chunk rule: only 512-byte blocks (520 with their
// header, 20 per refill) and no frees, so each new chunk is (heap / 16
// rounded up to 16, + 2 x 20 x 520, at most 10 MiB, + 8) rounded down to
// 4096, plus 4096, and blocks follow each other inside a chunk. Every block
// keeps its bytes, freed blocks are reused without growth, and a released
// large chunk is gone while the rest of the pool stays usable.
TEST(HPoolDeathTest, LargeChunksFollowTheChunkRule) {
  EXPECT_EXIT(
      {
        HPoolResetForTesting();
        bool ok = true;
        int64_t heap = 0;
        int64_t left = 0;
        std::vector<unsigned char*> blocks;
        std::vector<void*> chunks;
        while (heap < (int64_t{48} << 20) && ok) {
          // Model of one refill of 20 blocks.
          int count = 20;
          if (left < 20 * 520) {
            if (left >= 520) {
              count = static_cast<int>(left / 520);
            } else {
              int64_t request = ((heap / 16 + 15) & ~int64_t{15}) + 2 * 20 * 520;
              if (request > 0xA00000) request = 0xA00000;
              const int64_t size = ((request + 8) & ~int64_t{4095}) + 4096;
              heap += size - 8;
              left = size - 8;
            }
          }
          left -= int64_t{520} * count;
          for (int i = 0; i < count && ok; ++i) {
            auto* p = static_cast<unsigned char*>(HPoolAlloc(512));
            memset(p, static_cast<int>(blocks.size() & 0xFF), 512);
            void* chunk = HPoolFindChunk(p);
            ok = ok && chunk != nullptr && HPoolGetHeapSize() == heap;
            if (chunks.empty() || chunks.back() != chunk) {
              ok = ok && p == static_cast<unsigned char*>(chunk) + 8;
              chunks.push_back(chunk);
            } else {
              ok = ok && p == blocks.back() + 520;
            }
            blocks.push_back(p);
          }
        }
        for (size_t i = 0; i < blocks.size() && ok; ++i)
          for (int k = 0; k < 512; k += 61) ok = ok && blocks[i][k] == (i & 0xFF);
        const int32_t grown = HPoolGetHeapSize();
        const int32_t idle = HPoolGetFreeBytes();
        for (auto* p : blocks) HPoolFree(p);
        ok = ok && HPoolGetFreeBytes() == grown;
        for (size_t i = 0; i < blocks.size(); ++i) HPoolAlloc(500);
        ok = ok && HPoolGetHeapSize() == grown && HPoolGetFreeBytes() == idle;
        void* last = chunks.back();
        HPoolReleaseChunk(last);
        ok = ok && HPoolFindChunk(static_cast<char*>(last) + 100) == nullptr;
        ok = ok && HPoolFindChunk(blocks.front()) == chunks.front();
        auto* again = static_cast<unsigned char*>(HPoolAlloc(512));
        memset(again, 1, 512);
        ok = ok && HPoolFindChunk(again) != nullptr && HPoolFindChunk(again) != last;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HPoolTest, SwapByteOrder) {
  unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  HSwapByteOrder(b, 4);
  EXPECT_EQ(memcmp(b, "\x04\x03\x02\x01\x05\x06\x07\x08", 8), 0);
  HSwapByteOrder(b, 3);
  EXPECT_EQ(memcmp(b, "\x04\x03\x02\x01\x05\x06\x07\x08", 8), 0);
  HSwapByteOrder(b, 2);
  EXPECT_EQ(memcmp(b, "\x03\x04\x02\x01\x05\x06\x07\x08", 8), 0);
  uint64_t v = 0x0102030405060708ull;
  HSwapByteOrder(&v, 8);
  EXPECT_EQ(v, 0x0807060504030201ull);
}

TEST(HPoolTest, Primes) {
  EXPECT_FALSE(HIsPrime(9));
  EXPECT_FALSE(HIsPrime(2));
  EXPECT_TRUE(HIsPrime(1));
  EXPECT_TRUE(HIsPrime(3));
  EXPECT_TRUE(HIsPrime(25 + 4));
  EXPECT_FALSE(HIsPrime(25));
  EXPECT_FALSE(HIsPrime(49));
  EXPECT_TRUE(HIsPrime(2147483659u));
  EXPECT_TRUE(HIsPrime(4294967291u));
  EXPECT_FALSE(HIsPrime(4294967295u));

  const struct {
    uint32_t n;
    bool table;
    uint32_t prime;
  } cases[] = {
      {0, true, 3},           {3, true, 3},
      {4, true, 5},           {7, true, 11},
      {17, true, 17},         {100, true, 131},
      {1073741828u, true, 2147483659u},
      {2147483659u, true, 2147483659u},
      {2147483660u, true, 2147483693u},
      {7, false, 11},         {11, false, 13},
      {0, false, 1},          {4294967290u, false, 4294967291u},
      {4294967291u, false, 0}, {4294967293u, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HGetPrimeAtLeast(c.n, c.table), c.prime)
        << c.n << " " << c.table;
}

// The table answer is the first entry >= n of the table whose entry k is
// the smallest prime above 2^(k+1) (entry 31 repeating entry 30): checked
// against a walk of that table near every power of two and over a range.
TEST(HPoolTest, TablePrimeMatchesTableWalk) {
  uint32_t table[32];
  for (int k = 0; k < 31; ++k) {
    uint64_t c = (uint64_t{1} << (k + 1)) + 1;
    while (!HIsPrime(static_cast<uint32_t>(c)) || c % 2 == 0) ++c;
    table[k] = static_cast<uint32_t>(c);
  }
  table[31] = table[30];
  auto walk = [&](uint32_t n) {
    for (uint32_t p : table)
      if (p >= n) return p;
    return 0u;
  };
  std::vector<uint32_t> probes;
  for (uint32_t n = 0; n <= 70000; ++n) probes.push_back(n);
  for (int k = 0; k < 32; ++k) {
    const uint64_t power = uint64_t{1} << k;
    for (int64_t d = -3; d <= 3; ++d) {
      const int64_t n = static_cast<int64_t>(power) + d;
      if (n >= 0 && n <= 2147483659) probes.push_back(static_cast<uint32_t>(n));
    }
    for (int64_t d = -2; d <= 2; ++d) {
      const int64_t n = static_cast<int64_t>(table[k]) + d;
      if (n >= 0 && n <= 2147483659) probes.push_back(static_cast<uint32_t>(n));
    }
  }
  for (uint32_t n : probes) ASSERT_EQ(HGetPrimeAtLeast(n, true), walk(n)) << n;
}

TEST(HPoolTest, ElapsedSecondsAndTime) {
  struct timeval start = {10, 900000};
  struct timeval end = {12, 100000};
  EXPECT_DOUBLE_EQ(HGetElapsedSeconds(&end, &start), 1.2);
  struct timeval same_a = {5, 250000};
  struct timeval same_b = {5, 750000};
  EXPECT_DOUBLE_EQ(HGetElapsedSeconds(&same_b, &same_a), 0.5);
  EXPECT_DOUBLE_EQ(HGetElapsedSeconds(end, start), 1.2);

  struct timeval now;
  EXPECT_EQ(HGetTimeOfDay(&now), 0);
  int32_t s = 0;
  int32_t us = -1;
  HGetTimeOfDayParts(&s, &us);
  EXPECT_GE(s, static_cast<int32_t>(now.tv_sec));
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
  EXPECT_EQ(HSleepMilliseconds(1), 0);
  EXPECT_EQ(HSleepMilliseconds(0), 0);
  // A negative wait is refused by select(), not taken as no wait.
  EXPECT_EQ(HSleepMilliseconds(-1), -1);
}

TEST(HPoolTest, SeededRandom) {
  HSeedRandom();
  HSeedRandom();  // seeds only once
  const int r = HRandom();
  EXPECT_GE(r, 0);
}

// Random churn against the pool's rules: a class list hands back the block
// freed last (so while the blocks this test freed are on a list, the next
// allocation of the class is exactly the latest of them), every small
// allocation takes size + 8 from the free bytes and every free gives it back
// (refills move heap and free bytes alike), large blocks touch neither, and
// no block's bytes change while it is held.
TEST(HPoolTest, ChurnFollowsTheFreeListRules) {
  std::mt19937 rng(3);
  struct Held {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  std::vector<Held> held;
  // Blocks this test freed, per class, the latest last. A refill may push a
  // leftover piece onto any list, so after one the model starts afresh.
  std::vector<std::vector<void*>> freed(33);
  for (int step = 0; step < 40000; ++step) {
    const int64_t idleBefore =
        int64_t{HPoolGetFreeBytes()} - int64_t{HPoolGetHeapSize()};
    if (held.empty() || rng() % 2 == 0) {
      const size_t size = rng() % 8 == 0 ? 513 + rng() % 3000 : 1 + rng() % 512;
      const int32_t rounded = static_cast<int32_t>((size + 15) & ~size_t{15});
      const int cls = rounded / 16;
      auto* p = static_cast<unsigned char*>(HPoolAlloc(size));
      ASSERT_EQ(HPoolBlockSize(p), rounded);
      ASSERT_EQ(reinterpret_cast<uint32_t*>(p)[-1], kHPoolMarker);
      const int64_t idleAfter =
          int64_t{HPoolGetFreeBytes()} - int64_t{HPoolGetHeapSize()};
      if (rounded <= kHPoolMaxSmall) {
        ASSERT_EQ(idleAfter, idleBefore - rounded - 8);
        if (!freed[cls].empty()) {
          ASSERT_EQ(p, freed[cls].back()) << "class " << cls;
          freed[cls].pop_back();
        } else {
          for (auto& list : freed) list.clear();
        }
      } else {
        ASSERT_EQ(idleAfter, idleBefore);
      }
      const unsigned char fill = static_cast<unsigned char>(rng());
      memset(p, fill, size);
      held.push_back({p, size, fill});
    } else {
      const size_t i = rng() % held.size();
      const Held h = held[i];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      for (size_t k = 0; k < h.size; k += 31) ASSERT_EQ(h.p[k], h.fill);
      ASSERT_EQ(h.p[h.size - 1], h.fill);
      const int32_t rounded = HPoolBlockSize(h.p);
      HPoolFree(h.p);
      const int64_t idleAfter =
          int64_t{HPoolGetFreeBytes()} - int64_t{HPoolGetHeapSize()};
      if (rounded <= kHPoolMaxSmall) {
        ASSERT_EQ(idleAfter, idleBefore + rounded + 8);
        freed[rounded / 16].push_back(h.p);
      } else {
        ASSERT_EQ(idleAfter, idleBefore);
      }
    }
  }
  for (const Held& h : held) HPoolFree(h.p);
}

uint32_t MarkerOf(const void* p) { return static_cast<const uint32_t*>(p)[-1]; }

// Within a scope, small blocks follow one another in the arena (each block's
// header right after the previous payload) until a chunk is full; they are
// pool blocks to their users and leave the pool's figures alone. Large and
// empty requests, and requests outside the scope or in a null scope, are the
// pool's.
TEST(HPoolArenaTest, BlocksFollowOneAnotherAndFreeAnywhere) {
  HPoolArena arena;
  std::vector<void*> blocks;
  const int32_t heap = HPoolGetHeapSize();
  const int32_t idle = HPoolGetFreeBytes();
  const int64_t unused = int64_t{idle} - heap;
  {
    HPoolArenaScope scope(&arena);
    EXPECT_EQ(HPoolAlloc(0), nullptr);
    char* previous = nullptr;
    int32_t previousSize = 0;
    int consecutive = 0;
    for (size_t size : {1, 16, 17, 200, 512, 40, 33, 300, 511, 8}) {
      auto* p = static_cast<char*>(HPoolAlloc(size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(HPoolBlockSize(p), HPoolRoundUp(static_cast<int32_t>(size)));
      EXPECT_EQ(MarkerOf(p), kHPoolArenaMarker);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
      if (previous != nullptr && p == previous + previousSize + 8) ++consecutive;
      previous = p;
      previousSize = HPoolBlockSize(p);
      memset(p, 0x5A, size);
      blocks.push_back(p);
    }
    // At most one chunk change among ten small blocks.
    EXPECT_GE(consecutive, 8);
    EXPECT_EQ(HPoolGetHeapSize(), heap);
    EXPECT_EQ(HPoolGetFreeBytes(), idle);

    void* large = HPoolAlloc(513);
    EXPECT_EQ(MarkerOf(large), kHPoolMarker);
    HPoolFree(large);
    {
      HPoolArenaScope pool(nullptr);
      void* q = HPoolAlloc(24);
      EXPECT_EQ(MarkerOf(q), kHPoolMarker);
      HPoolFree(q);
    }
    // Growing an arena block gives another arena block with the bytes.
    void* grown = HPoolRealloc(blocks[1], 100);
    EXPECT_EQ(MarkerOf(grown), kHPoolArenaMarker);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[15], 0x5A);
    blocks[1] = grown;
  }
  void* outside = HPoolAlloc(24);
  EXPECT_EQ(MarkerOf(outside), kHPoolMarker);
  HPoolFree(outside);
  // Freed outside the scope, after a pool block was made.
  for (void* p : blocks) HPoolFree(p);
  EXPECT_EQ(int64_t{HPoolGetFreeBytes()} - HPoolGetHeapSize(), unused);
}

// The current chunk starts over once its blocks are all freed; a chunk
// emptied after its arena went is the next one an arena takes.
TEST(HPoolArenaTest, EmptiedChunksAreReused) {
  HPoolArena arena;
  void* first = nullptr;
  {
    HPoolArenaScope scope(&arena);
    first = HPoolAlloc(48);
    void* second = HPoolAlloc(48);
    HPoolFree(first);
    HPoolFree(second);
    EXPECT_EQ(HPoolAlloc(48), first);
  }
  HPoolFree(first);

  std::vector<void*> held;
  {
    auto gone = std::make_unique<HPoolArena>();
    HPoolArenaScope scope(gone.get());
    // About 8 chunks of blocks.
    for (int i = 0; i < 1000; ++i) {
      held.push_back(HPoolAlloc(500));
      memset(held.back(), i & 0xFF, 500);
    }
    gone.reset();
  }
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(static_cast<unsigned char*>(held[i])[499], i & 0xFF) << i;
  }
  for (void* p : held) HPoolFree(p);
  // The last block freed emptied its chunk last: the next chunk taken.
  HPoolArena next;
  HPoolArenaScope scope(&next);
  void* p = HPoolAlloc(500);
  const uintptr_t chunk = uintptr_t{64} << 10;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & ~(chunk - 1),
            reinterpret_cast<uintptr_t>(held.back()) & ~(chunk - 1));
  HPoolFree(p);
}

// An arena that goes while scopes name it (its owner was closed during the
// work they cover) leaves them, and the scopes nested in them once they
// end, serving from the pool; its blocks stay valid.
TEST(HPoolArenaTest, AnArenaGoneInsideItsScopesLeavesThemToThePool) {
  auto gone = std::make_unique<HPoolArena>();
  HPoolArena other;
  void* before = nullptr;
  {
    HPoolArenaScope outer(gone.get());
    before = HPoolAlloc(32);
    memset(before, 0x3C, 32);
    {
      HPoolArenaScope inner(&other);
      gone.reset();
      void* q = HPoolAlloc(32);
      EXPECT_EQ(MarkerOf(q), kHPoolArenaMarker);
      HPoolFree(q);
    }
    void* p = HPoolAlloc(32);
    EXPECT_EQ(MarkerOf(p), kHPoolMarker);
    HPoolFree(p);
    gone = std::make_unique<HPoolArena>();
    HPoolArenaScope again(gone.get());
    gone.reset();
    p = HPoolAlloc(32);
    EXPECT_EQ(MarkerOf(p), kHPoolMarker);
    HPoolFree(p);
  }
  EXPECT_EQ(static_cast<unsigned char*>(before)[31], 0x3C);
  HPoolFree(before);
}

// Random churn across two arenas, the pool and an arena destroyed while its
// blocks are held: no block's bytes change while it is held, and every
// block keeps its size.
TEST(HPoolArenaTest, ChurnKeepsBlocksIntact) {
  std::mt19937 rng(7);
  struct Held {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  std::vector<Held> held;
  auto arenaA = std::make_unique<HPoolArena>();
  HPoolArena arenaB;
  for (int step = 0; step < 30000; ++step) {
    if (step == 15000) arenaA = std::make_unique<HPoolArena>();
    if (held.empty() || rng() % 2 == 0) {
      const size_t size = rng() % 10 == 0 ? 513 + rng() % 2000 : 1 + rng() % 512;
      const int which = static_cast<int>(rng() % 3);
      HPoolArenaScope scope(which == 0 ? arenaA.get() : which == 1 ? &arenaB : nullptr);
      auto* p = static_cast<unsigned char*>(HPoolAlloc(size));
      ASSERT_EQ(HPoolBlockSize(p), HPoolRoundUp(static_cast<int32_t>(size)));
      const unsigned char fill = static_cast<unsigned char>(rng());
      memset(p, fill, size);
      held.push_back({p, size, fill});
    } else {
      const size_t i = rng() % held.size();
      const Held h = held[i];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      for (size_t k = 0; k < h.size; k += 31) ASSERT_EQ(h.p[k], h.fill);
      ASSERT_EQ(h.p[h.size - 1], h.fill);
      HPoolFree(h.p);
    }
  }
  for (const Held& h : held) HPoolFree(h.p);
}

// Slab blocks: line-aligned, of the rounded size, apart from one another
// (each keeps what was written into it while others come and go), a freed
// block is the next one handed out, and blocks keep coming past the end of
// a region (20,000 blocks of 2,432 bytes fill more than two).
TEST(HPoolSlabTest, BlocksStayApartAndFreedOnesAreReused) {
  HPoolSlab slab(2400);
  EXPECT_EQ(slab.GetBlockSize(), 2432u);
  EXPECT_EQ(HPoolSlab(64).GetBlockSize(), 64u);
  std::mt19937 rng(11);
  struct Held {
    unsigned char* p;
    unsigned char fill;
  };
  std::vector<Held> held;
  std::set<unsigned char*> live;
  for (int step = 0; step < 40000; ++step) {
    if (held.empty() || rng() % 4 != 0) {
      auto* p = static_cast<unsigned char*>(slab.Allocate());
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
      ASSERT_TRUE(live.insert(p).second);
      const unsigned char fill = static_cast<unsigned char>(rng());
      memset(p, fill, slab.GetBlockSize());
      held.push_back({p, fill});
    } else {
      const size_t i = rng() % held.size();
      const Held h = held[i];
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
      for (size_t k = 0; k < slab.GetBlockSize(); k += 61) ASSERT_EQ(h.p[k], h.fill);
      ASSERT_EQ(h.p[slab.GetBlockSize() - 1], h.fill);
      live.erase(h.p);
      slab.Free(h.p);
      void* again = slab.Allocate();
      ASSERT_EQ(again, h.p);
      slab.Free(again);
    }
  }
  for (const Held& h : held) slab.Free(h.p);
  slab.Free(nullptr);
  // A block larger than a region gets a region of its own.
  HPoolSlab large(size_t{20} << 20);
  auto* big = static_cast<unsigned char*>(large.Allocate());
  big[0] = 1;
  big[large.GetBlockSize() - 1] = 2;
  auto* second = static_cast<unsigned char*>(large.Allocate());
  EXPECT_NE(big, second);
  second[large.GetBlockSize() - 1] = 3;
  EXPECT_EQ(big[large.GetBlockSize() - 1], 2);
  large.Free(second);
  large.Free(big);
}

}  // namespace
