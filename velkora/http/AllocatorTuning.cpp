#include "velkora/http/AllocatorTuning.h"

#include <algorithm>

#include "velkora/http/CpuBudget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velkora::http {

void tuneAllocatorForServing() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
  // Setting the threshold also fixes it (and the trim threshold) for good.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  const std::size_t loops = std::min(eventLoopThreadCountForProcess(), kMaxThreads);
  mallopt(M_ARENA_MAX, static_cast<int>(loops) + kSpareArenas);
#endif
}

}  // namespace velkora::http
