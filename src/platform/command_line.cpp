#include "platform/command_line.hpp"

#include <string_view>

namespace platform {
namespace {

bool has_blank(std::string_view text) {
  return text.find_first_of(" \t") != text.npos;
}

void append_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && !has_blank(arg) && arg.find('"') == arg.npos) {
    line += arg;  // backslashes are literal outside quotes
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A run of backslashes is literal unless a quote follows: then each one is doubled
    // and the quote gets one of its own.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    line += c;
    backslashes = 0;
  }
  line.append(backslashes * 2, '\\');  // the closing quote follows them
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  if (program.empty() || has_blank(program)) {
    line = '"' + program + '"';
  } else {
    line = program;
  }
  for (const std::string& arg : args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace platform
