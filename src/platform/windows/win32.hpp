#pragma once
// <windows.h> as every Windows implementation here includes it. Private to windows/:
// no header outside this folder includes it, so callers never see the Win32 macros.
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay usable
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // also keeps the old winsock.h out, which clashes with winsock2.h
#endif
#include <windows.h>
#include <string>

namespace platform {

// UTF-8 text as the wide text the W functions take (defined in paths_windows.cpp).
std::wstring utf8_to_wide(const std::string& text);

}  // namespace platform
