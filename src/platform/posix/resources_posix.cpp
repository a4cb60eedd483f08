/*
 * Adjusts two process-wide limits. The soft file limit rises to the hard one, which needs no
 * privilege; an arena count of 0 becomes 1.
 */
#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/resources.hpp"

namespace platform {

void raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void limit_heap_arenas(unsigned count) {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, static_cast<int>(count < 1 ? 1 : count));
#else
  (void)count;
#endif
}

}  // namespace platform
