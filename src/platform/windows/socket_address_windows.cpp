/*
 * Defines the Winsock socket type, length type and shutdown constant before including the shared
 * code that follows them.
 */
#include "platform/windows/win32.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/socket_address.hpp"

namespace platform {

using NATIVE_SOCKET = SOCKET;
using SOCKET_LENGTH = int;
constexpr int SHUT_BOTH = SD_BOTH;

#include "platform/socket_address_shared.inc"

}  // namespace platform
