#ifndef TESTS_FAULTS_WRITEFAULTLOOP_H_
#define TESTS_FAULTS_WRITEFAULTLOOP_H_

// Write faults injected into one operation, one fault point at a time: the
// Nth write-class call of the run (a write, pwrite, fsync, ftruncate,
// rename, unlink, mkdir or open for writing of the library, or an xWrite,
// xSync, xTruncate or xDelete of SQLite) fails with ENOSPC, EIO or EFBIG,
// for N = 1, 2, ... until the run completes without reaching its Nth call.
//
// Each run forks: the child runs the operation from the same state before
// it (the tree restored from a copy) and tells the parent whether it
// reported success and whether the fault was hit; the parent then checks
// the tree with SQLite alone: every store passes PRAGMA integrity_check and
// the whole tree (the stores' rows and the data and content files) equals
// the state before or the state after a run without a fault, never a mix.
// Only a failed commit of stores may leave each store, and each file, in
// its own state before or after (the stores are separate files), or leave
// new files that no record names beside the state before (a refused COMMIT
// may still have reached its file, so the run's files then stay).
// A removal refused in a run that succeeded may leave the file it was to
// remove: no record names it any more.
// A run that hit its fault and reported success must have left the state
// after, and its failed call must not have been one that puts bytes on the
// disk (write, pwrite, fsync, ftruncate, or SQLite's xWrite, xSync,
// xTruncate): those cannot be tried again, so their data is not durable.
//
// The CI table tries a few N spread over the run's write calls;
// QORIN_FAULT_FULL=1 (scripts/fault-loop) tries every N. The counts of
// operations and fault points tried are printed at the end.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace write_faults {

struct Operation {
    std::string name;
    // The installation root holding vesk5/.
    std::string root;
    // Runs in a child process before the loop: builds the state before.
    std::function<void()> prepare;
    // Runs in a child process from the state before: true when the
    // operation reported success, false (or an exception) when it reported
    // a failure.
    std::function<bool()> run;
    // Paths under the root left out of the comparison (scratch directories
    // of a run, such as "vesk5/data/transaction").
    std::vector<std::string> ignored;
    // Fault points whose failing call is one of these are run but not
    // judged (a known fault the operation cannot mend yet).
    std::vector<std::string> unjudgedCalls;
    // A job in committed steps (a conversion) may stop between two of them:
    // a failed run may leave a state between before and after, provided a
    // second run without a fault then reaches the state after.
    bool resumable = false;
};

// What the loop found: the write calls of the run without a fault, the
// fault points tried, and one line per fault found (empty when none).
struct LoopResult {
    uint64_t writeCalls = 0;
    int tried = 0;
    std::vector<std::string> faults;
};

// Runs the operation with every fault point of the table (or every N under
// QORIN_FAULT_FULL=1) and answers what it found.
LoopResult RunWriteFaultLoop(const Operation& operation);

// RunWriteFaultLoop as a check of the running test: it fails for every
// fault found, and when no fault point was tried.
void ExpectNoWriteFaults(const Operation& operation);
// The same for an operation of that name over the root with nothing to
// prepare, ignore or resume.
void ExpectNoWriteFaults(const std::string& name, const std::string& root,
                         std::function<bool()> run);

// The state of the tree under root as a comparable text: per store its
// integrity and rows, per other file its bytes (digested).
std::string TreeState(const std::string& root, const std::vector<std::string>& ignored);

}  // namespace write_faults

#endif  // TESTS_FAULTS_WRITEFAULTLOOP_H_
