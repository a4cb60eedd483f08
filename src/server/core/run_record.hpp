#pragma once
// The record of this running server in its data directory (settings::ServerRecord): its
// process id, start time and port, held locked for as long as the process lives.
#include <filesystem>
#include <memory>

#include "platform/held_file.hpp"

namespace server {

class RunRecord {
 public:
  // Writes the record; without one (another server of this data directory holds it, or the
  // folder refuses), the server still serves, only a later panel cannot tell it is ours.
  RunRecord(const std::filesystem::path& config_dir, int port);
  ~RunRecord();  // an orderly end removes the record; a killed server's lock goes anyway
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  bool written() const { return file_ != nullptr; }

 private:
  std::unique_ptr<platform::HeldFile> file_;
};

}  // namespace server
