#pragma once
// The argument vector posix_spawnp takes: the program, its arguments, a null. The
// pointers borrow from the strings, which must outlive the spawn call.
#include <string>
#include <vector>

namespace platform {

inline std::vector<char*> spawn_arguments(const std::string& program,
                                          const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  // posix_spawnp promises not to write through these.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace platform
