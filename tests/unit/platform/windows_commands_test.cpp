// The Windows side of the home folder, the start-up shortcut and the update hand-off,
// run here against stand-in attrib and powershell programs: the argument vectors they
// record, read back as the command lines Windows would get, and the files written.
// Every path carries ', $, a backtick and non-ASCII letters, which must reach PowerShell
// as plain text.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_tools.hpp"
#include "platform/command_line.hpp"
#include "platform/detached_process.hpp"
#include "platform/explorer_folder.hpp"
#include "platform/installer_handoff.hpp"
#include "platform/powershell.hpp"
#include "platform/startup_shortcut.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeTools;
using testing_support::read_text;
using testing_support::write_text;

// Each recorded call as Windows would receive it.
std::vector<std::string> command_lines(const FakeTools& tools) {
  std::vector<std::string> lines;
  for (const auto& call : tools.calls()) {
    lines.push_back(platform::windows_command_line(
        call.front(), std::vector<std::string>(call.begin() + 1, call.end())));
  }
  return lines;
}

// A user folder as awkward as they come: quotes, $, a backtick, accents, a typographic quote.
constexpr char AWKWARD[] = "Jos\u00e9 O'Neil $env:x `t D\u2019Ana";
// The same as it appears inside a PowerShell single-quoted literal.
constexpr char AWKWARD_LITERAL[] = "Jos\u00e9 O''Neil $env:x `t D\u2019\u2019Ana";

TEST(PowerShellLiteral, Table) {
  struct Case {
    const char* text;
    const char* literal;
  };
  const Case cases[] = {
      {"", "''"},
      {R"(C:\Users\Ana\Celvara)", R"('C:\Users\Ana\Celvara')"},
      {"O'Neil", "'O''Neil'"},
      {"''", "''''''"},
      {"$HOME $(calc) ${x}", "'$HOME $(calc) ${x}'"},
      {"back`tick `n", "'back`tick `n'"},
      {R"(say "hi")", R"('say "hi"')"},
      {"a\u2018b\u2019c\u201ad\u201be", "'a\u2018\u2018b\u2019\u2019c\u201a\u201ad\u201b\u201be'"},
      {"\u201c\u201d", "'\u201c\u201d'"},  // typographic double quotes end nothing
      {"Jos\u00e9 \u4e2d\u6587", "'Jos\u00e9 \u4e2d\u6587'"},
      {"\xe2\x80", "'\xe2\x80'"},  // a cut-off sequence is passed on as it is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::powershell_literal(c.text), c.literal) << c.text;
  }
}

class WindowsCommands : public ::testing::Test {
 protected:
  WindowsCommands() { fs::create_directories(base_); }

  FakeTools tools_{{"attrib", "powershell"}};
  fs::path base_ = tools_.dir() / AWKWARD;
  std::string base_text_ = base_.string();
  std::string base_literal_ = (tools_.dir() / AWKWARD_LITERAL).string();
};

