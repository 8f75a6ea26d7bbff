#include "maillib/MimeBuffer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "maillib/internal/MimeBufferInt.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// Freed blocks of exactly one grow step, kept for the next buffers of the
// thread. A message is assembled in a few buffers that each start with such
// a block and go away once it is sent; handing every block back made the C
// library shrink the top of its heap and grow it again for each message (two
// system calls and, with other threads about, a TLB flush on every core).
// Kept blocks are poisoned for the address sanitizer, as freed ones are.
//
// The list itself is trivially destructible, so that a buffer freed by a
// destructor that runs after the thread's own clean-up (a static object's,
// at exit) still finds it; the clean-up frees the kept blocks and closes the
// list, after which blocks come from and go to the C library directly.
constexpr int kKeptSteps = 4;

struct SpareSteps {
    unsigned char* blocks[kKeptSteps];
    int count;
    bool closed;
};

thread_local SpareSteps t_spares = {};

struct SpareStepsCleanUp {
    ~SpareStepsCleanUp() {
        for (int i = 0; i < t_spares.count; ++i) {
            ASAN_UNPOISON_MEMORY_REGION(t_spares.blocks[i], kMimeBufferGrowStep);
            delete[] t_spares.blocks[i];
        }
        t_spares.count = 0;
        t_spares.closed = true;
    }
};

unsigned char* TakeStep() {
    if (t_spares.count == 0) return new (std::nothrow) unsigned char[kMimeBufferGrowStep];
    unsigned char* block = t_spares.blocks[--t_spares.count];
    ASAN_UNPOISON_MEMORY_REGION(block, kMimeBufferGrowStep);
    return block;
}

// Takes back a block of `capacity` bytes (array new).
void GiveBlock(unsigned char* block, uint32_t capacity) {
    if (block == nullptr) return;
    if (capacity != kMimeBufferGrowStep || t_spares.count == kKeptSteps || t_spares.closed) {
        delete[] block;
        return;
    }
    // The thread's clean-up, registered by its first use.
    thread_local SpareStepsCleanUp cleanUp;
    (void)cleanUp;
    ASAN_POISON_MEMORY_REGION(block, kMimeBufferGrowStep);
    t_spares.blocks[t_spares.count++] = block;
}

// A new block of `size` bytes (array new), or null.
unsigned char* NewBlock(uint64_t size) {
    if (size == kMimeBufferGrowStep) return TakeStep();
    return new (std::nothrow) unsigned char[size];
}

// Frees a buffer's storage, whose size its capacity records (Reserve's
// block is one byte longer, which a kept block may well be).
void FreeBlock(MimeBuffer* buffer) { GiveBlock(buffer->data, buffer->capacity); }

inline unsigned char FoldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The growth an append of `count` bytes needs: nothing when the content plus
// the terminator still fits strictly inside the block, else a new block one
// grow step larger (or count + 1 larger for big appends), and at least half
// the capacity larger. With the step alone every growth of a long text
// (a decoded attachment, a message built line by line) copied all that came
// before, so the work grew with the square of the text. Keeps
// length < capacity after every success. 0 on allocation failure or overflow.
int GrowFor(MimeBuffer* buffer, uint64_t count) {
    uint64_t step = static_cast<uint32_t>(buffer->growStep);
    if (buffer->growStep <= 0) step = kMimeBufferGrowStep;
    if (count >= step) step = count + 1;
    if (buffer->data != nullptr) {
        if (uint64_t{buffer->length} + count + 1 < buffer->capacity) return 1;
        uint64_t newCapacity = uint64_t{buffer->capacity} + step;
        // Sizes are u32: refuse instead of wrapping to a short block.
        if (newCapacity > UINT32_MAX) return 0;
        const uint64_t geometric = uint64_t{buffer->capacity} + buffer->capacity / 2;
        if (geometric > newCapacity) newCapacity = geometric > UINT32_MAX ? UINT32_MAX : geometric;
        auto* block = NewBlock(newCapacity);
        if (block == nullptr) return 0;
        if (buffer->length != 0) std::memcpy(block, buffer->data, buffer->length);
        FreeBlock(buffer);
        buffer->data = block;
        buffer->capacity = static_cast<uint32_t>(newCapacity);
        return 1;
    }
    if (step > UINT32_MAX) return 0;
    auto* block = NewBlock(step);
    if (block == nullptr) return 0;
    buffer->data = block;
    buffer->capacity = static_cast<uint32_t>(step);
    // A buffer without storage holds nothing, whatever a Free left behind.
    buffer->length = 0;
    return 1;
}

// The slots of a pointer array of `count` entries: the next power of two at
// or above the count, at least 4. The arrays keep no capacity of their own
// (a part holds its children and their count), so the block follows from the
// count alone; it grows only when the count reaches a power of two. A new
// block per entry copied the whole array for every child: a message of 10^5
// parts took more than a minute to split.
size_t PtrArraySlots(int32_t count) {
    if (count <= 0) return 0;
    return std::max<size_t>(4, std::bit_ceil(static_cast<size_t>(count)));
}

}  // namespace

void MimeBufferInit(MimeBuffer* buffer) {
    buffer->growStep = static_cast<int32_t>(kMimeBufferGrowStep);
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
    buffer->error = kMailErrNone;
}

