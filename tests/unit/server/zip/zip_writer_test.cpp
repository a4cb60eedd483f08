// The ZIP writer: files cut into blocks deflated on worker threads must come back
// byte for byte, in order, from an independent reader (Info-ZIP's unzip), with the
// container fields a reader relies on; and the 64-bit forms where the classic ones
// overflow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_cores.hpp"
#include "sandbox.hpp"
#include "server/zip/deflate_blocks.hpp"
#include "server/zip/zip_format.hpp"
#include "server/zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using server::ZipSettings;
using server::ZipWriter;
using testing_support::read_text;
using testing_support::write_text;

constexpr std::size_t BLOCK = 64 * 1024;  // small blocks: many per file, cheaply

std::uint64_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
  return v;
}

// One central-directory record, the 64-bit values taken from its ZIP64 field.
struct Record {
  std::string name;
  std::uint32_t made_by = 0, flags = 0, method = 0, dos = 0, crc = 0, external = 0;
  std::uint64_t compressed = 0, size = 0, offset = 0;
  std::string extra;
  std::string field(std::uint32_t id) const {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
      const auto length = static_cast<std::size_t>(le(extra, at + 2, 2));
      if (le(extra, at, 2) == id) return extra.substr(at + 4, length);
      at += 4 + length;
    }
    return {};
  }
};

Record parse_record(const std::string& zip, std::size_t& at) {
  EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
  Record r;
  r.made_by = static_cast<std::uint32_t>(le(zip, at + 4, 2));
  r.flags = static_cast<std::uint32_t>(le(zip, at + 8, 2));
  r.method = static_cast<std::uint32_t>(le(zip, at + 10, 2));
  r.dos = static_cast<std::uint32_t>(le(zip, at + 14, 2) << 16 | le(zip, at + 12, 2));
  r.crc = static_cast<std::uint32_t>(le(zip, at + 16, 4));
  r.compressed = le(zip, at + 20, 4);
  r.size = le(zip, at + 24, 4);
  const auto name_length = static_cast<std::size_t>(le(zip, at + 28, 2));
  const auto extra_length = static_cast<std::size_t>(le(zip, at + 30, 2));
  const auto comment_length = static_cast<std::size_t>(le(zip, at + 32, 2));
  r.external = static_cast<std::uint32_t>(le(zip, at + 38, 4));
  r.offset = le(zip, at + 42, 4);
  r.name = zip.substr(at + 46, name_length);
  r.extra = zip.substr(at + 46 + name_length, extra_length);
  const std::string zip64 = r.field(1);
  std::size_t next = 0;
  for (std::uint64_t* value : {&r.size, &r.compressed, &r.offset})
    if (*value == 0xFFFFFFFFu) {
      *value = le(zip64, next, 8);
      next += 8;
    }
  at += 46 + name_length + extra_length + comment_length;
  return r;
}

// Follows the end record (or its 64-bit twin) to the central directory.
std::vector<Record> central_records(const std::string& zip) {
  std::vector<Record> records;
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) return records;
  std::uint64_t count = le(zip, end + 10, 2);
  std::uint64_t at = le(zip, end + 16, 4);
  const std::size_t zip64 = zip.rfind(std::string("PK\x06\x06", 4), end);
  if (zip64 != std::string::npos) {
    count = le(zip, zip64 + 32, 8);
    at = le(zip, zip64 + 48, 8);
  }
  std::size_t position = static_cast<std::size_t>(at);
  for (std::uint64_t i = 0; i < count; ++i) records.push_back(parse_record(zip, position));
  return records;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command; its standard output, and its exit status in status.
std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  status = ::pclose(pipe);
  return out;
}

