#pragma once
// Stopping the server child so that it keeps what it owes the disk: first asked (its
// standard input closes, which it takes as the request to write its log queue and go),
// then terminated, then killed, each after a bounded wait, so the panel never hangs.
#include <QProcess>

namespace panel {

enum class ChildStop {
  not_running,    // it had ended already
  on_request,     // it left when asked
  terminated,     // it left on the system's termination request
  killed,         // it had to be killed
  still_running,  // not even killing ended it in time; it is left to the system
};

struct StopWaits {
  int asked_ms = 3000;
  int terminated_ms = 3000;
  int killed_ms = 3000;
};

ChildStop stop_child(QProcess& child, const StopWaits& waits = {});

}  // namespace panel
