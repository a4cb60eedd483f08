/*
 * Defines the POSIX socket names first, then includes the shared code inside the same namespace.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/socket_address.hpp"

namespace platform {

using NATIVE_SOCKET = int;
using SOCKET_LENGTH = socklen_t;
constexpr int SHUT_BOTH = SHUT_RDWR;

#include "platform/socket_address_shared.inc"

}  // namespace platform
