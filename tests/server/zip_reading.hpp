#pragma once
// Archives from the server read back with libarchive's reader, as an extractor would.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
  std::string name;
  std::string content;
  std::int64_t mtime = 0;  // as an extractor would restore it
};

struct ReadZip {
  bool ok = false;  // read to the end, every CRC checked
  std::vector<ZipEntry> entries;
  std::string error;
};

inline ReadZip read_zip(const std::string& bytes) {
  // libarchive hands out names in the locale's encoding, as an extractor would.
  static const bool utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  EXPECT_TRUE(utf8_locale);
  ReadZip result;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    result.error = archive_error_string(a) ? archive_error_string(a) : "open";
    archive_read_free(a);
    return result;
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    ZipEntry e;
    const char* name = archive_entry_pathname_utf8(entry);
    e.name = name ? name : "";
    e.mtime = archive_entry_mtime(entry);
    char buffer[65536];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
      e.content.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) {
      result.error = archive_error_string(a) ? archive_error_string(a) : "data";
      archive_read_free(a);
      return result;
    }
    result.entries.push_back(std::move(e));
  }
  result.ok = status == ARCHIVE_EOF;
  if (!result.ok) result.error = archive_error_string(a) ? archive_error_string(a) : "header";
  archive_read_free(a);
  return result;
}

inline std::vector<std::string> names_of(const ReadZip& zip) {
  std::vector<std::string> names;
  for (const auto& e : zip.entries) names.push_back(e.name);
  return names;
}

}  // namespace testing_support
