// One executable, two roles: the web file server with --run-server, else the control panel.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "panel/entry.hpp"
#include "platform/paths.hpp"
#include "server/server_main.hpp"

int main(int argc, char** argv) {
  // Relative paths (config.json beside the program, the icons) are relative to the program.
  std::error_code ec;
  std::filesystem::current_path(platform::executable_dir(), ec);

  if (argc > 1 && std::string_view(argv[1]) == "--run-server") return server::run_server();

  return panel::run_panel(argc, argv);
}
