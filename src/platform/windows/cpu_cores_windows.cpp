/*
 * Counts the cores this process may run on, never giving less than 1.
 */
#include "platform/windows/win32.hpp"

#include <bit>
#include <thread>

#include "platform/cpu_cores.hpp"

namespace platform {

unsigned usable_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // One bit per allowed core: a mask of 1011 gives 3.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
  const unsigned online = std::thread::hardware_concurrency();
  return online > 0 ? online : 1;
}

}  // namespace platform
