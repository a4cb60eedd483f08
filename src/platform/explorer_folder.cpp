/*
 * Gives a folder its icon and its Quick Access pin by writing two small files and running attrib
 * and PowerShell hidden, each waited for up to a limit. The command builders only assemble
 * arguments and run nothing, so they can be checked alone.
 */
#include "platform/explorer_folder.hpp"

#include <fstream>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/powershell.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The stream is closed before its state is read, because buffered bytes may only reach the disk
// then. A file that could not be opened also gives false.
bool write_whole(const fs::path& file, std::string_view content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

void attrib(const std::vector<std::string>& flags, const fs::path& target) {
  const Command command = attrib_command(flags, target);
  run_hidden(command.program, command.args, ATTRIB_WAIT);
}

}  // namespace

Command attrib_command(const std::vector<std::string>& flags, const fs::path& target) {
  Command command{"attrib", flags};
  command.args.push_back(path_to_utf8(target));
  return command;
}

Command quick_access_pin_command(const fs::path& folder) {
  return {"powershell",
          {"-Command", "$folder = (New-Object -ComObject shell.application).Namespace(" +
                           powershell_literal(path_to_utf8(folder)) +
                           "); if ($folder) { $folder.Self.InvokeVerb('pintohome') }"}};
}

bool decorate_for_explorer(const fs::path& folder, std::string_view icon) {
  std::error_code ec;
  const fs::path icon_copy = folder / FOLDER_ICON;
  // An icon already in the folder is kept, whatever its content. The new copy is hidden only once
  // it has been written whole.
  if (!fs::exists(icon_copy, ec) && write_whole(icon_copy, icon)) attrib({"+h", "+s"}, icon_copy);
  const fs::path ini = folder / DESKTOP_INI;
  // A hidden system file cannot be opened for writing.
  if (fs::exists(ini, ec)) attrib({"-h", "-s"}, ini);
  if (!write_whole(ini, DESKTOP_INI_TEXT)) return false;
  attrib({"+h", "+s"}, ini);
  // Explorer reads a folder's desktop.ini only when the folder is read-only.
  attrib({"+r"}, folder);
  return true;
}

void pin_to_quick_access(const fs::path& folder) {
  const Command command = quick_access_pin_command(folder);
  run_hidden(command.program, command.args, PIN_WAIT);
}

}  // namespace platform
