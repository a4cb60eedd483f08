#pragma once
// Stand-ins for outside programs: small shell scripts in a scratch folder that alone
// makes up PATH. Each one records its argument vector and exits with the status the
// test chose; a fake pkexec runs its arguments, as a granted prompt does.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "process_state.hpp"
#include "sandbox.hpp"

namespace testing_support {

// Only shell builtins, so PATH needs nothing but the fakes. The status comes from
// NAME.status, whose lines are "FIRST-ARGUMENT STATUS" ("*" for any); stdout from NAME.out.
// pkexec with no status given runs its arguments.
inline constexpr char FAKE_TOOL_SCRIPT[] = R"(#!/bin/sh
here=${0%/*}/..
name=${0##*/}
{ printf '%s\n' "$name" "$@"; printf '%s\n' '----'; } >> "$here/calls"
status=
if [ -f "$here/$name.status" ]; then
  while read -r key value; do
    if [ "$key" = "$1" ] || [ "$key" = '*' ]; then status=$value; fi
  done < "$here/$name.status"
fi
if [ -f "$here/$name.out" ]; then
  while IFS= read -r line; do printf '%s\n' "$line"; done < "$here/$name.out"
fi
if [ -z "$status" ] && [ "$name" = pkexec ]; then exec "$@"; fi
exit ${status:-0}
)";

using Calls = std::vector<std::vector<std::string>>;

class FakeTools {
 public:
  explicit FakeTools(const std::vector<std::string>& names) {
    std::filesystem::create_directory(bin());
    for (const std::string& name : names) install(name, FAKE_TOOL_SCRIPT);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_ / "bin"; }

  void install(const std::string& name, const std::string& script) const {
    write_text(bin() / name, script);
    ::chmod((bin() / name).c_str(), 0755);
  }

  // NAME's exit status when its first argument is first_arg ("*": any).
  void set_status(const std::string& name, const std::string& first_arg, int status) const {
    const auto file = dir_ / (name + ".status");
    write_text(file, read_text(file) + first_arg + " " + std::to_string(status) + "\n");
  }
  void set_output(const std::string& name, const std::string& text) const {
    write_text(dir_ / (name + ".out"), text);
  }

  // Every call so far, program name first, in order.
  Calls calls() const {
    Calls calls(1);
    std::istringstream lines(read_text(dir_ / "calls"));
    for (std::string line; std::getline(lines, line);) {
      if (line == "----") {
        calls.emplace_back();
      } else {
        calls.back().push_back(line);
      }
    }
    calls.pop_back();
    return calls;
  }

 private:
  TempDir dir_;
  ScopedEnv path_{"PATH", bin().string()};
};

}  // namespace testing_support
