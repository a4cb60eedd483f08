/*
 * Writes a ServerRecord as one line of JSON and reads it back, and reads a bare process id from
 * text. Both readers return nullopt instead of throwing, and both accept process ids from 1 to
 * MAX_PID only.
 */
#include "settings/server_record.hpp"

#include <nlohmann/json.hpp>

#include "text/decimal.hpp"

namespace settings {
namespace {

constexpr std::int64_t MAX_PID = 0x7fffffff;
constexpr int MAX_PORT_NUMBER = 65535;

}  // namespace

std::string format_server_record(const ServerRecord& record) {
  nlohmann::ordered_json document = {
      {"pid", record.pid}, {"start_time", record.start_time}, {"port", record.port}};
  return document.dump() + "\n";
}

std::optional<ServerRecord> parse_server_record(std::string_view text) {
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto pid = document.find("pid");
  const auto start = document.find("start_time");
  const auto port = document.find("port");
  // The library counts unsigned numbers as integers too, so pid and port pass here with either
  // sign and the range test below settles them. A pid above the signed 64-bit range turns negative
  // in get and is rejected there. start_time has no such test, so -1 must fail here.
  if (pid == document.end() || start == document.end() || port == document.end() ||
      !pid->is_number_integer() || !start->is_number_unsigned() || !port->is_number_integer()) {
    return std::nullopt;
  }
  ServerRecord record;
  record.pid = pid->get<std::int64_t>();
  record.start_time = start->get<std::uint64_t>();
  const auto port_number = port->get<std::int64_t>();
  if (record.pid <= 0 || record.pid > MAX_PID || port_number < 0 || port_number > MAX_PORT_NUMBER) {
    return std::nullopt;
  }
  record.port = static_cast<int>(port_number);
  return record;
}

std::optional<std::int64_t> parse_panel_pid(std::string_view text) {
  const auto pid = text::parse_integer<std::int64_t>(text);
  if (!pid || *pid <= 0 || *pid > MAX_PID) return std::nullopt;
  return pid;
}

}  // namespace settings