TEST_F(WindowsCommands, FolderDecorationAtFirstAndLaterStarts) {
  const fs::path folder = base_ / "Celvara";
  fs::create_directories(folder);
  const std::string f = folder.string();
  struct Run {
    const char* label;
    std::vector<std::string> lines;
  };
  const Run runs[] = {
      {"first start: the icon is copied and hidden",
       {"attrib +h +s \"" + f + "/cloud.ico\"", "attrib +h +s \"" + f + "/desktop.ini\"",
        "attrib +r \"" + f + "\""}},
      {"later start: desktop.ini is unhidden to be rewritten, the icon left alone",
       {"attrib -h -s \"" + f + "/desktop.ini\"", "attrib +h +s \"" + f + "/desktop.ini\"",
        "attrib +r \"" + f + "\""}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    write_text(tools_.dir() / "calls", "");
    ASSERT_TRUE(platform::decorate_for_explorer(folder, "ICONO"));
    EXPECT_EQ(command_lines(tools_), run.lines);
    EXPECT_EQ(read_text(folder / "desktop.ini"),
              "[.ShellClassInfo]\r\nIconResource=cloud.ico,0\r\n");
    EXPECT_EQ(read_text(folder / "cloud.ico"), "ICONO");
  }
  // An edited desktop.ini is written anew; an icon already there is never replaced.
  write_text(folder / "desktop.ini", "[.ShellClassInfo]\r\nIconResource=otro.ico,0\r\n");
  write_text(folder / "cloud.ico", "MIO");
  ASSERT_TRUE(platform::decorate_for_explorer(folder, "ICONO"));
  EXPECT_EQ(read_text(folder / "desktop.ini"), "[.ShellClassInfo]\r\nIconResource=cloud.ico,0\r\n");
  EXPECT_EQ(read_text(folder / "cloud.ico"), "MIO");
}

TEST_F(WindowsCommands, DecorationEndsWhenDesktopIniCannotBeWritten) {
  // No folder at all: neither file can be written, and the folder is never made read-only.
  EXPECT_FALSE(platform::decorate_for_explorer(base_ / "falta", "ICONO"));
  EXPECT_TRUE(command_lines(tools_).empty());
}

TEST_F(WindowsCommands, QuickAccessPin) {
  platform::pin_to_quick_access(base_ / "Celvara");
  EXPECT_EQ(
      command_lines(tools_),
      (std::vector<std::string>{
          "powershell -Command \"$folder = (New-Object -ComObject "
          "shell.application).Namespace('" +
          base_literal_ + "/Celvara'); if ($folder) { $folder.Self.InvokeVerb('pintohome') }\""}));
}

TEST_F(WindowsCommands, StartupShortcutFollowsTheSetting) {
  const fs::path appdata = base_ / "AppData";
  const fs::path startup = appdata / "Microsoft/Windows/Start Menu/Programs/Startup";
  fs::create_directories(startup);
  const platform::StartupTarget target{base_ / "Celvara/celvara.exe", base_ / "Celvara"};
  const std::string s = (tools_.dir() / AWKWARD_LITERAL).string();
  const std::string shortcut_line =
      "powershell -Command \"$WshShell = New-Object -comObject WScript.Shell;"
      "$Shortcut = $WshShell.CreateShortcut('" +
      s +
      "/AppData/Microsoft/Windows/Start Menu/Programs/Startup/Celvara.lnk');"
      "$Shortcut.TargetPath = '" +
      s +
      "/Celvara/celvara.exe';"
      "$Shortcut.Arguments = '--minimized';"
      "$Shortcut.WorkingDirectory = '" +
      s + "/Celvara';$Shortcut.Save()\"";

  struct Step {
    const char* label;
    bool enable;
    bool old_script;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {"switched on", true, false, {shortcut_line}},
      {"every save while on writes it anew", true, false, {shortcut_line}},
      {"an old script goes, the shortcut is written", true, true, {shortcut_line}},
      {"switched off: the shortcut goes, PowerShell is not needed", false, false, {}},
      {"off, with an old script: the script goes too", false, true, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    write_text(tools_.dir() / "calls", "");
    if (step.old_script) write_text(startup / "Celvara.vbs", "WScript.Echo 1");
    // The stand-in PowerShell writes no shortcut; one left from before shows the removal.
    write_text(startup / "Celvara.lnk", "lnk");
    platform::update_startup_shortcut(step.enable, target, appdata);
    EXPECT_EQ(command_lines(tools_), step.lines);
    EXPECT_FALSE(fs::exists(startup / "Celvara.vbs"));
    EXPECT_EQ(fs::exists(startup / "Celvara.lnk"), step.enable);
  }
  EXPECT_THROW(platform::update_startup_shortcut(true, target, {}), std::exception);
}

TEST_F(WindowsCommands, StartupShortcutWithoutPowerShellFails) {
  const fs::path appdata = base_ / "AppData";
  fs::create_directories(appdata / "Microsoft/Windows/Start Menu/Programs/Startup");
  fs::remove(tools_.bin() / "powershell");
  EXPECT_THROW(platform::update_startup_shortcut(true, {base_ / "c.exe", base_}, appdata),
               std::exception);
}

TEST_F(WindowsCommands, InstallerHandOff) {
  const fs::path installer = base_ / "Temp/Celvara_Instalador_v1.2.0.exe";
  const std::string script =
      "$path = '" + base_literal_ +
      "/Temp/Celvara_Instalador_v1.2.0.exe'; Start-Process -FilePath $path; Start-Sleep "
      "-Seconds 3; while (Get-Process | Where-Object { $_.Path -eq $path -or $_.Name -like "
      "\"*Celvara_Instalador*\" }) {   Start-Sleep -Seconds 2 }; Start-Sleep -Seconds 2; for "
      "($i = 0; $i -lt 30; $i++) {   if (Test-Path -LiteralPath $path) {     Remove-Item "
      "-LiteralPath $path -Force -ErrorAction SilentlyContinue;     if (-not (Test-Path "
      "-LiteralPath $path)) { break };     Start-Sleep -Seconds 1   } else { break } }";
  EXPECT_EQ(platform::installer_handoff_script(installer), script);

  // Started without waiting, as the panel ends right after.
  const platform::Command handoff = platform::installer_handoff_command(installer);
  ASSERT_TRUE(platform::start_detached(handoff.program, handoff.args));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tools_.calls().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Inner double quotes reach PowerShell escaped for the C runtime's reading.
  std::string quoted = script;
  for (std::size_t at = 0; (at = quoted.find('"', at)) != std::string::npos; at += 2) {
    quoted.insert(at, "\\");
  }
  EXPECT_EQ(command_lines(tools_),
            (std::vector<std::string>{"powershell -Command \"" + quoted + "\""}));
  EXPECT_FALSE(platform::start_detached("no-such-program-celvara", {}));
}

}  // namespace
