// The batch download's JSON body, fed to the real handler over a small tree: bodies
// that are not an object with `paths`, or whose `paths` is empty or not a list, or
// that nest deeper than the reader takes, get their 400 JSON replies, as a whole parse
// would judge them; any list gives a ZIP archive, read to its end from the streamed
// answer, whose entries are well-formed names holding only files of the shared folder,
// never of its sibling Fotos2.
#include <archive.h>
#include <archive_entry.h>
#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "server/handlers/batch_body.hpp"
#include "server/handlers/batch_download.hpp"
#include "server/http/http_error.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz_support::check;

// Files on disk and a server context over them, in which user ana shares Fotos alone. Fotos2 has a
// name that begins with Fotos, so a handler comparing paths as bare text prefixes would let its
// file in. That file's content is not in inside, so check_archive would notice it.
struct Tree {
  std::unique_ptr<server::ServerContext> ctx;
  // Each file needs content of its own: two alike would share one key, and the name check would
  // then expect the wrong name.
  std::map<std::string, std::string> inside;  // content -> file name, for every shared file

  Tree() {
    const fs::path root = fs::canonical(fuzz_support::scratch_dir()) / "lote";
    const fs::path fotos = root / "Fotos";
    // No file is ever put in vacia, so the share also contains an empty folder.
    fs::create_directories(fotos / "sub" / "vacia");
    fs::create_directories(root / "Fotos2");
    const std::pair<fs::path, std::string> files[] = {
        {fotos / "a.jpg", "contenido de a.jpg"},
        {fotos / "sub" / "b.jpg", "contenido de b.jpg"},
        {fotos / "informe.pdf", "contenido de informe.pdf"},
    };
    for (const auto& [path, content] : files) {
      std::ofstream(path, std::ios::binary) << content;
      inside[content] = path.filename().string();
    }
    std::ofstream(root / "Fotos2" / "ajeno.txt") << "contenido ajeno";

    const fs::path data = root / "datos";
    fs::create_directories(data);
    const nlohmann::ordered_json config = {
        {"users", {{{"username", "ana"}, {"folders", {{{"path", fotos.string()}}}}}}}};
    // The temporary stream closes at the end of this statement, so the settings are written out
    // before the context is made.
    std::ofstream(data / "config.json") << config.dump();
    server::ServerPaths paths{data, data / "config.json", data / "security_log.json",
                              data / "secret.key"};
    ctx = std::make_unique<server::ServerContext>(paths, "clave-de-prueba-24-bytes");
  }
};

Tree& tree() {
  // Built on the first call and kept for every later input, so the files are written once and
  // check_archive sees the same tree as the handler.
  static Tree made;
  return made;
}

// What the page would make of the body: the reply the handler must give.
enum class Expect { invalid, nothing_selected, archive };

// Null, false, zero, empty text, and an empty list or object count as empty. The text "0" and a
// list holding null do not.
bool is_empty_value(const nlohmann::json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
         (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

// A scalar has depth 0, and a list or object is one deeper than its deepest member, so both
// {"paths": []} and {"paths": ["a"]} have depth 2.
std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured())
    for (const auto& inner : value) deepest = std::max(deepest, depth_of(inner));
  return value.is_structured() ? deepest + 1 : 0;
}

// The order of the tests decides the reply. Depth is measured over the whole body first, so
// nesting too deep in any member is invalid even when paths is empty. Emptiness comes before the
// list test, so a paths of 0 or {} means nothing selected, while 5 or {"a": 1} is invalid.
Expect expected_reply(const std::string& body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("paths"))
    return Expect::invalid;
  if (depth_of(value) > server::batch_download::MAX_DEPTH) return Expect::invalid;
  if (is_empty_value(value["paths"])) return Expect::nothing_selected;
  if (!value["paths"].is_array()) return Expect::invalid;
  return Expect::archive;
}

bool is_well_formed_entry_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.back() == '/' ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive
  std::size_t start = 0;
  // Takes one step between slashes per round; the last round puts start past the size and ends the
  // loop. In a/../b the second step fails, and in a//b the empty one does.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string step = name.substr(start, end - start);
    if (step.empty() || step == "." || step == "..") return false;
    start = end + 1;
  }
  return true;
}

void check_archive(const http::Response& response, const std::string& body) {
  check(response.status == 200 && response.producer != nullptr, "a list of paths gives an archive",
        body);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    // Each call passes the number of bytes received so far as the offset. A positive result is the
    // size of the next piece, 0 is the end and a negative one is a failure.
    const long long n = response.producer(bytes.size(), chunk, sizeof chunk);
    check(n >= 0, "the archive is made to its end", body);
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_format_zip(reader.get());
  // The reader works on bytes in place. Since bytes is declared before the reader, it is destroyed
  // after it and stays valid throughout.
  check(archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) == ARCHIVE_OK,
        "the archive is a ZIP", body);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
    const char* name_text = archive_entry_pathname_utf8(entry);
    // libarchive gives null when it has no UTF-8 form of the name; the empty text used instead
    // fails the next check.
    const std::string name = name_text ? name_text : "";
    check(is_well_formed_entry_name(name), "entry names are relative paths without .. steps", name);
    std::string content;
    char buffer[4096];
    la_ssize_t n = 0;
    while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<std::size_t>(n));
    // archive_read_data returns 0 at the end of an entry and a negative value on an error, so
    // damaged data fails here rather than passing as short content.
    check(n == 0, "every entry reads whole", name);
    // Looked up by content, because the name is what is being tested and cannot prove where the
    // data came from.
    const auto found = tree().inside.find(content);
    check(found != tree().inside.end(), "entries hold only files of the shared folder",
          name + ": " + content);
    // The slash makes the file name a whole last step: b.jpg and sub/b.jpg both pass for b.jpg,
    // but xb.jpg does not.
    check(name == found->second || name.ends_with("/" + found->second),
          "an entry is named by its file", name);
  }
  // The loop also stops on a warning or an error, and only ARCHIVE_EOF means that every header was
  // read. An archive without entries passes.
  check(status == ARCHIVE_EOF, "the archive ends cleanly", body);
}

}  // namespace

// Runs one input: works out the expected reply from the body alone, calls the handler as a
// signed-in ana, then compares. The request and session are new each time; only the tree is shared
// between inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tree& t = tree();
  http::Request req;
  req.method = "POST";
  req.path = "/download_batch";
  // Copied by length, so zero bytes inside the input reach the handler too.
  req.body.assign(reinterpret_cast<const char*>(data), size);
  server::Session session({{"logged_in", true}, {"username", "ana"}, {"session_id", "s"}});

  const Expect expect = expected_reply(req.body);
  http::Response response;
  try {
    response = server::batch_download::download_batch(req, session, *t.ctx);
  } catch (const http::HttpError&) {
    fuzz_support::fail("the handler answers instead of failing", req.body);
  }
  if (expect == Expect::archive) {
    check_archive(response, req.body);
    return 0;
  }
  check(response.status == 400, "a bad body is 400", req.body);
  // A reply that is not JSON becomes a discarded value instead of an exception; it equals no
  // object, so the message check below fails.
  const nlohmann::json reply = nlohmann::json::parse(response.body, nullptr, false);
  const char* message =
      expect == Expect::invalid ? "Petición inválida" : "No hay archivos seleccionados";
  // Compares the whole object, so an extra member in the reply fails as well as a wrong message.
  check(reply == nlohmann::json{{"error", message}}, "a bad body gets its message", req.body);
  return 0;
}
