#pragma once

namespace velkora::http {

// Tunes the C library's allocator for a server's pattern of allocation: per answer,
// many small blocks and a few of a kilobyte or more. glibc keeps small freed blocks
// in "fast bins" that it merges (a pass over them) before every larger allocation,
// once or twice an answer here; without fast bins, small blocks still come from the
// per-thread cache, and the merging disappears (about 5 % of an answer's CPU time).
// Call once at start-up, before other threads run. Does nothing elsewhere than glibc.
void tuneAllocatorForServing();

}  // namespace velkora::http
