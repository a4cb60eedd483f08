// Browsing through the real server: the root listing, folder listings, confinement to
// the shared folders, and files shown or downloaded.
#include <sys/stat.h>

#include "browse_fixture.hpp"
#include "explorer_items.hpp"
#include "server/http/url.hpp"

using testing_support::BrowseServer;
using testing_support::page_items;
using testing_support::PageItem;
using testing_support::SECRET;
using testing_support::write_text;

// Folder 1 is configured but was never created on disk, so it gets no row, yet Docs keeps subpath
// "2". An index is the folder's position in the user's configured list, not on the page; numbering
// only the visible rows would give Docs "1" and its links would lead to the missing folder.
TEST_F(BrowseServer, RootListsTheFoldersThatExistUnderTheirIndex) {
  auto res = get("/");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // At the root an item's subpath is the folder's index, not its name.
  EXPECT_EQ(page_items(res->body),
            (std::vector<PageItem>{{"Fotos", true, "--", "0"}, {"Docs", true, "--", "2"}}));
  // The root has no parent and is no folder of its own, so the up row, the new-folder button and
  // selection stay away, although Fotos allows changes.
  EXPECT_EQ(res->body.find("Subir un nivel"), std::string::npos);
  EXPECT_EQ(res->body.find("Nueva Carpeta"), std::string::npos);
  EXPECT_EQ(res->body.find("Seleccionar"), std::string::npos);
}

TEST_F(BrowseServer, HostileSubpathsAreRefused) {
  // ok.txt has to exist before the table runs. "/+0/ok.txt", "/0x0/ok.txt" or "/4294967296/ok.txt"
  // would find it if the index were read leniently or wrapped to 0, so their 404 shows that the
  // index itself was refused, not that a file was missing.
  write_text(fotos / "ok.txt", "dentro");
  struct Case {
    std::string raw_path;
    int status;
  };
  // The secrets lie one level above Fotos and in its sibling Fotos2. From folder 0,
  // "../Fotos2/secreto.txt" resolves to datos/Fotos2/secreto.txt, which a plain text comparison
  // with the prefix datos/Fotos would let through; the check has to respect whole path segments.
  const Case cases[] = {
      {"/0/..", 404},
      {"/0/../secreto.txt", 404},
      {"/0/../Fotos2/secreto.txt", 404},  // a sibling that begins with the folder's name
      {"/0/%2e%2e/Fotos2/secreto.txt", 404},
      {"/0/%2E%2E%2Fsecreto.txt", 404},
      {"/0/..%5Csecreto.txt", 404},  // backslashes separate too
      {"/0/%5C..%5C..%5Csecreto.txt", 404},
      {"/0/a/../../secreto.txt", 404},
      {"/0//etc/passwd", 404},  // doubled slash: an absolute rest
      {"/0/%2Fetc%2Fpasswd", 404},
      {"/0/" + (root / "secreto.txt").string(), 404},
      {"/0/C:/Windows/win.ini", 404},
      {"/0/c:secreto.txt", 404},
      {"/0/ok.txt%00.jpg", 400},  // NUL: refused before any route
      {"/0/%ff%fe", 400},         // not UTF-8
      {"/0/%zz", 400},
      {"/abc/x", 404},
      {"/7/x", 404},
      {"/1", 404},  // a shared folder that no longer exists
      {"/-1/ok.txt", 404},
      {"/+0/ok.txt", 404},  // the index is digits and nothing else
      {"/%200/ok.txt", 404},
      {"/0x0/ok.txt", 404},
      {"/0000000000/ok.txt", 404},  // ten digits name no folder, even all zeros
      {"/4294967296/ok.txt", 404},  // 2^32 and 2^64 never wrap round to folder 0
      {"/18446744073709551616/ok.txt", 404},
      {"/0/" + std::string(5000, 'a'), 404},
      {"/0/" + std::string(300, 'a') + "/" + std::string(300, 'b'), 404},
  };
  for (const Case& c : cases) {
    auto res = get(c.raw_path);
    ASSERT_TRUE(res) << c.raw_path.substr(0, 80);
    EXPECT_EQ(res->status, c.status) << c.raw_path.substr(0, 80);
    // The body is searched whatever the status, so an error answer that carried the file's text
    // would fail too.
    EXPECT_EQ(res->body.find(SECRET), std::string::npos) << c.raw_path.substr(0, 80);
  }
  // The same server still serves what is inside.
  auto inside = get("/0/ok.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->body, "dentro");
  // After the index and its slash the rest is "/ok.txt", an absolute path, hence 404 although
  // Fotos has an ok.txt. In the next request the rest is "x/..//ok.txt": it begins with a name,
  // "x/.." cancels out and the doubled slash merges, leaving ok.txt. No x was ever created, so the
  // result does not depend on it being on disk.
  auto doubled = get("/0//ok.txt");
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->status, 404);
  auto merged = get("/0/x/..//ok.txt");
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->body, "dentro");
}

