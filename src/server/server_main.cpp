#include "server/server_main.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "platform/cpu_cores.hpp"
#include "platform/files.hpp"
#include "platform/resources.hpp"
#include "platform/signals.hpp"
#include "server/core/context.hpp"
#include "server/core/panel_link.hpp"
#include "server/core/run_record.hpp"
#include "server/core/secret_key.hpp"
#include "server/files/upload_temp.hpp"
#include "server/gate.hpp"
#include "server/http/http_server.hpp"
#include "server/route.hpp"
#include "settings/config_dir.hpp"
#include "settings/port.hpp"

namespace server {

namespace {

ServerPaths module_paths() {
  ServerPaths paths;
  paths.config_dir = settings::get_config_dir();
  paths.config_file = paths.config_dir / settings::CONFIG_FILE_NAME;
  paths.security_log_file = paths.config_dir / settings::SECURITY_LOG_FILE_NAME;
  paths.secret_key_file = paths.config_dir / settings::SECRET_KEY_FILE_NAME;
  return paths;
}

#ifdef CELVARA_TEST_HOOKS
void apply_test_limits(const std::filesystem::path& config_dir, http::ServerOptions& options) {
  auto text = platform::read_file(config_dir / TEST_CONNECTIONS_FILE, 4096);
  if (!text) return;
  const auto limits = nlohmann::json::parse(*text, nullptr, false);
  if (!limits.is_object()) return;
  auto take = [&limits](const char* key, unsigned& into) {
    auto it = limits.find(key);
    if (it != limits.end() && it->is_number_unsigned() && it->get<unsigned>() > 0)
      into = it->get<unsigned>();
  };
  take("head_timeout_seconds", options.head_timeout_seconds);
  take("connection_limit", options.connection_limit);
  take("per_address_limit", options.per_address_limit);
  take("idle_timeout_seconds", options.idle_timeout_seconds);
}
#endif

}  // namespace

int run_server() {
  platform::prepare_termination_wait();
  // Once the signals are blocked, so the watchers' threads block them too.
  if (!follow_panel()) return 0;  // our panel is gone already: nobody could stop us
  platform::raise_open_file_limit();
  // A few heaps serve all connection threads: more only hold memory (measured: no
  // fewer requests served with 4 than with the default 120 on 15 cores).
  platform::limit_heap_arenas(std::min(platform::usable_cores(), 4u));
  std::unique_ptr<ServerContext> ctx;
  try {
    ServerPaths paths = module_paths();
    std::string key = get_secret_key(paths.secret_key_file);
    ctx = std::make_unique<ServerContext>(std::move(paths), std::move(key));
  } catch (const std::exception& e) {
    std::cout << "Error iniciando servidor: " << e.what() << std::endl;
    return 1;
  }

  auto port = settings::port_from_document(ctx->load_config());
  if (!port) {
    std::cout << "Error iniciando servidor: el puerto de config.json no es un número entero"
              << std::endl;
    return 2;
  }
  if (*port < 0 || *port > std::numeric_limits<std::uint16_t>::max()) {
    std::cout << "Error iniciando servidor: el puerto " << *port << " no existe" << std::endl;
    return 2;
  }

  // What a killed server or panel left half written goes before anything is served.
  platform::remove_stale_atomic_temps(ctx->paths.config_dir);
  upload_temp::remove_abandoned(ctx->paths.config_dir);

  http::ServerOptions options;
  options.port = static_cast<std::uint16_t>(*port);
#ifdef CELVARA_TEST_HOOKS
  apply_test_limits(ctx->paths.config_dir, options);
#endif
  http::HttpServer server(
      options, [&ctx](http::Request& req) { return dispatch(req, ROUTES, *ctx); }, finish_response);
  std::string error;
  if (!server.start(error)) {
    std::cout << "Error iniciando servidor: " << error << std::endl;
    return 1;
  }
  // Recorded before it says it listens, so whoever waits for those words finds the record.
  std::optional<RunRecord> record(std::in_place, ctx->paths.config_dir, *port);
  std::cout << "Servidor escuchando en http://0.0.0.0:" << *port << std::endl;
  platform::wait_for_termination();
  // No orderly shutdown is owed to requests in flight; leaving at once also keeps a
  // long archive from holding up the stop. What was logged is written first.
  ctx->log.flush();
  record.reset();
  std::cout.flush();
  std::_Exit(0);
}

}  // namespace server
