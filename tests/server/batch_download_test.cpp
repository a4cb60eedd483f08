// POST /download_batch against the real server; archives are read back with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>

#include "file_ops_fixture.hpp"
#include "zip_reading.hpp"

namespace fs = std::filesystem;
using testing_support::FileOpsServer;
using testing_support::names_of;
using testing_support::read_zip;
using testing_support::ReadZip;
using testing_support::write_text;
using testing_support::ZipEntry;

namespace {

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The central directory's (general-purpose flags, method) per entry, read from the
// bytes as the format lays them out.
std::vector<std::pair<std::uint32_t, std::uint32_t>> central_flags(const std::string& zip) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return out;
  std::size_t at = le(zip, end + 16, 4);
  const std::uint32_t count = le(zip, end + 10, 2);
  for (std::uint32_t i = 0; i < count && at + 46 <= zip.size(); ++i) {
    if (zip.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) break;
    out.emplace_back(le(zip, at + 8, 2), le(zip, at + 10, 2));
    at += 46 + le(zip, at + 28, 2) + le(zip, at + 30, 2) + le(zip, at + 32, 2);
  }
  return out;
}

class BatchDownload : public FileOpsServer {
 protected:
  void SetUp() override {
    FileOpsServer::SetUp();
    write_text(share / "informe.pdf", "%PDF informe");
    write_text(share / "Fotos" / "a.jpg", "jpg a");
    write_text(share / "Fotos" / "sub" / "b.jpg", "jpg b");
    fs::create_directories(share / "Fotos" / "vacia" / "mas_vacia");
  }

  httplib::Result download(const nlohmann::json& paths) {
    return post_json(nlohmann::json{{"paths", paths}}.dump());
  }
};

}  // namespace

TEST_F(BatchDownload, RefusesBadBodiesWithTheirTwoReplies) {
  const std::string invalid = R"({"error":"Petición inválida"})";
  const std::string none = R"({"error":"No hay archivos seleccionados"})";
  const std::pair<std::string, std::string> cases[] = {
      {"", invalid},
      {"no es json", invalid},
      {"{", invalid},
      {"null", invalid},
      {"false", invalid},
      {"0", invalid},
      {"\"\"", invalid},
      {"{}", invalid},
      {"[]", invalid},
      {"[\"0\"]", invalid},
      {R"({"path": ["0"]})", invalid},
      {R"({"paths": "0/informe.pdf"})", invalid},
      {R"({"paths": 7})", invalid},
      {R"({"paths": []})", none},
      {R"({"paths": null})", none},
      {R"({"paths": ""})", none},
      {R"({"paths": {}})", none},
      {R"({"paths": false})", none},
      {R"({"paths": 0})", none},
      // The last "paths" counts, as in any parse of the whole.
      {R"({"paths": "x", "paths": []})", none},
      {R"({"paths": [], "paths": "x"})", invalid},
      {R"({"paths": {"a": 1}})", invalid},
      // Nested past what the list needs, anywhere in the body.
      {R"({"x": [[[[[[[[[]]]]]]]]], "paths": ["0/informe.pdf"]})", invalid},
      {R"({"paths": [[[[[[[["0/informe.pdf"]]]]]]]]})", invalid},
  };
  for (const auto& [body, reply] : cases) {
    auto res = post_json(body);
    ASSERT_TRUE(res) << body;
    EXPECT_EQ(res->status, 400) << body;
    EXPECT_EQ(res->body, reply) << body;
  }
}