TEST_F(BrowseServer, ListsFoldersFirstByLowerCaseNameWithoutHiddenEntries) {
  // A leading dot does not hide an entry: .config stays in the expected list, while desktop.ini is
  // left out in both spellings.
  for (const char* name : {"b.txt", "A.txt", "Desktop.ini", "DESKTOP.INI", ".config"})
    write_text(fotos / name, "x");
  std::filesystem::create_directory(fotos / "Zeta");
  std::filesystem::create_directory(fotos / "alfa");
  auto res = get("/0");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_NE(res->body.find(".. (Subir un nivel)"), std::string::npos);
  // Byte order would put "Zeta" before "alfa", since capitals sort below small letters; comparing
  // lower-case names puts "alfa" first. Folders come before files even where a file such as
  // ".config" would sort earlier.
  EXPECT_EQ(page_items(res->body), (std::vector<PageItem>{{"alfa", true, "--", "0/alfa"},
                                                          {"Zeta", true, "--", "0/Zeta"},
                                                          {".config", false, "1 Byte", "0/.config"},
                                                          {"A.txt", false, "1 Byte", "0/A.txt"},
                                                          {"b.txt", false, "1 Byte", "0/b.txt"}}));
  EXPECT_NE(res->body.find("Nueva Carpeta"), std::string::npos);
}

// The rows are made by the page's script: without it the page says why it shows none.
TEST_F(BrowseServer, WithoutScriptAFolderPageSaysWhyItShowsNoRows) {
  const std::string hint = "Sin JavaScript no se puede mostrar el contenido de esta carpeta";
  write_text(fotos / "a.jpg", "a");
  auto page = get("/0");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  // The hint is looked for only between the noscript tags, so the same words elsewhere on the page
  // would not pass. Searching for the closing tag from open onwards keeps close - open from going
  // negative.
  const std::size_t open = page->body.find("<noscript>");
  ASSERT_NE(open, std::string::npos);
  const std::size_t close = page->body.find("</noscript>", open);
  ASSERT_NE(close, std::string::npos);
  EXPECT_NE(page->body.substr(open, close - open).find(hint), std::string::npos);
  // An empty folder says so in its own words, script or not.
  std::filesystem::create_directories(fotos / "vacia");
  page = get("/0/vacia");
  ASSERT_TRUE(page);
  // This search covers the whole body, not just a noscript block: a folder with nothing in it must
  // not blame the missing script.
  EXPECT_EQ(page->body.find(hint), std::string::npos);
  EXPECT_NE(page->body.find("Esta carpeta está vacía"), std::string::npos);
}

