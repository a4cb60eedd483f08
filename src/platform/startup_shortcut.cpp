/*
 * Keeps the start-up shortcut in step with the setting. An update first clears the old script,
 * then either runs a PowerShell script that writes the shortcut or deletes the shortcut file.
 * Building the command is separate from running it, so the script can be inspected without
 * starting anything.
 */
#include "platform/startup_shortcut.hpp"

#include <stdexcept>

#include "platform/paths.hpp"
#include "platform/powershell.hpp"
#include "platform/process.hpp"

namespace platform {

namespace fs = std::filesystem;

Command startup_shortcut_command(const fs::path& shortcut, const StartupTarget& target) {
  const std::string script =
      "$WshShell = New-Object -comObject WScript.Shell;"
      "$Shortcut = $WshShell.CreateShortcut(" +
      powershell_literal(path_to_utf8(shortcut)) +
      ");"
      "$Shortcut.TargetPath = " +
      powershell_literal(path_to_utf8(target.executable)) +
      ";"
      "$Shortcut.Arguments = '--minimized';"
      "$Shortcut.WorkingDirectory = " +
      powershell_literal(path_to_utf8(target.working_dir)) +
      ";"
      "$Shortcut.Save()";
  return {"powershell", {"-Command", script}};
}

void update_startup_shortcut(bool enable, const StartupTarget& target, const fs::path& appdata) {
  // An empty base would make the paths below relative to the working directory.
  if (appdata.empty()) throw std::runtime_error("la variable APPDATA no está definida");
  const fs::path folder = (appdata / STARTUP_SUBFOLDER).make_preferred();
  const fs::path shortcut = folder / STARTUP_SHORTCUT;
  // The throwing forms: each failure ends the call with its reason.
  if (fs::exists(folder / STARTUP_SCRIPT)) fs::remove(folder / STARTUP_SCRIPT);
  if (enable) {
    // Written anew every time, so a moved program is found again at the next save.
    const Command command = startup_shortcut_command(shortcut, target);
    // The result is empty only when the program could not be started; the 0 keeps none of its
    // output.
    if (!run_hidden_output(command.program, command.args, POWERSHELL_WAIT, 0)) {
      throw std::runtime_error("no se pudo iniciar PowerShell");
    }
  } else if (fs::exists(shortcut)) {
    fs::remove(shortcut);
  }
}

}  // namespace platform
