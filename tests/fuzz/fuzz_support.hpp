#pragma once
// What every fuzz target shares: a property check that stops the run with the
// offending input saved by libFuzzer, and a scratch folder of the process's own.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz_support {

// Prints what broke, escaped so control bytes show, and aborts: libFuzzer then keeps
// the input as a crash artifact.
[[noreturn]] inline void fail(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s\n", property);
  if (!detail.empty()) {
    std::string shown;
    for (const char c : detail) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F && b != '\\') {
        shown.push_back(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        shown += hex;
      }
    }
    std::fprintf(stderr, "  with: %s\n", shown.c_str());
  }
  std::abort();
}

inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

// A folder of the process's own under TMPDIR, made once and removed at exit.
// scripts/fuzz points TMPDIR at memory: some targets write and flush a file per input.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "celvara-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("a scratch folder can be made");
    std::filesystem::path made(pattern);
    static struct Remover {
      std::filesystem::path dir;
      ~Remover() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      }
    } remover{made};
    return made;
  }();
  return dir;
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz_support
