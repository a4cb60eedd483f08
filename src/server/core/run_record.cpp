/*
 * Holds the server's record file from construction to destruction; file_ stays set only after a
 * successful write.
 */
#include "server/core/run_record.hpp"

#include "platform/other_process.hpp"
#include "platform/process_id.hpp"
#include "settings/server_record.hpp"

namespace server {

RunRecord::RunRecord(const std::filesystem::path& config_dir, int port) {
  const std::int64_t pid = platform::current_process_id();
  const auto start = platform::process_start_time(pid);
  // A process id can be reused, so without the start time no record is made.
  if (!start) return;
  file_ = platform::HeldFile::hold(config_dir / settings::SERVER_RECORD_FILE_NAME);
  if (file_ && !file_->write(settings::format_server_record({pid, *start, port}))) file_.reset();
}

RunRecord::~RunRecord() {
  if (file_) file_->remove();
}

}  // namespace server
