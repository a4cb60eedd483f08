#include "platform/windows/win32.hpp"

#include "platform/page_memory.hpp"

namespace platform {

// Committed pages take no physical memory until they are first written.
void* take_pages(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void give_back_pages(void* pages, std::size_t) {
  if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace platform