TEST_F(BrowseServer, UpRowLeadsToTheParent) {
  std::filesystem::create_directories(fotos / "a" / "b");
  std::filesystem::create_directories(docs / "vacia");
  struct Case {
    std::string raw_path;
    std::string parent_link;
  };
  // The parent drops the last segment, "/0/a/b" giving "/0/a", but a bare index has no segment
  // left to drop and leads to "/".
  for (const Case& c :
       {Case{"/0", "/"}, Case{"/0/a", "/0"}, Case{"/0/a/b", "/0/a"}, Case{"/2/vacia", "/2"}}) {
    auto res = get(c.raw_path);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.raw_path;
    // Matches come in page order, and the up row is expected to be the first, so handlers[0] is
    // the one compared.
    auto handlers = all_of(res->body, "class=\"file-item\" onclick=\"([^\"]*)\"");
    ASSERT_FALSE(handlers.empty()) << c.raw_path;
    // The link is wrapped twice, as a script string inside an HTML attribute, so the attribute
    // escaping is undone before the string is read. Comparing the whole vector also requires it to
    // be the handler's only string argument.
    EXPECT_EQ(testing_support::string_arguments(testing_support::html_unescape(handlers[0])),
              std::vector<std::string>{c.parent_link})
        << c.raw_path;
  }
  auto empty = get("/2/vacia");
  EXPECT_NE(empty->body.find("Esta carpeta está vacía"), std::string::npos);
  EXPECT_EQ(empty->body.find("Nueva Carpeta"), std::string::npos);  // Docs is read only
  // Unlike the new-folder button, selection does not depend on permission to change the folder.
  EXPECT_NE(empty->body.find("Seleccionar"), std::string::npos);
}

TEST_F(BrowseServer, NamesWithSpecialCharactersTravelExactly) {
  // These names hold characters with a meaning in URLs (#, ?, %), in HTML (<, &, quotes) and in a
  // quoted header value ("), plus a letter outside ASCII, so each layer has to apply its own
  // escaping.
  const std::string folder = "Año & #1 'x'";
  const std::string file = "a #?%'\"<ñ> &b.txt";
  write_text(fotos / folder / file, "contenido exacto");
  auto listing = get("/0");
  ASSERT_TRUE(listing);
  // The page gets the names and subpaths exactly; its script makes the links from them.
  EXPECT_EQ(page_items(listing->body),
            (std::vector<PageItem>{{folder, true, "--", "0/" + folder}}));
  const std::string folder_link = "/" + http::percent_encode_path("0/" + folder);

  auto inner = get(folder_link);
  ASSERT_TRUE(inner);
  ASSERT_EQ(inner->status, 200) << folder_link;
  // "contenido exacto" is 9 + 1 + 6 = 16 bytes, which also covers the plural; a one-byte file
  // reads "1 Byte".
  EXPECT_EQ(page_items(inner->body),
            (std::vector<PageItem>{{file, false, "16 Bytes", "0/" + folder + "/" + file}}));

  // The query is added after encoding: its "?" must stay a real separator, while the one in the
  // file name becomes %3F.
  const std::string download =
      "/" + http::percent_encode_path("0/" + folder + "/" + file) + "?download=1";
  auto res = get(download);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << download;
  EXPECT_EQ(res->body, "contenido exacto");
  // The client library decodes header values, so the header is read off the wire.
  const std::string raw = testing_support::raw_exchange(
      server.port(), "GET " + download + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                         "\r\nConnection: close\r\n\r\n");
  // The plain filename is an approximation for clients that read only that form: the double quote,
  // which would end the value, becomes "_" and ñ becomes "n". filename* carries the exact name,
  // with ñ as its two UTF-8 bytes, %C3%B1.
  EXPECT_NE(raw.find("\r\nContent-Disposition: attachment; filename=\"a #?%'_<n> &b.txt\"; "
                     "filename*=UTF-8''a%20#%3F%25%27%22%3C%C3%B1%3E%20&b.txt\r\n"),
            std::string::npos)
      << raw.substr(0, 600);

  // The breadcrumb shows the segments as they stand and links them encoded.
  auto crumbs = all_of(inner->body, "<span>/</span>\\s*<a href=\"([^\"]*)\">");
  // The pattern takes only links that follow a "/" separator: one for the shared folder and one
  // for the folder inside it.
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0], "/0");
  EXPECT_EQ(crumbs[1], folder_link);
}

