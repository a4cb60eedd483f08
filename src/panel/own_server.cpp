/*
 * Finds the server through the record in its data directory and ends it in steps of growing force.
 * The search stops at the first check that fails, and the process object it opened passes to the
 * caller inside OwnServer, so stop_own_server acts on the very process that was checked.
 */
#include "panel/own_server.hpp"

#include "platform/files.hpp"
#include "platform/held_file.hpp"
#include "platform/paths.hpp"
#include "settings/server_record.hpp"

namespace panel {
namespace {

constexpr std::size_t MAX_RECORD_BYTES = 4096;
constexpr std::chrono::milliseconds STEP_WAIT(3000);

}  // namespace

std::optional<OwnServer> find_own_server(const std::filesystem::path& config_dir,
                                         const QString& executable) {
  const auto file = config_dir / settings::SERVER_RECORD_FILE_NAME;
  if (!platform::file_is_held(file)) return std::nullopt;
  const auto text = platform::read_file(file, MAX_RECORD_BYTES);
  if (!text) return std::nullopt;
  const auto record = settings::parse_server_record(*text);
  if (!record) return std::nullopt;
  auto process = platform::OtherProcess::open(record->pid);
  if (!process || process->start_time() != record->start_time) return std::nullopt;
  if (!process->runs(platform::path_from_utf8(executable.toStdString()))) return std::nullopt;
  return OwnServer{std::move(process), record->port};
}

bool stop_own_server(OwnServer& server) {
  platform::OtherProcess& process = *server.process;
  // A step that returns false skips its wait and the next one follows at once; with every wait
  // used up the call blocks for 3 + 3 + 3 = 9 s.
  if (process.ask_to_stop() && process.wait_for_exit(STEP_WAIT)) return true;
  if (process.terminate() && process.wait_for_exit(STEP_WAIT)) return true;
  process.kill();
  return process.wait_for_exit(STEP_WAIT);
}

}  // namespace panel
