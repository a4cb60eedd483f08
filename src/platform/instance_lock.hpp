#pragma once
// Marks the one running control panel and lets a second start find it.
#include <filesystem>
#include <string>

namespace platform {

enum class InstanceLock {
  held,         // this process holds it now, for the rest of its life
  taken,        // another panel holds it
  unavailable,  // it could not be made; the caller carries on as if alone
};

// Windows: the named mutex "Global\<name>" (one panel per machine). POSIX: an
// exclusive lock on "<name>.lock" in the data directory, so one panel per set of
// settings whatever the session's environment says (with or without XDG_RUNTIME_DIR).
// Never inherited by child processes, so a server child cannot keep it.
InstanceLock acquire_instance_lock(const std::string& name, const std::filesystem::path& data_dir);

// Name of the local channel (QLocalServer) on which the running panel listens for
// a later start: a pipe name on Windows; on POSIX a socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else our own 0700 folder in the temporary folder, else the data
// directory), a folder nobody else can plant a socket in.
std::string instance_channel(const std::string& name, const std::filesystem::path& data_dir);

// Restores and raises the top-level window with exactly this title; false when
// there is none or the system offers no way to do it (POSIX: the window managers
// decide, so the running panel raises itself when told through the channel).
bool raise_window_titled(const std::string& title);

}  // namespace platform
