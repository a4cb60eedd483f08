// The executable of a build without the panel (CELVARA_PANEL=OFF): the server role only.
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "platform/paths.hpp"
#include "server/server_main.hpp"

int main(int argc, char** argv) {
  // Relative paths (config.json beside the program, the icons) are relative to the program.
  std::error_code ec;
  std::filesystem::current_path(platform::executable_dir(), ec);

  if (argc > 1 && std::string_view(argv[1]) == "--run-server") return server::run_server();

  std::cerr << "Esta compilación de Celvara no tiene panel: ejecútela con --run-server\n";
  return 2;
}