// unzip -t checks every entry's CRC and sizes; -p gives the contents in archive order.
void expect_unzip_reads(const fs::path& archive, const std::string& contents) {
  int status = 0;
  const std::string test = run("unzip -tq " + quoted(archive) + " 2>&1", status);
  EXPECT_EQ(status, 0) << test;
  const std::string all = run("unzip -p " + quoted(archive) + " 2>/dev/null", status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(all == contents) << "unzip -p gave " << all.size() << " bytes, expected "
                               << contents.size();
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// Text that compresses, without repeating so often that any block could do it alone.
std::string text(std::size_t size, unsigned seed) {
  static const char* const WORDS[] = {"carpeta ", "foto ",    "archivo ", "copia ", "viaje ",
                                      "2024 ",    "informe ", "móvil ",   "nube\n", "Celvara "};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += WORDS[rng() % 10];
    if (rng() % 7 == 0) out += std::to_string(rng() % 100000) + " ";
  }
  out.resize(size);
  return out;
}

std::string repeated(const std::string& piece, std::size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  out.resize(size);
  return out;
}

// Raw Deflate of the whole at once, the serial reference for the ratio.
std::size_t serial_deflate_size(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  return size;
}

struct Source {
  std::string name;
  std::string content;
};

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    run("command -v unzip >/dev/null 2>&1", status);
    ASSERT_EQ(status, 0) << "unzip is missing: scripts/install-deps installs it";
  }

  // Writes the sources as files and archives them in order; the archive's bytes.
  std::string archive(const std::vector<Source>& sources, const ZipSettings& settings) {
    const int fd = ::open(archive_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    {
      ZipWriter zip(fd, settings);
      for (const Source& source : sources) {
        write_text(dir_ / source.name, source.content);
        EXPECT_EQ(zip.add_file(dir_ / source.name, source.name), ZipWriter::Added::ok)
            << source.name;
      }
      EXPECT_TRUE(zip.finish()) << zip.error();
    }
    ::close(fd);
    return read_text(archive_);
  }

  testing_support::TempDir dir_;
  fs::path archive_ = dir_ / "archivo.zip";
};

TEST_F(ZipArchive, EveryFileReadsBackWholeWithItsHeaders) {
  const std::vector<Source> sources = {
      {"varios_bloques.txt", text(3 * BLOCK + 1234, 1)},
      {"bloques_exactos.txt", text(4 * BLOCK, 2)},
      {"vacio", ""},
      {"aleatorio.bin", random_bytes(2 * BLOCK + 77, 3)},
      {"un_byte", "x"},
      {"pequeño ñ.txt", text(3000, 4)},
      {"ceros.bin", std::string(5 * BLOCK + 9, '\0')},
      {"bloque_justo.bin", random_bytes(BLOCK, 5)},
      // Shrinks only by reaching back across the cuts, into the block before.
      {"repetido.bin", repeated(random_bytes(16 * 1024, 6), 4 * BLOCK + 500)},
  };
  ZipSettings settings;
  settings.workers = 3;
  settings.block_size = BLOCK;
  const std::string zip = archive(sources, settings);

  std::string contents;
  for (const Source& source : sources) contents += source.content;
  expect_unzip_reads(archive_, contents);

  const std::vector<Record> records = central_records(zip);
  ASSERT_EQ(records.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Record& r = records[i];
    const std::string& content = sources[i].content;
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.name, sources[i].name);
    EXPECT_EQ(r.method, 8u);
    EXPECT_TRUE(r.flags & 0x800);   // names are UTF-8
    EXPECT_EQ(r.made_by >> 8, 3u);  // Unix, so the mode below is read
    EXPECT_EQ(r.external >> 16, 0100644u);
    EXPECT_EQ(r.size, content.size());
    EXPECT_EQ(r.crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                           static_cast<uInt>(content.size())));
    EXPECT_TRUE(r.field(1).empty());  // nothing here needs 64 bits
    // Cut into blocks yet nearly as small as one serial stream (each cut costs a few
    // bytes of framing), and random data is stored with only that framing on top.
    const std::size_t cuts = content.size() / BLOCK + 1;
    EXPECT_LE(r.compressed, serial_deflate_size(content) * 102 / 100 + 16 * cuts);
    EXPECT_LE(r.compressed, content.size() + content.size() / 1000 + 16);
  }
}

