#pragma once

#include <cstddef>

namespace velkora::http {

// Tunes the C library's allocator for a server's pattern of allocation: per answer,
// many small blocks and a few of a kilobyte or more, and now and then one of
// megabytes (a long answer, a large request body) that must not stay resident once
// it is gone.
//
// - glibc keeps small freed blocks in "fast bins" that it merges (a pass over them)
//   before every larger allocation, once or twice an answer here; without fast bins,
//   small blocks still come from the per-thread cache, and the merging disappears
//   (about 5 % of an answer's CPU time).
// - A block of kLargeBlockBytes or more gets pages of its own, handed back to the
//   system when it is freed. Left to itself, glibc raises that threshold each time
//   such a block is freed (up to 32 MiB), after which answers and bodies of
//   megabytes are carved from the heaps and their pages stay with the process.
// - At most one heap per event-loop thread and kSpareArenas more (main and the
//   writer threads): glibc otherwise makes one per thread that allocates at the
//   same time as another, up to 8 per CPU, and each keeps its own free pages.
//   A loop still need not share its heap's lock with another loop.
//
// Call once at start-up, before other threads run. Does nothing elsewhere than glibc.
void tuneAllocatorForServing();

inline constexpr std::size_t kLargeBlockBytes = 256 * 1024;
inline constexpr int kSpareArenas = 2;

}  // namespace velkora::http
