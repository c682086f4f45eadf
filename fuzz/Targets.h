#pragma once
// The fuzz targets. Each runs one input and records what it broke; the same
// code runs under libFuzzer and in the corpus replay test.

#include "Findings.h"

#include <cstddef>
#include <cstdint>

// The whole input is one reply text, read by every reply parser.
void FuzzReplyParsers(const uint8_t* data, size_t size, Findings& findings);
// The input chooses builders and their numbers (extremes, NaN, infinities,
// minus zero come up often).
void FuzzCommandBuilders(const uint8_t* data, size_t size, Findings& findings);
// The input is a script: commands queued, reply bytes split at chosen points,
// reader passes, and the window handling (or not yet handling) the events.
void FuzzReaderAssembly(const uint8_t* data, size_t size, Findings& findings);
// The input is what a sharing client writes: cut into lines, each judged in
// both dialects; and the same bytes as a position reply rewritten for a
// generic client.
void FuzzClientLines(const uint8_t* data, size_t size, Findings& findings);

struct FuzzTarget {
    const char* name; // also the corpus folder
    void (*run)(const uint8_t*, size_t, Findings&);
};
inline constexpr FuzzTarget kFuzzTargets[] = {
    {"replies", FuzzReplyParsers},
    {"builders", FuzzCommandBuilders},
    {"reader", FuzzReaderAssembly},
    {"clients", FuzzClientLines},
};
