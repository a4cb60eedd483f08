#include "log_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace log_bench {
namespace {

const char* const OUTCOMES[] = {"Acceso Exitoso", "Credenciales Incorrectas",
                                "Cuenta BLOQUEADA (Múltiples fallos)", "Intento BLOQUEADO"};
const char* const AGENT =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Mobile Safari/537.36";

}  // namespace

LogFixture::LogFixture() {
  // Every libcurl request of this process, to whatever service the panel asks at start,
  // goes to a closed port on loopback: a benchmark must never reach outside.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, "http://127.0.0.1:1", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  std::random_device rd;
  for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
    auto dir = std::filesystem::temp_directory_path() / ("celvara-log-" + std::to_string(rd()));
    if (std::filesystem::create_directory(dir)) dir_ = dir;
  }
  if (dir_.empty()) throw std::runtime_error("cannot make a temporary folder");
  std::filesystem::create_directories(dir_ / "home");
}

LogFixture::~LogFixture() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path LogFixture::log_file() const {
  return dir_ / "security_log.json";
}

void LogFixture::write_records(std::size_t count) const {
  // Record by record, in the server's layout, so the writer holds no big document
  // (its memory would count in the figures of whoever reads them).
  std::ofstream out(log_file(), std::ios::binary);
  out << "[";
  for (std::size_t i = 0; i < count; ++i) {
    const bool outside = i % 7 == 0;
    const std::string ip = outside ? "203.0.113." + std::to_string(i % 250 + 1)
                                   : "192.168.1." + std::to_string(i % 250 + 1);
    char when[32];
    std::snprintf(when, sizeof when, "2026-03-%02zu %02zu:%02zu:%02zu", 28 - i % 28, i / 3600 % 24,
                  i / 60 % 60, i % 60);
    const nlohmann::ordered_json record = {
        {"timestamp", when},
        {"ip", ip},
        {"outcome", OUTCOMES[i % 4]},
        {"os", "Android"},
        {"browser", "Chrome"},
        {"language", "es-ES"},
        {"raw_agent", AGENT},
        {"session_id",
         i % 4 == 0 ? nlohmann::ordered_json("6f1c0e3a-5b1d-4e0b-9a57") : nlohmann::ordered_json()},
        {"activity", nlohmann::ordered_json::array()}};
    out << (i == 0 ? "\n    " : ",\n    ");
    for (char c : record.dump(4, ' ', true)) {
      out << c;
      if (c == '\n') out << "    ";
    }
  }
  out << (count == 0 ? "]" : "\n]");
}

void LogFixture::write_text(const std::string& text) const {
  std::ofstream(log_file(), std::ios::binary) << text;
}

panel::AppOptions LogFixture::options() const {
  panel::AppOptions options;
  options.config_dir = dir_;
  options.server_executable = QString::fromStdString((dir_ / "no-server").string());
  options.home_dir = dir_ / "home";
  // Port 1 on loopback: refused at once, so nothing outside is ever asked.
  options.endpoints.public_ip_url = "http://127.0.0.1:1/";
  options.endpoints.local_ip_probe = "127.0.0.1";
  options.endpoints.geolocation_url = "http://127.0.0.1:1";
  options.tray_available = [] { return false; };
  options.firewall.ufw_config = dir_ / "ufw.conf";
  options.firewall.admin_dirs.clear();
  return options;
}

}  // namespace log_bench
