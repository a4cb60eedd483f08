// The Windows side of the home folder, the start-up shortcut and the update hand-off,
// run for real under wine (scripts/check-windows). Stand-in attrib.exe and powershell.exe
// (record_command.exe) lie beside this program, where Windows looks before System32, and
// record the command lines they get; these are compared as text. Every path holds ', $,
// a backtick, a typographic quote and non-ASCII letters, which PowerShell must read as
// plain text.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/explorer_folder.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"
#include "platform/startup_shortcut.hpp"

namespace {

namespace fs = std::filesystem;

int failures = 0;

// A failed check is counted and the run goes on, so one run reports all failures.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok:   " : "FALLA:", what.c_str());
  if (!ok) ++failures;
}

// A file that does not exist reads as empty text. take_calls relies on this when no command was
// recorded.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the last record adds no empty line, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void compare(const std::vector<std::string>& got, const std::vector<std::string>& want,
             const std::string& what) {
  check(got == want, what);
  if (got != want) {
    for (const auto& line : want) std::printf("  esperado: %s\n", line.c_str());
    for (const auto& line : got) std::printf("  obtenido: %s\n", line.c_str());
  }
}

constexpr char AWKWARD[] = "Jos\u00e9 O'Neil $env:x `t D\u2019Ana";
// Inside a single-quoted PowerShell literal a quote is written twice. PowerShell takes the
// typographic quote U+2019 for a single quote as well, so that one is doubled too, while $ and the
// backtick have no meaning there and stay as they are.
constexpr char AWKWARD_LITERAL[] = "Jos\u00e9 O''Neil $env:x `t D\u2019\u2019Ana";

}  // namespace

int main() {
  const fs::path here = fs::current_path();
  const fs::path calls = here / "calls.txt";
  SetEnvironmentVariableW(L"CELVARA_RECORD", calls.wstring().c_str());
  const std::string root = platform::path_to_utf8(here);
  const fs::path base = here / platform::path_from_utf8(AWKWARD);
  const std::string b = root + "\\" + AWKWARD;          // as the command line shows it
  const std::string l = root + "\\" + AWKWARD_LITERAL;  // inside a PowerShell literal
  fs::create_directories(base / "Celvara");
  // Reading also deletes the record, so each comparison sees just the commands run since the
  // previous one. The error is ignored because the file is missing when nothing ran.
  const auto take_calls = [&calls] {
    const std::string text = read_all(calls);
    std::error_code ec;
    fs::remove(calls, ec);
    return lines_of(text);
  };

  // First start of the folder, then a later one.
  const fs::path folder = base / "Celvara";
  check(platform::decorate_for_explorer(folder, "ICONO"), "decorated");
  compare(take_calls(),
          {"attrib +h +s \"" + b + "\\Celvara\\cloud.ico\"",
           "attrib +h +s \"" + b + "\\Celvara\\desktop.ini\"", "attrib +r \"" + b + "\\Celvara\""},
          "attrib at the first start");
  check(read_all(folder / "desktop.ini") == "[.ShellClassInfo]\r\nIconResource=cloud.ico,0\r\n",
        "desktop.ini");
  check(read_all(folder / "cloud.ico") == "ICONO", "the icon's copy");
  // On a later start the hidden and system marks come off desktop.ini before they are set again,
  // since Windows refuses to recreate a file that has them unless the call names them. No command
  // touches cloud.ico this time.
  check(platform::decorate_for_explorer(folder, "ICONO"), "decorated again");
  compare(take_calls(),
          {"attrib -h -s \"" + b + "\\Celvara\\desktop.ini\"",
           "attrib +h +s \"" + b + "\\Celvara\\desktop.ini\"", "attrib +r \"" + b + "\\Celvara\""},
          "attrib at a later start");

  // The path stands inside a PowerShell literal, so the expected text uses the doubled quotes of
  // l, where the attrib lines used b.
  platform::pin_to_quick_access(folder);
  compare(take_calls(),
          {"powershell -Command \"$folder = (New-Object -ComObject shell.application).Namespace('" +
           l + "\\Celvara'); if ($folder) { $folder.Self.InvokeVerb('pintohome') }\""},
          "Quick Access pin");

  const fs::path appdata = base / "AppData";
  const fs::path startup =
      appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup";
  fs::create_directories(startup);
  // Puts an old script in place for the update to remove. The temporary stream closes at the end
  // of the statement, so the file is complete before the call.
  std::ofstream(startup / "Celvara.vbs") << "WScript.Echo 1";
  platform::update_startup_shortcut(true, {folder / "celvara.exe", folder}, appdata);
  compare(take_calls(),
          {"powershell -Command \"$WshShell = New-Object -comObject WScript.Shell;"
           "$Shortcut = $WshShell.CreateShortcut('" +
           l +
           "\\AppData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Celvara.lnk');"
           "$Shortcut.TargetPath = '" +
           l +
           "\\Celvara\\celvara.exe';"
           "$Shortcut.Arguments = '--minimized';$Shortcut.WorkingDirectory = '" +
           l + "\\Celvara';$Shortcut.Save()\""},
          "Startup-folder shortcut");
  check(!fs::exists(startup / "Celvara.vbs"), "the old start-up script is gone");
  std::ofstream(startup / "Celvara.lnk") << "lnk";
  platform::update_startup_shortcut(false, {folder / "celvara.exe", folder}, appdata);
  // Removing the shortcut must work without PowerShell, so the record has to be empty.
  check(!fs::exists(startup / "Celvara.lnk") && take_calls().empty(), "shortcut removed");

  // The installer is not created here; what gets checked is the command line that would start it,
  // wait for it and delete it.
  const fs::path installer = base / "Temp" / "Celvara_Instalador_v1.2.0.exe";
  check(platform::start_installer(installer), "hand-off started");
  // The hand-off can return before the command has recorded itself, so the record is awaited for
  // up to 200 times 50 ms, about 10 seconds.
  for (int i = 0; i < 200 && !fs::exists(calls); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  compare(take_calls(),
          {"powershell -Command \"$path = '" + l +
           "\\Temp\\Celvara_Instalador_v1.2.0.exe'; Start-Process -FilePath $path; Start-Sleep "
           "-Seconds 3; while (Get-Process | Where-Object { $_.Path -eq $path -or $_.Name -like "
           "\\\"*Celvara_Instalador*\\\" }) {   Start-Sleep -Seconds 2 }; Start-Sleep -Seconds 2; "
           "for ($i = 0; $i -lt 30; $i++) {   if (Test-Path -LiteralPath $path) {     Remove-Item "
           "-LiteralPath $path -Force -ErrorAction SilentlyContinue;     if (-not (Test-Path "
           "-LiteralPath $path)) { break };     Start-Sleep -Seconds 1   } else { break } }\""},
          "installer hand-off");

  std::printf("%d fallos\n", failures);
  return failures == 0 ? 0 : 1;
}
