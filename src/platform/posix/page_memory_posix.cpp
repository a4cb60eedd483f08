/*
 * Maps zero-filled private pages straight from the kernel; the caller keeps the size, because
 * munmap needs it again.
 */
#include <sys/mman.h>

#include "platform/page_memory.hpp"

namespace platform {

void* take_pages(std::size_t size) {
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void give_back_pages(void* pages, std::size_t size) {
  if (pages != nullptr) ::munmap(pages, size);
}

}  // namespace platform