TEST_F(BrowseServer, FilesAreShownInlineOrDownloadedAndLogged) {
  write_text(docs / "informe.pdf", "%PDF-1.4 datos");
  write_text(docs / "pagina.html", "<script>alert(1)</script>");
  write_text(docs / "dibujo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  write_text(docs / "foto.JPG", "jpeg");
  sign_in();
  struct Case {
    std::string raw_path;
    std::string type;
    std::string disposition;
    bool sandboxed;
  };
  // Of the two query values tried, only "1" turns the answer into an attachment; "true" stays
  // inline. HTML and SVG can carry scripts and are shown inline, so they get the sandbox policy.
  // The capitals in foto.JPG must not change its type.
  const Case cases[] = {
      {"/2/informe.pdf", "application/pdf", "inline", false},
      {"/2/informe.pdf?download=1", "application/pdf", "attachment", false},
      {"/2/informe.pdf?download=true", "application/pdf", "inline", false},
      {"/2/pagina.html", "text/html; charset=utf-8", "inline", true},
      {"/2/dibujo.svg", "image/svg+xml", "inline", true},
      {"/2/foto.JPG", "image/jpeg", "inline", false},
  };
  for (const Case& c : cases) {
    auto res = get(c.raw_path);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << c.raw_path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.raw_path;
    EXPECT_TRUE(res->get_header_value("Content-Disposition").starts_with(c.disposition + ";"))
        << c.raw_path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    // Comparing two booleans checks both directions: a sandboxed type must have the policy, and
    // the others must not.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy") == "sandbox", c.sandboxed)
        << c.raw_path;
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
  }
  auto entries = activity();
  ASSERT_GE(entries.size(), 3u);
  // The three requests for informe.pdf are logged as view, download, view: "?download=true" counts
  // as a view, in line with its inline disposition.
  EXPECT_EQ(entries[0],
            (std::pair<std::string, std::string>{"Visualización", "Archivo: informe.pdf"}));
  EXPECT_EQ(entries[1], (std::pair<std::string, std::string>{"Descarga", "Archivo: informe.pdf"}));
  EXPECT_EQ(entries[2],
            (std::pair<std::string, std::string>{"Visualización", "Archivo: informe.pdf"}));
}

TEST_F(BrowseServer, NothingThereOrNeitherFileNorFolderIs404) {
  // A FIFO exists but is neither a regular file nor a folder. Opening one to read normally blocks
  // until a writer appears, and none does here, so the server has to tell its kind before trying
  // to send it.
  ASSERT_EQ(::mkfifo((docs / "tubo").c_str(), 0600), 0);
  for (const char* path : {"/2/no_existe.txt", "/2/no/existe", "/2/tubo"}) {
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(BrowseServer, AUserWithoutFoldersSeesAnEmptyRootAndNoSubpath) {
  nlohmann::ordered_json with_empty = config();
  with_empty["users"].push_back({{"username", "sin_carpetas"}, {"password", "clave2"}});
  // The file is rewritten under the running server: the new user can sign in without a restart.
  server.write_config(with_empty);
  cookie = server.signed_in_cookie("sin_carpetas");
  auto root_page = get("/");
  ASSERT_TRUE(root_page);
  EXPECT_EQ(root_page->status, 200);
  EXPECT_NE(root_page->body.find("Esta carpeta está vacía"), std::string::npos);
  EXPECT_EQ(root_page->body.find("Subir un nivel"), std::string::npos);
  EXPECT_EQ(root_page->body.find("id=\"item-data\""), std::string::npos);
  // Index 0 exists for ana, but indexes count within the signed-in user's own folders, so for this
  // user it names nothing.
  auto sub = get("/0");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->status, 404);
}
