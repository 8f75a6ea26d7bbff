#ifndef SCRIPT_HSCRIPTLIMITS_H_
#define SCRIPT_HSCRIPTLIMITS_H_

// Limits of the page template engine, each with the reason for its value.

#include <cstdint>

// The parser's line buffer: 16,384 bytes whose last byte always stays NUL.
// Template files are read in lines of at most 16,382 bytes; a longer line is
// read on as further lines, each counted, so line numbers in error reports
// match what the parser saw.
inline constexpr int32_t kScriptLineBufferSize = 16384;
inline constexpr int32_t kScriptMaxLineRead = kScriptLineBufferSize - 2;

// Nesting of flows while parsing ("for", "if", "select", "sub", each "elif"
// and branch of a select). The parser recurses per level; a template of
// 100,000 nested "if" lines must fail with a syntax error, not overflow the
// stack. Real pages nest a few levels deep.
inline constexpr int32_t kScriptMaxParseDepth = 301;

// Nesting of "(" groups in one expression; the parser and the evaluators
// recurse per group, so the bound protects the stack in the same way.
inline constexpr int32_t kScriptMaxExpressionDepth = 301;

// Nesting of sub calls and include runs while a page runs (an include may
// include itself, a sub may call itself); used by the flow-running code.
inline constexpr int32_t kScriptMaxRunDepth = 101;

// Hash-table sizes of the variable stores. A scope holds a handful of locals;
// the reference map and the sub map hold the page's objects and subs (131 is
// the first table prime not below 100).
inline constexpr uint32_t kScriptScopeBuckets = 17;
inline constexpr uint32_t kScriptReferenceBuckets = 100;
inline constexpr uint32_t kScriptSubBuckets = 100;

#endif  // SCRIPT_HSCRIPTLIMITS_H_
