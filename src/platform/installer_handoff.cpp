#include "platform/installer_handoff.hpp"

#include "platform/paths.hpp"
#include "platform/powershell.hpp"

namespace platform {

std::string installer_handoff_script(const std::filesystem::path& installer) {
  // Wait while the installer (or one it started under its name) runs, then delete it,
  // retrying for half a minute while Windows still holds the file. -LiteralPath: the
  // temporary folder's path is the user's, and brackets in it are no wildcard.
  return "$path = " + powershell_literal(path_to_utf8(installer)) +
         "; Start-Process -FilePath $path; Start-Sleep -Seconds 3;"
         " while (Get-Process | Where-Object { $_.Path -eq $path -or"
         " $_.Name -like \"*Celvara_Instalador*\" }) {   Start-Sleep -Seconds 2 };"
         " Start-Sleep -Seconds 2; for ($i = 0; $i -lt 30; $i++) {"
         "   if (Test-Path -LiteralPath $path) {"
         "     Remove-Item -LiteralPath $path -Force -ErrorAction SilentlyContinue;"
         "     if (-not (Test-Path -LiteralPath $path)) { break };"
         "     Start-Sleep -Seconds 1   } else { break } }";
}

Command installer_handoff_command(const std::filesystem::path& installer) {
  return {"powershell", {"-Command", installer_handoff_script(installer)}};
}

Command package_installer_command(const std::filesystem::path& package) {
  return {"xdg-open", {path_to_utf8(package)}};
}

}  // namespace platform