TEST_F(ZipArchive, DatesKeepTheirDayOrTheFormatsLimits) {
  struct Case {
    const char* name;
    std::int64_t mtime;
    bool in_dos_range;
    bool has_timestamp;
  };
  const Case cases[] = {
      {"2022.txt", 1651820889, true, true},    // 2022-05-06 07:08:09 UTC
      {"1975.txt", 163141567, false, true},    // 1975-03-04 05:06:07 UTC
      {"1960.txt", -315619200, false, true},   // 1960, before the epoch
      {"2200.txt", 7258118400, false, false},  // past 2107 and past 32 bits
  };
  std::vector<Source> sources;
  for (const Case& c : cases) sources.push_back({c.name, c.name});
  ZipSettings settings;
  settings.workers = 2;
  const int fd = ::open(archive_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ZipWriter zip(fd, settings);
    for (const Case& c : cases) {
      write_text(dir_ / c.name, c.name);
      const timespec times[2] = {{c.mtime, 0}, {c.mtime, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / c.name).c_str(), times, 0), 0);
      ASSERT_EQ(zip.add_file(dir_ / c.name, c.name), ZipWriter::Added::ok);
    }
    ASSERT_TRUE(zip.finish()) << zip.error();
  }
  ::close(fd);
  expect_unzip_reads(archive_, "2022.txt1975.txt1960.txt2200.txt");

  const std::vector<Record> records = central_records(read_text(archive_));
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    const Record& r = records[i];
    SCOPED_TRACE(c.name);
    if (c.in_dos_range) {
      const std::time_t when = static_cast<std::time_t>(c.mtime);
      std::tm local{};
      ASSERT_NE(::localtime_r(&when, &local), nullptr);
      EXPECT_EQ(r.dos >> 25, static_cast<std::uint32_t>(local.tm_year + 1900 - 1980));
      EXPECT_EQ((r.dos >> 21) & 15, static_cast<std::uint32_t>(local.tm_mon + 1));
      EXPECT_EQ((r.dos >> 16) & 31, static_cast<std::uint32_t>(local.tm_mday));
      EXPECT_EQ((r.dos >> 11) & 31, static_cast<std::uint32_t>(local.tm_hour));
      EXPECT_EQ((r.dos >> 5) & 63, static_cast<std::uint32_t>(local.tm_min));
      EXPECT_EQ((r.dos & 31) * 2, static_cast<std::uint32_t>(local.tm_sec / 2 * 2));
    } else if (c.mtime < 0 || c.mtime < 315532800) {
      EXPECT_EQ(r.dos, (1u << 21) | (1u << 16));  // 1980-01-01 00:00:00
    } else {
      EXPECT_EQ(r.dos >> 25, 127u);  // 2107, the last year the format holds
    }
    const std::string stamp = r.field(0x5455);
    if (c.has_timestamp) {
      ASSERT_EQ(stamp.size(), 5u);
      EXPECT_EQ(stamp[0], '\x01');
      EXPECT_EQ(static_cast<std::int32_t>(static_cast<std::uint32_t>(le(stamp, 1, 4))), c.mtime);
    } else {
      EXPECT_TRUE(stamp.empty());
    }
  }
}

TEST_F(ZipArchive, WhatCannotBeOpenedIsLeftOutAndTheArchiveStaysSound) {
  write_text(dir_ / "bueno.txt", "contenido");
  fs::create_symlink(dir_ / "no-existe", dir_ / "roto");
  fs::create_directory(dir_ / "carpeta");
  const int fd = ::open(archive_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    ZipWriter zip(fd);
    EXPECT_EQ(zip.add_file(dir_ / "roto", "roto"), ZipWriter::Added::unreadable);
    EXPECT_EQ(zip.add_file(dir_ / "carpeta", "carpeta"), ZipWriter::Added::unreadable);
    EXPECT_EQ(zip.add_file(dir_ / "bueno.txt", std::string(0x10000, 'n')),
              ZipWriter::Added::unreadable);  // a name longer than the format holds
    EXPECT_EQ(zip.add_file(dir_ / "bueno.txt", "bueno.txt"), ZipWriter::Added::ok);
    ASSERT_TRUE(zip.finish()) << zip.error();
    // Once finished, the archive stays as it is.
    EXPECT_TRUE(zip.finish());
    EXPECT_EQ(zip.add_file(dir_ / "bueno.txt", "tarde.txt"), ZipWriter::Added::archive_failed);
  }
  ::close(fd);
  expect_unzip_reads(archive_, "contenido");
  const std::vector<Record> records = central_records(read_text(archive_));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "bueno.txt");
}