// The list may be as long as the limit, not one item more; values beside it count too.
TEST_F(BatchDownload, ListsPastTheLimitAre413) {
  auto list_of = [](std::size_t count, const std::string& beside) {
    std::string body = "{" + beside + "\"paths\":[";
    for (std::size_t i = 0; i < count; ++i) body += i ? ",0" : "0";
    return body + "]}";
  };
  constexpr std::size_t LIMIT = 100000;
  auto res = post_json(list_of(LIMIT, ""));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);  // no item names a file: an empty archive
  EXPECT_TRUE(read_zip(res->body).ok);
  res = post_json(list_of(LIMIT + 1, ""));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, R"({"error":"Demasiados elementos seleccionados"})");
  std::string many = "\"x\":[";
  for (int i = 0; i < 2000; ++i) many += i ? ",{}" : "{}";
  res = post_json(list_of(LIMIT - 100, many + "],"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(BatchDownload, NamesEntriesByFileNameOrFromTheFolderUp) {
  sign_in();
  write_text(share / "Canción ñ.txt", std::string(200000, '\0'));
  for (const char* name : {"z1", "z2"}) write_text(share / "Fotos" / name / "c.jpg", name);
  write_text(share / "Fotos" / "d.jpg", "jpg d");

  auto res = download({"0/informe.pdf", "0/Fotos", "0/Canción ñ.txt"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"Celvara_Descarga.zip\"");
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;

  std::vector<std::string> names = names_of(zip);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names.front(), "informe.pdf");
  EXPECT_EQ(names.back(), "Canción ñ.txt");
  // Within the folder: its own files first, then each subfolder's.
  std::vector<std::string> fotos(names.begin() + 1, names.end() - 1);
  std::vector<std::string> top(fotos.begin(), fotos.begin() + 2);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"Fotos/a.jpg", "Fotos/d.jpg"}));
  std::vector<std::string> below(fotos.begin() + 2, fotos.end());
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below,
            (std::vector<std::string>{"Fotos/sub/b.jpg", "Fotos/z1/c.jpg", "Fotos/z2/c.jpg"}));
  EXPECT_EQ(zip.entries.front().content, "%PDF informe");
  EXPECT_EQ(zip.entries.back().content, std::string(200000, '\0'));

  // Deflated, and the non-ASCII name carries the UTF-8 flag (bit 11).
  EXPECT_LT(res->body.size(), 20000u);
  const auto flags = central_flags(res->body);
  ASSERT_EQ(flags.size(), 7u);
  for (const auto& [flag, method] : flags) EXPECT_EQ(method, 8u);
  EXPECT_TRUE(flags.back().first & 0x800);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Descarga Múltiple", "Descarga en lote de 3 elementos"}};
  EXPECT_EQ(activity(), expected);
}

