// Hash map internals for tests only.
#ifndef VESKTOOLS_INTERNAL_HHASHMAPINT_H_
#define VESKTOOLS_INTERNAL_HHASHMAPINT_H_

// Whether a key comparison first asks if the two keys are the same bytes
// (on by default); off, keys are compared by the folding comparison alone,
// as before. The answers are the same either way.
void HHashMapSetSameBytesFirstForTesting(bool on);

#endif  // VESKTOOLS_INTERNAL_HHASHMAPINT_H_
