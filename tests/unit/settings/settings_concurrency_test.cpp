// The panel saves while the server reads: a reader must always find a whole document,
// the old one or the new one, never a half-written file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "settings/config_codec.hpp"
#include "settings/panel_settings.hpp"

namespace fs = std::filesystem;

TEST(SettingsConcurrency, ThousandsOfSavesWhileEightReadersDecode) {
#if defined(CELVARA_SANITIZED) || defined(_WIN32)
  // The same race, fewer rounds where a save is slow: under the sanitizers, and on
  // Windows (under wine in the test command), where every save reaches the disk.
  constexpr int SAVES = 2000;
#else
  constexpr int SAVES = 10000;
#endif
  // On a memory file system when there is one: the race is in the rename, and the disk
  // flush of every save would only make the run slow.
  std::error_code ec;
  const fs::path base =
      fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  const fs::path dir = base / ("celvara-settings-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const fs::path file = dir / "config.json";

  nlohmann::ordered_json settings = settings::default_settings((dir / "compartido").string());
  // A few users with folder lists, so a document is a few kilobytes.
  for (int u = 0; u < 4; ++u) {
    nlohmann::ordered_json folders = nlohmann::ordered_json::array();
    for (int f = 0; f < 8; ++f)
      folders.push_back({{"path", (dir / ("carpeta-" + std::to_string(f))).string()},
                         {"allow_uploads", f % 2 == 0}});
    settings["users"].push_back({{"username", "usuario" + std::to_string(u)},
                                 {"password", "clave ñ"},
                                 {"folders", folders}});
  }
  settings::save_panel_config(settings, {"5000", false, false}, file);

  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 8; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto document = settings::read_settings_file(file);
        if (!document || !document->contains("users") || (*document)["users"].size() != 5)
          ++failures;
        ++reads;
      }
    });
  }
  std::vector<std::string> errors;
  for (int i = 0; i < SAVES; ++i) {
    try {
      settings::save_panel_config(settings, {std::to_string(1024 + i % 60000), i % 2 == 0, false},
                                  file);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  done = true;
  for (auto& t : readers) t.join();

  EXPECT_TRUE(errors.empty()) << errors.size() << " saves failed, first: " << errors.front();
  EXPECT_EQ(failures.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  auto last = settings::read_settings_file(file);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["port"], 1024 + (SAVES - 1) % 60000);
  // Nothing of the saves is left beside the file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
  fs::remove_all(dir);
}
