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

void tune_heap_for_many_threads() {
#if defined(__GLIBC__)
  // Fixed values also stop the library from raising them on its own as it goes.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);  // big buffers come from and go back to the system
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

}  // namespace platform
