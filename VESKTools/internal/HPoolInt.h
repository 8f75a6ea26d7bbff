// Pool internals for tests only.
#ifndef VESKTOOLS_INTERNAL_HPOOLINT_H_
#define VESKTOOLS_INTERNAL_HPOOLINT_H_

// Forgets every chunk, free list and region, as at process start. Chunks
// already taken stay allocated (blocks still in use remain valid and may be
// freed later; they then join the new free lists; their chunks must not be
// released). For tests that check the pool's growth from its empty state.
void HPoolResetForTesting();

// Whether chunks taken from the heap have their pages made resident in one
// call when taken (on by default); nothing else about the pool depends on it.
void HPoolSetPopulateHeapChunksForTesting(bool on);

#endif  // VESKTOOLS_INTERNAL_HPOOLINT_H_
