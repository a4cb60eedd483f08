#include <sched.h>

#include <thread>

#include "platform/cpu_cores.hpp"

namespace platform {

unsigned usable_cores() {
  // The standard library counts the processors online, whatever the mask allows.
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int allowed = CPU_COUNT(&mask);
    if (allowed > 0) return static_cast<unsigned>(allowed);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace platform
