#pragma once
// How the panel checks for, fetches and verifies updates. The defaults are the shipping
// values; tests replace them (a key pair and a certificate of their own, short waits).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace desktop {

// Sent with every request to the update server and to an announced installer address.
inline constexpr const char* USER_AGENT = "Mozilla/5.0";
inline constexpr const char* VERSION_DOCUMENT_PATH = "/celvara/version.json";
// An installer is tens of MB; anything past this is not one, whatever the server says.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = std::uint64_t{512} << 20;
// A body of 1000 bytes or fewer is an error page, not an installer.
inline constexpr std::uint64_t MIN_INSTALLER_BYTES = 1001;

// The maker's Ed25519 public key, 64 hex digits, set when the program is built
// (CELVARA_UPDATE_PUBLIC_KEY); empty in a build without one, which installs no update.
std::string built_in_update_key();

struct UpdateOptions {
  std::string public_key = built_in_update_key();
  std::string ca_file;             // certificates to trust; empty: the system's own
  std::filesystem::path temp_dir;  // where installers go; empty: the system's temporary folder
  std::chrono::milliseconds check_timeout{5000};      // the whole version check
  std::chrono::milliseconds download_timeout{30000};  // to connect, and of silence after
  std::uint64_t max_installer_bytes = MAX_INSTALLER_BYTES;
};

}  // namespace desktop
