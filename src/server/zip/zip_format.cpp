/*
 * Builds each ZIP record as a byte string, appending its fields one after another, so the order of
 * the put calls is the layout on disk. No state is kept between calls: what the records of one
 * file share travels in its Entry. `zip64` must not change between local_header and
 * data_descriptor, because the first announces the width of the sizes the second writes. `offset`,
 * `crc`, `compressed` and `size` must be final before central_header, and end_records needs the
 * finished directory's totals.
 */
#include "server/zip/zip_format.hpp"

#include <ctime>
#include <limits>
#include <optional>

#include "platform/local_time.hpp"

namespace server::zip_format {

namespace {

// Written low byte first, this comes out as 50 4B 03 04, the "PK" that readers look for.
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr std::uint16_t DEFLATE = 8;
constexpr std::uint16_t UTF8_NAME = 1u << 11;
constexpr std::uint16_t SIZES_AFTER_DATA = 1u << 3;
constexpr std::uint16_t VERSION = 20;        // Deflate
constexpr std::uint16_t VERSION_ZIP64 = 45;  // 64-bit fields
// The high byte names the system, 3 for Unix, which makes readers take the top half of the
// external attributes as a Unix mode.
constexpr std::uint16_t MADE_ON_UNIX = 3u << 8;
constexpr std::uint32_t REGULAR_FILE_0644 = 0100644u << 16;
constexpr std::uint32_t MAX_32 = 0xFFFFFFFFu;
constexpr std::uint16_t MAX_16 = 0xFFFFu;

// Only the low 16 bits are kept and the rest is dropped silently, so a length passed here must
// already fit. 0x1234 is written as 34 12.
void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// A value equal to the marker counts as too large as well, since a reader could not tell the two
// apart.
std::uint32_t low32(std::uint64_t value) {
  return value >= MAX_32 ? MAX_32 : static_cast<std::uint32_t>(value);
}

// Deflate's speed bits: 3 for the fastest level, as the levels are commonly noted.
std::uint16_t flags_of(const Entry& entry) {
  std::uint16_t speed = 0;
  if (entry.level == 1)
    speed = 3u << 1;
  else if (entry.level == 2)
    speed = 2u << 1;
  else if (entry.level >= 8)
    speed = 1u << 1;
  // Level 1 gives 0x0800 | 0x0008 | 0x0006 = 0x080E; levels 3 to 7 leave the speed bits at zero.
  return UTF8_NAME | SIZES_AFTER_DATA | speed;
}

// The extended timestamp ("UT"): the modification time in UTC to the second, the
// date a file keeps when the DOS one cannot hold it. Signed 32 bits: other times get none.
void put_timestamp(std::string& out, std::int64_t seconds) {
  if (seconds < std::numeric_limits<std::int32_t>::min() ||
      seconds > std::numeric_limits<std::int32_t>::max())
    return;
  put16(out, 0x5455);
  // One flag byte and four of time; with the 4-byte field header the whole takes 9 bytes.
  put16(out, 5);
  out.push_back('\x01');  // the modification time only
  put32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)));
}

// Measured by building the field, so the announced length always matches what put_timestamp
// writes: 9, or 0 for a time out of range.
std::size_t timestamp_size(std::int64_t seconds) {
  std::string field;
  put_timestamp(field, seconds);
  return field.size();
}

}  // namespace

std::string local_header(const Entry& entry) {
  const std::uint32_t when = dos_date_time(entry.mtime);
  std::string out;
  // 30 fixed bytes, then at most 20 of ZIP64 field and 9 of timestamp after the name.
  out.reserve(30 + entry.name.size() + 29);
  put32(out, LOCAL_SIGNATURE);
  put16(out, entry.zip64 ? VERSION_ZIP64 : VERSION);
  put16(out, flags_of(entry));
  put16(out, DEFLATE);
  // Time goes before date, so the low half is written first.
  put16(out, when & 0xFFFF);
  put16(out, when >> 16);
  put32(out, 0);  // the CRC, in the descriptor
  put32(out, entry.zip64 ? MAX_32 : 0);
  put32(out, entry.zip64 ? MAX_32 : 0);
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  // Must equal the bytes appended after the name, or readers would look for the data in the wrong
  // place. The 20 is a 4-byte field header and two 64-bit sizes.
  put16(out, static_cast<std::uint32_t>((entry.zip64 ? 20 : 0) + timestamp_size(entry.mtime)));
  out += entry.name;
  if (entry.zip64) {
    // Its presence tells readers the descriptor has 64-bit sizes; the values follow there.
    put16(out, 0x0001);
    put16(out, 16);
    put64(out, 0);
    put64(out, 0);
  }
  put_timestamp(out, entry.mtime);
  return out;
}

