#include "velkora/http/AllocatorTuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velkora::http {

void tuneAllocatorForServing() {
#if defined(__GLIBC__)
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace velkora::http
