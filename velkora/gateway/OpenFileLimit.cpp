/*
 * Lifts the soft descriptor limit as far as the system permits and logs a warning if it ends below
 * 4,096.
 */
#include "velkora/gateway/OpenFileLimit.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

#include "halvex/core/Uuid.h"

namespace velkora {

void raiseOpenFileLimit(LogManager& log) {
  constexpr rlim_t kComfortable = 4096;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // The kernel refuses more than fs.nr_open descriptors, whatever the hard limit says.
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long most = 0;
    wanted = (in >> most) ? static_cast<rlim_t>(most) : limit.rlim_cur;
  }
  // The limit is never lowered: a soft limit of 1,024 under a hard limit of 524,288 becomes
  // 524,288, while one already at the target is left alone. If setrlimit fails, rlim_cur keeps the
  // old value for the check below.
  if (limit.rlim_cur < wanted) {
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
  }
  if (limit.rlim_cur < kComfortable) {
    log.log("The open-file limit is " + std::to_string(limit.rlim_cur) +
                " and cannot be raised; about half as many clients can be served at once",
            "App", LogLevel::warning, halvex::Uuid::random());
  }
}

}  // namespace velkora
