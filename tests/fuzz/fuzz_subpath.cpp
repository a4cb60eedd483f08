// Subpath resolution and containment, against a real tree: the shared folder Fotos,
// a sibling Fotos2 whose name begins like it, a folder outside, and links inside
// Fotos that lead out, up, sideways and to itself. Whatever the subpath, a target
// that resolution gives lies inside its shared folder by text, holds no "." or ".."
// step, and on disk (links resolved with weakly_canonical) stays inside the folder or
// inside the place of a link the owner put there; no ".." ever climbs out after a link.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "server/core/context.hpp"
#include "server/files/shared_folders.hpp"
#include "server/http/http_error.hpp"

namespace {

namespace fs = std::filesystem;
using fuzz_support::check;

// Component-wise: "Fotos2" is not inside "Fotos".
bool inside(const fs::path& base, const fs::path& path) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the trailing "" of a path ending in a separator
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

struct Tree {
  fs::path root;
  fs::path fotos;
  std::unique_ptr<server::ServerContext> ctx;
  server::Session session;

  Tree() {
    root = fs::canonical(fuzz_support::scratch_dir()) / "arbol";
    fotos = root / "Fotos";
    fs::create_directories(fotos / "sub" / "hondo");
    fs::create_directories(root / "Fotos2");
    fs::create_directories(root / "fuera");
    std::ofstream(fotos / "a.jpg") << "a";
    std::ofstream(fotos / "sub" / "b.jpg") << "b";
    std::ofstream(root / "Fotos2" / "ajeno.txt") << "ajeno";
    std::ofstream(root / "fuera" / "secreto.txt") << "secreto";
    fs::create_directory_symlink("../fuera", fotos / "enlace_fuera");
    fs::create_symlink("../fuera/secreto.txt", fotos / "enlace_archivo");
    fs::create_directory_symlink("../Fotos2", fotos / "enlace_hermano");
    fs::create_directory_symlink("..", fotos / "enlace_arriba");
    fs::create_directory_symlink(".", fotos / "enlace_mismo");
    fs::create_directory_symlink("../../fuera", fotos / "sub" / "enlace_fuera");

    const fs::path data = root / "datos";
    fs::create_directories(data);
    const nlohmann::ordered_json config = {
        {"users",
         {{{"username", "ana"},
           {"folders",
            {{{"path", fotos.string()}, {"allow_uploads", true}},
             {{"path", fotos.string() + "/"}, {"allow_uploads", false}},
             {{"path", (fotos / "sub" / "..").string()}},
             {{"path", (fotos / "sub").string()}, {"allow_uploads", "true"}},
             {{"path", ""}},
             {{"path", 7}},
             "no es una carpeta"}}}}}};
    std::ofstream(data / "config.json") << config.dump();
    server::ServerPaths paths{data, data / "config.json", data / "security_log.json",
                              data / "secret.key"};
    ctx = std::make_unique<server::ServerContext>(paths, "clave-de-prueba-24-bytes");
    session = server::Session({{"logged_in", true}, {"username", "ana"}});
  }
};

const Tree& tree() {
  static const Tree made;
  return made;
}

// Follows the target's steps on disk from the base: each link moves the allowed place
// to wherever the link leads, as the owner meant; plain steps stay where they are.
fs::path allowed_place(const fs::path& base, const fs::path& target) {
  fs::path allowed = fs::weakly_canonical(base);
  fs::path here = allowed;
  for (const fs::path& step : target.lexically_relative(base)) {
    if (step.empty() || step == ".") continue;
    here /= step;
    std::error_code ec;
    if (fs::is_symlink(here, ec)) {
      here = fs::weakly_canonical(here);
      allowed = here;
    }
  }
  return allowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Tree& t = tree();
  const std::string subpath(fuzz_support::as_text(data, size));
  server::TargetInfo info;
  try {
    info = server::get_target_info(subpath, t.session, *t.ctx);
  } catch (const http::HttpError& e) {
    check(e.status() == 400 || e.status() == 403 || e.status() == 404 || e.status() == 500,
          "a refusal is 400, 403, 404 or 500", subpath);
    return 0;
  }
  check(subpath.find('\0') == std::string::npos, "a NUL never resolves", subpath);
  check(inside(t.fotos, info.base), "the base is a configured shared folder", info.base.string());
  check(inside(info.base, info.target), "the target lies inside its base by text",
        subpath + " -> " + info.target.string());
  for (const fs::path& step : info.target)
    check(step != ".." && step != ".", "the target holds no . or .. step", info.target.string());
  check(info.target == info.target.lexically_normal(), "the target is normalised",
        info.target.string());

  const fs::path allowed = allowed_place(info.base, info.target);
  const fs::path on_disk = fs::weakly_canonical(info.target);
  check(inside(allowed, on_disk), "on disk the target stays where its links lead",
        subpath + " -> " + on_disk.string() + " outside " + allowed.string());
  if (!inside(fs::weakly_canonical(t.fotos), on_disk)) {
    // Only a link the owner placed leads out of the folder.
    bool through_link = false;
    fs::path here = info.base;
    for (const fs::path& step : info.target.lexically_relative(info.base)) {
      here /= step;
      std::error_code ec;
      through_link = through_link || fs::is_symlink(here, ec);
    }
    check(through_link, "only a link leads out of the shared folder", subpath);
  }

  try {
    const fs::path modify = server::check_modify_permissions(subpath, t.session, *t.ctx);
    check(info.allow_uploads && modify == info.target, "changes need allow_uploads", subpath);
  } catch (const http::HttpError& e) {
    check(!info.allow_uploads && e.status() == 403, "without allow_uploads changes are 403",
          subpath);
  }
  return 0;
}