TEST_F(BatchDownload, SkipsWhatCannotBeResolvedButCountsIt) {
  sign_in();
  auto res = download({"0/%2e%2e/outside", "0/../outside", "0/informe.pdf"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_EQ(names_of(zip), std::vector<std::string>{"informe.pdf"});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Descarga Múltiple", "Descarga en lote de 3 elementos"}};
  EXPECT_EQ(activity(), expected);
}

TEST_F(BatchDownload, EveryPathInvalidStillGivesAnEmptyArchive) {
  auto res = download(
      {"9/x", 5, {"0/informe.pdf"}, "0/nada", "", nullptr, "abc", "1/../0", {{"path", "0"}}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"Celvara_Descarga.zip\"");
  const ReadZip zip = read_zip(res->body);
  EXPECT_TRUE(zip.ok) << zip.error;
  EXPECT_TRUE(zip.entries.empty());
}

// A file that cannot be opened ends its selected folder there; the next item goes on.
// One broken link must not cut a folder's archive short: what cannot be read is left
// out, the walk goes on, and the console names what was skipped.
TEST_F(BatchDownload, AnUnreadableFileIsLeftOutAndTheRestGoesIn) {
  const fs::path folder = share / "Carpeta";
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_text(folder / name, name);
    expected.push_back("Carpeta/" + name);
  }
  write_text(folder / "sub" / "cinco.txt", "5");
  expected.push_back("Carpeta/sub/cinco.txt");
  expected.push_back("informe.pdf");
  // A link to nothing is listed like a file and cannot be opened, even by root.
  fs::create_symlink(share / "no-existe.txt", folder / "roto.txt");

  auto res = download({"0/Carpeta", "0/Carpeta/roto.txt", "0/informe.pdf"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;
  std::vector<std::string> names = names_of(zip);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // Named once, from the walk; selected on its own it leads nowhere and is skipped.
  const std::string output = server.output();
  std::size_t named = 0;
  for (auto at = output.find("roto.txt"); at != std::string::npos;
       at = output.find("roto.txt", at + 1))
    ++named;
  EXPECT_EQ(named, 1u) << output;
}

TEST_F(BatchDownload, WalksWithoutFollowingFolderLinksAndKeepsNamesInside) {
  const fs::path folder = share / "Carpeta";
  write_text(folder / "a\\b.txt", "barra");
  fs::create_directory_symlink("..", folder / "bucle");              // a loop
  fs::create_directory_symlink(outside, folder / "fuera");           // a way out
  fs::create_symlink(share / "informe.pdf", folder / "enlace.pdf");  // read as a file
  ASSERT_EQ(::mkfifo((folder / "tuberia").c_str(), 0600), 0);        // never read
  write_text(share / "Otra" / "C:raro.txt", "unidad");

  auto res = download({"0/Carpeta", "0/Otra/C:raro.txt"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;
  std::vector<std::string> names = names_of(zip);
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> in_folder(names.begin(), names.begin() + 2);
  std::sort(in_folder.begin(), in_folder.end());
  EXPECT_EQ(in_folder, (std::vector<std::string>{"Carpeta/a_b.txt", "Carpeta/enlace.pdf"}));
  EXPECT_EQ(names[2], "C_raro.txt");
  for (const auto& e : zip.entries) {
    if (e.name == "Carpeta/enlace.pdf") {
      EXPECT_EQ(e.content, "%PDF informe");
    }
  }
}

TEST_F(BatchDownload, TheSharedFolderItselfIsTheTopLevelAndRepeatsStayRepeated) {
  auto res = download({"0", "0/informe.pdf", "0/informe.pdf"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;
  std::vector<std::string> names = names_of(zip);
  ASSERT_EQ(names.size(), 5u);
  std::vector<std::string> whole(names.begin(), names.begin() + 3);
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{"share/Fotos/a.jpg", "share/Fotos/sub/b.jpg",
                                             "share/informe.pdf"}));
  EXPECT_EQ(names[3], "informe.pdf");
  EXPECT_EQ(names[4], "informe.pdf");
  // The archive was built in a file with no name: nothing is left in the data folder.
  for (const auto& entry : fs::directory_iterator(server.dir()))
    EXPECT_EQ(entry.path().filename().string().find(".celvara-"), std::string::npos);
}

// Past 65,535 entries the count no longer fits the classic end record: the archive
// needs its ZIP64 end record, and readers must still find every entry.
TEST_F(BatchDownload, ManyEntriesGetTheZip64EndRecord) {
  constexpr std::uint64_t COUNT = 65600;
  const fs::path folder = share / "muchos";
  fs::create_directories(folder);
  for (std::uint64_t i = 0; i < COUNT; ++i) std::ofstream(folder / ("f" + std::to_string(i)));

  auto res = download({"0/muchos"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const std::string& zip = res->body;
  const std::size_t record = zip.rfind(std::string("PK\x06\x06", 4));
  ASSERT_NE(record, std::string::npos);
  const std::uint64_t total =
      le(zip, record + 32, 4) | (std::uint64_t{le(zip, record + 36, 4)} << 32);
  EXPECT_EQ(total, COUNT);
  const ReadZip read = read_zip(zip);
  EXPECT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.entries.size(), COUNT);
}

// Files of many blocks, deflated in parallel, come back whole; the old date survives
// in the extended timestamp; and Info-ZIP's unzip, a second reader, accepts the archive.
TEST_F(BatchDownload, LargeFilesComeBackWholeWithTheirDates) {
  std::mt19937 rng(11);
  std::string mixed(700000, '\0');
  for (char& c : mixed) c = static_cast<char>(rng());
  for (int i = 0; mixed.size() < 1700000; ++i)
    mixed += "línea " + std::to_string(i) + " de texto\n";
  write_text(share / "Grande" / "mezcla.bin", mixed);
  write_text(share / "Grande" / "viejo.txt", "de 1975");
  const fs::path old_file = share / "Grande" / "viejo.txt";
  const timespec times[2] = {{163141567, 0}, {163141567, 0}};  // 1975-03-04 05:06:07 UTC
  ASSERT_EQ(::utimensat(AT_FDCWD, old_file.c_str(), times, 0), 0);

  auto res = download({"0/Grande", "0/informe.pdf"});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const ReadZip zip = read_zip(res->body);
  ASSERT_TRUE(zip.ok) << zip.error;
  ASSERT_EQ(zip.entries.size(), 3u);
  for (const ZipEntry& e : zip.entries) {
    if (e.name == "Grande/mezcla.bin") {
      EXPECT_TRUE(e.content == mixed) << e.content.size() << " of " << mixed.size() << " bytes";
    } else if (e.name == "Grande/viejo.txt") {
      EXPECT_EQ(e.content, "de 1975");
      EXPECT_EQ(e.mtime, 163141567);
    } else {
      EXPECT_EQ(e.name, "informe.pdf");
    }
  }
  EXPECT_EQ(zip.entries.back().name, "informe.pdf");

  const fs::path saved = server.dir() / "descarga.zip";
  write_text(saved, res->body);
  const std::string command = "unzip -tq '" + saved.string() + "' 2>&1";
  FILE* unzip = ::popen(command.c_str(), "r");
  ASSERT_NE(unzip, nullptr);
  char line[4096];
  std::string said;
  while (std::fgets(line, sizeof line, unzip) != nullptr) said += line;
  EXPECT_EQ(::pclose(unzip), 0) << said;
}

// Past 4 GiB a file's sizes need 64 bits in the central record and in its data
// descriptor, which a reader that goes through the stream from the front (bsdtar from
// a pipe) must find to reach the entry after it. A sparse file costs no disk.
TEST_F(BatchDownload, AFilePast4GiBGetsZip64SizesReadersFollow) {
  constexpr std::uint64_t BIG = (4ull << 30) + (64u << 20);
  const fs::path big = share / "Grande" / "enorme.bin";
  write_text(big, "");
  fs::resize_file(big, BIG);
  write_text(share / "Grande" / "zz_despues.txt", "después del grande");

  auto client = server.client();
  client.set_read_timeout(300);
  auto res = client.Post(
      "/download_batch", {{"Cookie", cookie}},
      nlohmann::json{{"paths", {"0/Grande/enorme.bin", "0/Grande/zz_despues.txt"}}}.dump(),
      "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Length"));
  const std::string& zip = res->body;

  // The big entry's descriptor: signature, CRC, then 64-bit compressed and full sizes,
  // right before the next local header.
  const std::size_t next = zip.find(std::string("PK\x03\x04", 4), 4);
  ASSERT_NE(next, std::string::npos);
  ASSERT_GE(next, 24u);
  EXPECT_EQ(le(zip, next - 24, 4), 0x08074b50u);
  const std::uint64_t full = le(zip, next - 8, 4) | (std::uint64_t{le(zip, next - 4, 4)} << 32);
  EXPECT_EQ(full, BIG);

  // Read whole, every CRC checked, with libarchive's own 64-bit reading of the sizes.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  ASSERT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
  archive_entry* entry = nullptr;
  std::vector<std::pair<std::string, std::uint64_t>> read;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    std::uint64_t size = 0;
    std::string content;
    static char buffer[1 << 20];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
      size += static_cast<std::uint64_t>(n);
      if (content.size() < 64)
        content.append(buffer, static_cast<std::size_t>(std::min<la_ssize_t>(n, 64)));
    }
    ASSERT_EQ(n, 0) << archive_error_string(a);
    read.emplace_back(archive_entry_pathname_utf8(entry), size);
    if (read.size() == 2) {
      EXPECT_EQ(content, "después del grande");
    }
  }
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"enorme.bin", BIG}, {"zz_despues.txt", std::string("después del grande").size()}};
  EXPECT_EQ(read, expected);

  // From a pipe there is no central directory to look at first: only the descriptors.
  const fs::path saved = server.dir() / "grande.zip";
  write_text(saved, zip);
  const std::string command = "bsdtar -tvf - < '" + saved.string() + "' 2>&1";
  FILE* bsdtar = ::popen(command.c_str(), "r");
  ASSERT_NE(bsdtar, nullptr);
  char line[4096];
  std::string said;
  while (std::fgets(line, sizeof line, bsdtar) != nullptr) said += line;
  EXPECT_EQ(::pclose(bsdtar), 0) << said;
  EXPECT_NE(said.find(std::to_string(BIG) + " "), std::string::npos) << said;
  EXPECT_NE(said.find("zz_despues.txt"), std::string::npos) << said;
}