// The central directory waits in memory for the end: past its cap the archive fails
// rather than grow, and what was added before stays as it was made.
TEST_F(ZipArchive, ADirectoryPastItsCapFailsTheArchive) {
  write_text(dir_ / "a.txt", "a");
  ZipSettings settings;
  settings.max_directory = 250;  // room for three records of these names (79 bytes each)
  ZipWriter zip(settings);
  std::string made;
  auto add = [&](const std::string& name) {
    if (zip.begin_file(dir_ / "a.txt", name) != ZipWriter::Added::ok) return false;
    for (;;) {
      const ZipWriter::Progress progress = zip.step();
      char buffer[4096];
      for (std::size_t n; (n = zip.take(buffer, sizeof buffer)) > 0;) made.append(buffer, n);
      if (progress == ZipWriter::Progress::failed) return false;
      if (progress == ZipWriter::Progress::idle) return true;
    }
  };
  EXPECT_TRUE(add("uno_con_nombre_largo.txt"));
  EXPECT_TRUE(add("dos_con_nombre_largo.txt"));
  EXPECT_TRUE(add("tres_con_nombre_largo.txt"));
  EXPECT_FALSE(add("cuatro_con_nombre_largo.txt"));
  EXPECT_FALSE(zip.finish());
  EXPECT_FALSE(zip.all_taken());
  EXPECT_NE(zip.error().find("demasiadas entradas"), std::string::npos) << zip.error();
  EXPECT_EQ(made.find(std::string("PK\x05\x06", 4)), std::string::npos);  // no end record
}

TEST_F(ZipArchive, AFailedWriteIsReportedNotHidden) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  write_text(dir_ / "grande.bin", random_bytes(3 * BLOCK, 6));
  bool failed = false;
  std::string error;
  {
    ZipSettings settings;
    settings.block_size = BLOCK;
    ZipWriter zip(fd, settings);
    for (int i = 0; i < 20 && !failed; ++i)
      failed = zip.add_file(dir_ / "grande.bin", "grande.bin") == ZipWriter::Added::archive_failed;
    EXPECT_FALSE(zip.finish());
    error = zip.error();
  }
  ::close(fd);
  EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
}

