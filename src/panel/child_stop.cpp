#include "panel/child_stop.hpp"

#include "platform/process.hpp"

namespace panel {

ChildStop stop_child(QProcess& child, const StopWaits& waits) {
  if (child.state() == QProcess::NotRunning) return ChildStop::not_running;
  // waitForFinished says false for a child that ended before the call, too.
  const auto ended = [&child](int ms) {
    return child.waitForFinished(ms) || child.state() == QProcess::NotRunning;
  };
  // The same request on every system: Windows has no gentler signal for a windowless child.
  child.closeWriteChannel();
  if (ended(waits.asked_ms)) return ChildStop::on_request;
  platform::terminate_process(child.processId());
  if (ended(waits.terminated_ms)) return ChildStop::terminated;
  child.kill();
  if (ended(waits.killed_ms)) return ChildStop::killed;
  return ChildStop::still_running;
}

}  // namespace panel