void MimeBufferFree(MimeBuffer* buffer) {
    FreeBlock(buffer);
    buffer->data = nullptr;
}

void MimeBufferClear(MimeBuffer* buffer) {
    FreeBlock(buffer);
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
    buffer->error = kMailErrNone;
}

int MimeBufferAppend(MimeBuffer* buffer, const void* data, uint32_t length) {
    buffer->error = kMailErrNone;
    if (data == nullptr && length != 0) {
        buffer->error = kMailErrInvalidArgument;
        return 0;
    }
    if (!GrowFor(buffer, length)) {
        buffer->error = kMailErrNoMemory;
        return 0;
    }
    if (length != 0) std::memcpy(buffer->data + buffer->length, data, length);
    buffer->length += length;
    return 1;
}

unsigned char* MimeBufferAppendSpace(MimeBuffer* buffer, uint64_t count) {
    buffer->error = kMailErrNone;
    if (count >= UINT32_MAX || !GrowFor(buffer, count)) {
        buffer->error = kMailErrNoMemory;
        return nullptr;
    }
    return buffer->data + buffer->length;
}

void MimeBufferSetGrowStep(MimeBuffer* buffer, uint32_t step) {
    if (step < kMimeBufferGrowStep) step = kMimeBufferGrowStep;
    if (step > INT32_MAX) step = INT32_MAX;
    buffer->growStep = static_cast<int32_t>(step);
}

int MimeBufferReserve(MimeBuffer* buffer, uint32_t size) {
    buffer->error = kMailErrNone;
    if (buffer->capacity >= size) return 0;
    if (size == UINT32_MAX) {
        buffer->error = kMailErrNoMemory;
        return 0;
    }
    auto* block = new (std::nothrow) unsigned char[uint64_t{size} + 1];
    if (block == nullptr) {
        buffer->error = kMailErrNoMemory;
        return 0;
    }
    if (buffer->data != nullptr) {
        if (buffer->length != 0) std::memcpy(block, buffer->data, buffer->length);
        FreeBlock(buffer);
    } else {
        buffer->length = 0;
    }
    buffer->data = block;
    buffer->capacity = size;
    return 1;
}

int MimeBufferUnappend(MimeBuffer* buffer, uint32_t count) {
    buffer->error = kMailErrNone;
    if (buffer->length < count) {
        buffer->error = kMailErrInvalidArgument;
        return 0;
    }
    buffer->length -= count;
    return 1;
}

int MimeBufferTerminate(MimeBuffer* buffer) {
    buffer->error = kMailErrNone;
    if (buffer->data == nullptr) {
        buffer->error = kMailErrNoData;
        return 0;
    }
    if (buffer->length < buffer->capacity) {
        buffer->data[buffer->length] = 0;
        return 1;
    }
    buffer->error = kMailErrNoMemory;
    return 0;
}

bool MimeCharEqualNoCase(unsigned char a, unsigned char b) { return FoldCase(a) == FoldCase(b); }

char* MimeStrCaseStr(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) return nullptr;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const auto* p = reinterpret_cast<const unsigned char*>(pattern);
    if (*p == 0) return const_cast<char*>(text);
    const unsigned char first = FoldCase(*p);
    for (; *t != 0; ++t) {
        if (FoldCase(*t) != first) continue;
        size_t i = 1;
        while (p[i] != 0 && FoldCase(t[i]) == FoldCase(p[i])) ++i;
        if (p[i] == 0) return reinterpret_cast<char*>(const_cast<unsigned char*>(t));
    }
    return nullptr;
}

int MimeStrCaseCmp(const char* a, const char* b, int32_t length) {
    const auto* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
    const auto* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
    for (int64_t i = 0; length < 0 || i < length; ++i) {
        if (x[i] == 0 || !MimeCharEqualNoCase(x[i], y[i])) return int{x[i]} - int{y[i]};
    }
    return 0;
}

int MimePtrArrayAppend(void*** array, int32_t* count, void* item) {
    if (array == nullptr || count == nullptr || *count < 0 || *count == INT32_MAX) return 0;
    const int32_t n = *count;
    if (*array == nullptr || static_cast<size_t>(n) == PtrArraySlots(n)) {
        const size_t slots = PtrArraySlots(n + 1);
        void** block = new (std::nothrow) void*[slots]();
        if (block == nullptr) return 0;
        if (n != 0 && *array != nullptr) std::memcpy(block, *array, sizeof(void*) * n);
        delete[] *array;
        *array = block;
    }
    (*array)[n] = item;
    *count = n + 1;
    return 1;
}

MimeBufferWriter::MimeBufferWriter(MimeBuffer* out, uint64_t expected) : out_(out) {
    if (expected > sizeof(block_) && MimeBufferAppendSpace(out, expected) == nullptr) {
        out->error = kMailErrNone;
    }
}

void MimeBufferWriter::Put(const void* data, uint32_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n != 0) {
        if (used_ == sizeof(block_)) Flush();
        uint32_t take = static_cast<uint32_t>(sizeof(block_)) - used_;
        if (take > n) take = n;
        std::memcpy(block_ + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
}

int MimeBufferWriter::Flush() {
    if (used_ != 0) {
        if (!failed_ && !MimeBufferAppend(out_, block_, used_)) failed_ = true;
        used_ = 0;
    }
    return failed_ ? 0 : 1;
}