std::string data_descriptor(const Entry& entry) {
  std::string out;
  out.reserve(24);
  put32(out, DESCRIPTOR_SIGNATURE);
  put32(out, entry.crc);
  if (entry.zip64) {
    put64(out, entry.compressed);
    put64(out, entry.size);
  } else {
    // The narrowing is unchecked: it relies on `zip64` having been set for any entry whose sizes
    // could reach 32 bits.
    put32(out, static_cast<std::uint32_t>(entry.compressed));
    put32(out, static_cast<std::uint32_t>(entry.size));
  }
  return out;
}

std::string central_header(const Entry& entry) {
  // The 64-bit record holds, in this order, exactly the fields marked as too large.
  const bool big_size = entry.zip64 || entry.size >= MAX_32;
  const bool big_compressed = entry.zip64 || entry.compressed >= MAX_32;
  // Independent of `zip64`: a small file starting 5 GiB into the archive has only its offset
  // marked, so its record holds 8 bytes and the extra length is 4 + 8 + 9 = 21.
  const bool big_offset = entry.offset >= MAX_32;
  std::string zip64;
  if (big_size) put64(zip64, entry.size);
  if (big_compressed) put64(zip64, entry.compressed);
  if (big_offset) put64(zip64, entry.offset);
  const std::uint16_t version = zip64.empty() ? VERSION : VERSION_ZIP64;
  const std::uint32_t when = dos_date_time(entry.mtime);

  std::string out;
  out.reserve(46 + entry.name.size() + 37);
  put32(out, CENTRAL_SIGNATURE);
  put16(out, MADE_ON_UNIX | version);
  put16(out, version);
  put16(out, flags_of(entry));
  put16(out, DEFLATE);
  put16(out, when & 0xFFFF);
  put16(out, when >> 16);
  put32(out, entry.crc);
  put32(out, big_compressed ? MAX_32 : static_cast<std::uint32_t>(entry.compressed));
  put32(out, big_size ? MAX_32 : static_cast<std::uint32_t>(entry.size));
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  put16(out, static_cast<std::uint32_t>((zip64.empty() ? 0 : 4 + zip64.size()) +
                                        timestamp_size(entry.mtime)));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, REGULAR_FILE_0644);
  put32(out, low32(entry.offset));
  out += entry.name;
  if (!zip64.empty()) {
    put16(out, 0x0001);
    put16(out, static_cast<std::uint32_t>(zip64.size()));
    out += zip64;
  }
  put_timestamp(out, entry.mtime);
  return out;
}

std::string end_records(std::uint64_t entries, std::uint64_t offset, std::uint64_t size) {
  std::string out;
  // 0xFFFF entries already reads as "see the 64-bit record", so it needs one too.
  if (entries >= MAX_16 || offset >= MAX_32 || size >= MAX_32) {
    // The 64-bit record directly follows the directory: with offset 1000 and size 200 it starts at
    // 1200. The locator below carries this position, so nothing may be written in between.
    const std::uint64_t record_at = offset + size;
    put32(out, ZIP64_END_SIGNATURE);
    put64(out, 44);  // the record's size after this field
    put16(out, MADE_ON_UNIX | VERSION_ZIP64);
    put16(out, VERSION_ZIP64);
    put32(out, 0);  // this disk
    put32(out, 0);  // the directory's disk
    put64(out, entries);
    put64(out, entries);
    put64(out, size);
    put64(out, offset);
    put32(out, ZIP64_LOCATOR_SIGNATURE);
    put32(out, 0);
    put64(out, record_at);
    put32(out, 1);  // disks in all
  }
  // Capped rather than cut: 70000 entries give 0xFFFF, where plain truncation would claim 4464.
  const std::uint32_t count = entries >= MAX_16 ? MAX_16 : static_cast<std::uint32_t>(entries);
  put32(out, END_SIGNATURE);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, low32(size));
  put32(out, low32(offset));
  put16(out, 0);  // comment
  return out;
}

std::uint32_t dos_date_time(std::int64_t seconds) {
  // Month and day count from 1, so the earliest valid value is not zero.
  constexpr std::uint32_t FIRST = (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  constexpr std::uint32_t LAST =
      (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  const std::optional<std::tm> local = platform::local_time(static_cast<std::time_t>(seconds));
  // With no local time to go by, the sign alone picks the end of the range.
  if (!local) return seconds < 0 ? FIRST : LAST;
  const int year = local->tm_year + 1900;
  if (year < 1980) return FIRST;
  if (year > 2107) return LAST;
  // 2024-05-17 13:45:31 gives the date 0x58B1 (44, 5, 17) and the time 0x6DAF (13, 45, 15),
  // together 0x58B16DAF; the odd second is lost.
  return (static_cast<std::uint32_t>(year - 1980) << 25) |
         (static_cast<std::uint32_t>(local->tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(local->tm_mday) << 16) |
         (static_cast<std::uint32_t>(local->tm_hour) << 11) |
         (static_cast<std::uint32_t>(local->tm_min) << 5) |
         static_cast<std::uint32_t>(local->tm_sec / 2);
}

}  // namespace server::zip_format
