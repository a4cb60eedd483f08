#pragma once
// The bytes of the ZIP container around Deflate data: local and central headers and
// the end records, with the 64-bit (ZIP64) forms wherever a size, an offset or the
// number of entries does not fit the classic fields.
#include <cstdint>
#include <string>

namespace server::zip_format {

// Entries of this size or more get 64-bit sizes (a ZIP64 field in the local header and
// a 64-bit data descriptor), which must be chosen before the data is written: Deflate
// makes random data a little larger, so the margin keeps a file just under 4 GiB from
// outgrowing 32 bits.
constexpr std::uint64_t ZIP64_FROM = 0xFF000000u;
constexpr std::size_t MAX_NAME = 0xFFFF;  // the 16-bit name length

struct Entry {
  std::string name;          // UTF-8, "/" between folders
  std::int64_t mtime = 0;    // seconds since the Unix epoch
  int level = 1;             // the Deflate level, noted in the flags
  bool zip64 = false;        // 64-bit sizes in the local header and the descriptor
  std::uint64_t offset = 0;  // of the local header in the archive
  std::uint32_t crc = 0;     // these three are known once the data is written
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
};

// The local header, written before the data: the CRC and sizes are not known yet and
// come after the data, in the data descriptor (the archive is sent as it is made).
std::string local_header(const Entry& entry);

// What follows an entry's data: its CRC and sizes, 64-bit for zip64 entries.
std::string data_descriptor(const Entry& entry);

// The entry's record in the central directory.
std::string central_header(const Entry& entry);

// What ends the archive after a central directory of `entries` records, `size` bytes
// long, starting at `offset`.
std::string end_records(std::uint64_t entries, std::uint64_t offset, std::uint64_t size);

// The DOS date and time (high and low 16 bits) of a moment, in local time, to two
// seconds. The format covers 1980 to 2107: earlier moments get its first, later its last.
std::uint32_t dos_date_time(std::int64_t seconds);

}  // namespace server::zip_format
