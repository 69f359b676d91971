#include "velkora/http/AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velkora::http {

void tuneAllocatorForServing() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
  // Setting the threshold also fixes it (and the trim threshold) for good.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  mallopt(M_ARENA_MAX, kMaxArenas);
#endif
}

}  // namespace velkora::http
