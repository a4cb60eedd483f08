#pragma once
// The one-string command line that Windows hands a new process, built from an argument
// vector so that the program reads back exactly those arguments.
#include <string>
#include <vector>

namespace platform {

// The Windows command line for program and args: each argument quoted as the C runtime
// (CommandLineToArgvW) reads it back: quotes only when needed (blank, tab, quote, empty),
// backslashes doubled only before a quote, inner quotes as \".
// The program name is read without escapes (and a file name cannot hold a quote), so it
// is only put in plain quotes when it has a blank or a tab.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
