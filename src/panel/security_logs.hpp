#pragma once
// Where the panel finds the security log the server writes.
#include <filesystem>

#include "panel/app.hpp"

namespace panel {

// security_log.json in the panel's data directory, beside config.json.
std::filesystem::path security_log_file(const App& app);

}  // namespace panel
