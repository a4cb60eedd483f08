#pragma once
// An outside program and its argument vector, as the platform layer runs it: never
// through a shell.
#include <string>
#include <vector>

namespace platform {

struct Command {
  std::string program;
  std::vector<std::string> args;
};

}  // namespace platform
