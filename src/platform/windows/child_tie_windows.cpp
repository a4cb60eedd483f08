#include "platform/windows/win32.hpp"

#include "platform/child_tie.hpp"

namespace platform {
namespace {

// Made once and never closed: the system closes it as this process ends. Not
// inheritable, so no child can keep the job (and itself) alive.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      return static_cast<HANDLE>(nullptr);
    }
    return made;
  }();
  return job;
}

}  // namespace

bool tie_child_to_this_process(std::int64_t child_pid) {
  if (child_pid <= 0) return false;
  HANDLE job = children_job();
  if (job == nullptr) return false;
  HANDLE child =
      OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child_pid));
  if (child == nullptr) return false;
  const bool tied = AssignProcessToJobObject(job, child) != 0;
  CloseHandle(child);
  return tied;
}

}  // namespace platform
