#pragma once
// A server of ours that runs without this panel (left by a panel that was killed, or
// started by hand) and holds the port. It may be stopped only when it is provably ours:
// a process id alone may by now name any program of the user.
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/other_process.hpp"

namespace panel {

struct OwnServer {
  std::unique_ptr<platform::OtherProcess> process;
  int port = 0;
};

// The server that serves this data directory now, if all of these hold: its record there
// is held by a live process (so it is not a dead server's leftover), the process with the
// recorded id started at the recorded time (so the id was not reused), and it runs this
// very program file. nullopt otherwise.
std::optional<OwnServer> find_own_server(const std::filesystem::path& config_dir,
                                         const QString& executable);

// Asks it to stop (it writes its log queue first), terminates it after 3 s and kills it
// after 3 more; true once it has ended.
bool stop_own_server(OwnServer& server);

}  // namespace panel