// The 64-bit forms, from the format's own functions: an archive past 4 GiB costs
// minutes to write, the ZIP64 end record for many entries is written for real by the
// server suite.
TEST(ZipFormat, SizesOffsetsAndCountsPast32BitsUseTheZip64Fields) {
  server::zip_format::Entry entry;
  entry.name = "grande.bin";
  entry.mtime = 1651820889;
  entry.zip64 = true;
  entry.crc = 0x12345678;
  entry.size = 5ull << 30;
  entry.compressed = (5ull << 30) + 1000;
  entry.offset = 6ull << 30;
  std::string central = server::zip_format::central_header(entry);
  std::size_t at = 0;
  const Record r = parse_record(central, at);
  EXPECT_EQ(at, central.size());
  EXPECT_EQ(r.size, entry.size);
  EXPECT_EQ(r.compressed, entry.compressed);
  EXPECT_EQ(r.offset, entry.offset);
  EXPECT_EQ(r.field(1).size(), 24u);
  EXPECT_EQ(r.made_by, (3u << 8) | 45u);

  // Small, far in: only the offset needs the 64-bit field.
  entry.zip64 = false;
  entry.size = entry.compressed = 10;
  central = server::zip_format::central_header(entry);
  at = 0;
  const Record small = parse_record(central, at);
  EXPECT_EQ(small.size, 10u);
  EXPECT_EQ(small.offset, entry.offset);
  EXPECT_EQ(small.field(1).size(), 8u);

  // The local header comes before the data: the CRC and sizes follow it in the data
  // descriptor, 64-bit where the local header carries the ZIP64 field.
  entry.zip64 = true;
  entry.size = 5ull << 30;
  entry.compressed = 123;
  const std::string local = server::zip_format::local_header(entry);
  EXPECT_TRUE(le(local, 6, 2) & 0x8);
  EXPECT_EQ(le(local, 14, 4), 0u);
  EXPECT_EQ(le(local, 18, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(local, 22, 4), 0xFFFFFFFFu);
  EXPECT_EQ(le(local, 30 + entry.name.size(), 2), 1u);
  EXPECT_EQ(le(local, 30 + entry.name.size() + 2, 2), 16u);
  const std::string descriptor = server::zip_format::data_descriptor(entry);
  ASSERT_EQ(descriptor.size(), 24u);
  EXPECT_EQ(le(descriptor, 0, 4), 0x08074b50u);
  EXPECT_EQ(le(descriptor, 4, 4), entry.crc);
  EXPECT_EQ(le(descriptor, 8, 8), 123u);
  EXPECT_EQ(le(descriptor, 16, 8), entry.size);
  entry.zip64 = false;
  entry.size = 10;
  const std::string short_descriptor = server::zip_format::data_descriptor(entry);
  ASSERT_EQ(short_descriptor.size(), 16u);
  EXPECT_EQ(le(short_descriptor, 8, 4), 123u);
  EXPECT_EQ(le(short_descriptor, 12, 4), 10u);
  EXPECT_EQ(le(server::zip_format::local_header(entry), 28, 2), 9u);  // the timestamp only

  struct End {
    std::uint64_t entries, offset, size;
    bool zip64;
  };
  const End ends[] = {
      {0, 0, 0, false},          {65534, 1000, 2000, false},
      {65535, 1000, 2000, true},  // 0xFFFF itself means "look in the 64-bit record"
      {70000, 1000, 2000, true}, {3, 5ull << 30, 200, true},
  };
  for (const End& e : ends) {
    const std::string end = server::zip_format::end_records(e.entries, e.offset, e.size);
    SCOPED_TRACE(e.entries);
    EXPECT_EQ(end.size(), e.zip64 ? 22u + 56u + 20u : 22u);
    const std::size_t classic = end.size() - 22;
    EXPECT_EQ(le(end, classic, 4), 0x06054b50u);
    if (e.zip64) {
      EXPECT_EQ(le(end, 0, 4), 0x06064b50u);
      EXPECT_EQ(le(end, 32, 8), e.entries);
      EXPECT_EQ(le(end, 40, 8), e.size);
      EXPECT_EQ(le(end, 48, 8), e.offset);
      EXPECT_EQ(le(end, 56, 4), 0x07064b50u);
      EXPECT_EQ(le(end, 64, 8), e.offset + e.size);  // where the 64-bit record starts
    } else {
      EXPECT_EQ(le(end, classic + 10, 2), e.entries);
      EXPECT_EQ(le(end, classic + 16, 4), e.offset);
    }
  }
}

// Run under ThreadSanitizer too (the suite's name says so). Many files of every size,
// the small ones deflated by the adding thread and the rest by the workers, through a
// small ring of blocks: all must come out whole and in the order they were added.
class ZipArchiveConcurrency : public ZipArchive {};

TEST_F(ZipArchiveConcurrency, MixedSizesComeOutWholeAndInOrder) {
  const std::size_t sizes[] = {
      0, 1, 100, 4095, 4096, 4097, 20000, BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK + 3000, 5 * BLOCK};
  std::mt19937 rng(7);
  std::vector<Source> sources;
  for (unsigned i = 0; i < 200; ++i) {
    const std::size_t size = sizes[rng() % std::size(sizes)];
    sources.push_back(
        {"f" + std::to_string(i), i % 3 == 0 ? random_bytes(size, i) : text(size, i)});
  }
  ZipSettings settings;
  settings.workers = 4;
  settings.block_size = BLOCK;
  const std::string zip = archive(sources, settings);

  std::string contents;
  for (const Source& source : sources) contents += source.content;
  expect_unzip_reads(archive_, contents);
  const std::vector<Record> records = central_records(zip);
  ASSERT_EQ(records.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(records[i].name, sources[i].name);
}

// Many archives written at once share one budget of blocks smaller than any of them
// wants: all must come out whole, the budget never be exceeded, and all of it be given
// back. A budget of one block makes the archives take turns; one below a block still
// lets a lone block through rather than stalling. A deadlock fails the test instead of
// hanging it.
TEST_F(ZipArchiveConcurrency, ArchivesSharingASmallBudgetAllComeOutWhole) {
  const std::size_t slot = server::BlockDeflater::slot_bytes(BLOCK);
  struct Case {
    const char* what;
    std::size_t budget;
    unsigned archives;
  };
  const Case cases[] = {{"4 blocks for 8 archives", 4 * slot, 8},
                        {"1 block for 6 archives", slot, 6},
                        {"half a block for 3 archives", slot / 2, 3}};
  const std::size_t sizes[] = {0, 100, 5000, BLOCK - 1, BLOCK + 1, 3 * BLOCK + 77, 6 * BLOCK};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server::BlockBudget budget(c.budget);
    ZipSettings settings;
    settings.workers = 4;  // a ring of 8: more than any of these budgets holds
    settings.block_size = BLOCK;
    settings.budget = &budget;

    std::vector<std::vector<Source>> sources(c.archives);
    std::vector<std::string> contents(c.archives);
    for (unsigned a = 0; a < c.archives; ++a) {
      fs::create_directories(dir_ / std::to_string(a));
      for (unsigned i = 0; i < 12; ++i) {
        const std::size_t size = sizes[(a + i) % std::size(sizes)];
        const unsigned seed = a * 100 + i;
        sources[a].push_back({std::to_string(a) + "/f" + std::to_string(i),
                              i % 2 == 0 ? text(size, seed) : random_bytes(size, seed)});
        write_text(dir_ / sources[a].back().name, sources[a].back().content);
        contents[a] += sources[a].back().content;
      }
    }

    std::mutex mutex;
    std::condition_variable all_done;
    unsigned finished = 0;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (unsigned a = 0; a < c.archives; ++a)
      threads.emplace_back([&, a] {
        std::string failure;
        const fs::path path = dir_ / ("a" + std::to_string(a) + ".zip");
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) failure = "cannot create " + path.string();
        if (fd >= 0) {
          ZipWriter zip(fd, settings);
          for (const Source& source : sources[a])
            if (zip.add_file(dir_ / source.name, source.name) != ZipWriter::Added::ok)
              failure = "not added: " + source.name;
          if (!zip.finish()) failure = "not finished: " + zip.error();
          ::close(fd);
        }
        std::lock_guard lock(mutex);
        if (!failure.empty()) failures.push_back(failure);
        ++finished;
        all_done.notify_one();
      });
    {
      std::unique_lock lock(mutex);
      if (!all_done.wait_for(lock, std::chrono::minutes(2),
                             [&] { return finished == c.archives; })) {
        // The writers are stuck for good: no way to end the test but to end the process.
        std::fprintf(stderr, "%s: deadlock, %u of %u archives finished\n", c.what, finished,
                     c.archives);
        std::abort();
      }
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_TRUE(failures.empty()) << failures.front();
    for (unsigned a = 0; a < c.archives; ++a)
      expect_unzip_reads(dir_ / ("a" + std::to_string(a) + ".zip"), contents[a]);
    EXPECT_LE(budget.high_water(), std::max(c.budget, slot));
    EXPECT_EQ(budget.high_water(), c.budget < slot ? slot : c.budget - c.budget % slot)
        << "the archives never had to share";
    EXPECT_EQ(budget.in_use(), 0u);
  }
}

// taskset and the like narrow the processors a process may use; so many workers, not
// as many as the machine has.
TEST(UsableCores, FollowTheAffinityMask) {
  unsigned inside = 0;
  std::thread([&inside] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);  // this thread only
    inside = platform::usable_cores();
  }).join();
  EXPECT_EQ(inside, 1u);
  EXPECT_GE(platform::usable_cores(), 1u);
}

}  // namespace
