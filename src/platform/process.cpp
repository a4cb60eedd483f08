/*
 * Gets an exit status through the output-capturing runner, asking it to keep no output at all.
 */
#include "platform/process.hpp"

namespace platform {

std::optional<int> run_hidden(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout) {
  const std::optional<HiddenRun> run = run_hidden_output(program, args, timeout, 0);
  // Not started and killed on time-out both end up as nullopt here.
  if (!run) return std::nullopt;
  return run->status;
}

}  // namespace platform
