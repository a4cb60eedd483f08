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
