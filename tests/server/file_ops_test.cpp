// Upload, delete, rename and new folder against the real server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "file_ops_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::connect_loopback;
using testing_support::eventually;
using testing_support::FileOpsServer;
using testing_support::names_in;
using testing_support::Part;
using testing_support::read_text;
using testing_support::send_all;
using testing_support::write_text;

namespace {

const char* SUCCESS = R"({"success":true})";

std::string error_json(const std::string& text) {
  return nlohmann::json{{"error", text}}.dump();
}

}  // namespace

// Every reply of the four routes, each from a fresh state of its own files.
TEST_F(FileOpsServer, RepliesAsTheTableSays) {
  write_text(share / "doc.txt", "doc");
  write_text(share / "otro.txt", "otro");
  write_text(share / "borrar.txt", "x");
  write_text(share / "Existe" / "f.txt", "f");

  enum class Kind { form, parts };
  struct Case {
    const char* label;
    std::string path;
    Kind kind;
    std::string form;
    std::vector<Part> parts;
    int status;
    std::string body;  // exact JSON; empty for a generic error page
  };
  const std::vector<Part> one_file = {{"file", "a.txt", "a"}};
  // The rows run in order against one server and one tree, so each sees what earlier rows did.
  // Those that need doc.txt under its own name come before "rename done", which moves it to
  // renombrado.txt. %2e%2e decodes to "..", so /rename/0/%2e%2e/outside names the unshared folder
  // next to share and must give 403.
  const Case cases[] = {
      {"upload to the root", "/upload/", Kind::parts, "", one_file, 403, ""},
      {"upload without permission", "/upload/1", Kind::parts, "", one_file, 403, ""},
      {"upload to a missing folder index", "/upload/7", Kind::parts, "", one_file, 404, ""},
      {"upload to a non-number", "/upload/abc", Kind::parts, "", one_file, 404, ""},
      {"upload outside the shared folder", "/upload/0/%2e%2e", Kind::parts, "", one_file, 403, ""},
      {"upload with an empty first segment", "/upload//", Kind::parts, "", one_file, 400, ""},
      {"upload without a file part",
       "/upload/0",
       Kind::parts,
       "",
       {{"otro", "a.txt", "a"}},
       400,
       error_json("No file part")},
      {"upload of a field named file",
       "/upload/0",
       Kind::parts,
       "",
       {{"file", std::nullopt, "a"}},
       400,
       error_json("No file part")},
      {"upload of empty names only",
       "/upload/0",
       Kind::parts,
       "",
       {{"file", "", ""}, {"file", "", "zz"}},
       400,
       error_json("No selected file")},
      {"upload stored", "/upload/0", Kind::parts, "", one_file, 200, SUCCESS},
      {"upload into a file", "/upload/0/doc.txt", Kind::parts, "", one_file, 500, ""},
      {"upload of a name that filters to nothing",
       "/upload/0",
       Kind::parts,
       "",
       {{"file", "..", "x"}},
       500,
       ""},
      {"upload over a folder", "/upload/0", Kind::parts, "", {{"file", "Existe", "x"}}, 500, ""},
      {"delete without permission", "/delete/1/x.txt", Kind::form, "", {}, 403, ""},
      {"delete of nothing", "/delete/0/nada.txt", Kind::form, "", {}, 200, SUCCESS},
      {"delete done", "/delete/0/borrar.txt", Kind::form, "", {}, 200, SUCCESS},
      {"rename without permission", "/rename/1/x.txt", Kind::form, "", {}, 403, ""},
      {"rename without new_name",
       "/rename/0/doc.txt",
       Kind::form,
       "",
       {},
       400,
       error_json("New name is required")},
      {"rename with an empty new_name",
       "/rename/0/doc.txt",
       Kind::form,
       "new_name=",
       {},
       400,
       error_json("New name is required")},
      {"rename of the shared folder", "/rename/0", Kind::form, "new_name=otra", {}, 403, ""},
      {"rename outside", "/rename/0/%2e%2e/outside", Kind::form, "new_name=x", {}, 403, ""},
      {"rename done", "/rename/0/doc.txt", Kind::form, "new_name=renombrado.txt", {}, 200, SUCCESS},
      {"mkdir without permission", "/mkdir/1", Kind::form, "folder_name=n", {}, 403, ""},
      {"mkdir without permission nor name", "/mkdir/1", Kind::form, "", {}, 403, ""},
      {"mkdir without folder_name",
       "/mkdir/0",
       Kind::form,
       "",
       {},
       400,
       error_json("Folder name is required")},
      {"mkdir of an existing folder",
       "/mkdir/0",
       Kind::form,
       "folder_name=Existe",
       {},
       400,
       error_json("La carpeta ya existe")},
      {"mkdir of an existing file's name",
       "/mkdir/0",
       Kind::form,
       "folder_name=otro.txt",
       {},
       400,
       error_json("La carpeta ya existe")},
      {"mkdir of a name that filters to nothing",
       "/mkdir/0",
       Kind::form,
       "folder_name=..",
       {},
       400,
       error_json("La carpeta ya existe")},
      {"mkdir done", "/mkdir/0", Kind::form, "folder_name=Nueva", {}, 200, SUCCESS},
  };
  for (const Case& c : cases) {
    auto res = c.kind == Kind::form ? post_form(c.path, c.form) : post_parts(c.path, c.parts);
    // A request that got no reply gives an empty Result, which must not be dereferenced, so the
    // test stops here.
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
    if (!c.body.empty()) {
      EXPECT_EQ(res->body, c.body) << c.label;
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.label;
    } else if (c.status != 200) {
      EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos)
          << c.label;
    }
  }
  // The replies alone do not show what happened on disk. doc.txt arrives whole under its new name,
  // Existe is still a folder holding f.txt after an upload and a mkdir used its name, and locked
  // and outside list just what SetUp put there.
  EXPECT_EQ(read_text(share / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(share / "borrar.txt"));
  EXPECT_EQ(read_text(share / "renombrado.txt"), "doc");
  EXPECT_TRUE(fs::is_directory(share / "Nueva"));
  EXPECT_TRUE(fs::is_directory(share / "Existe"));
  EXPECT_EQ(read_text(share / "otro.txt"), "otro");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"});
  EXPECT_EQ(names_in(share / "Existe"), std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(upload_leftovers().empty());
}

// The log is compared as a whole at the end, so the requests run in the order of the expected
// entries. The post_form calls are checked only for a reply; their effect is read from the disk
// and the log.
TEST_F(FileOpsServer, EachChangeWritesItsActivityEntry) {
  sign_in();
  write_text(share / "Docs" / "viejo.txt", "v");
  write_text(share / "arbol" / "a" / "b" / "c.txt", "c");

  // The second part has an empty file name: it is passed over while the parts around it are
  // stored, and the log entry names just those two.
  auto res = post_parts("/upload/0/Docs", {{"file", "Fotos de mamá (2024).jpg", "jpg"},
                                           {"file", "", "nada"},
                                           {"file", "nota?.txt", "n"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, SUCCESS);
  EXPECT_EQ(read_text(share / "Docs" / "Fotos de mamá (2024).jpg"), "jpg");
  EXPECT_EQ(read_text(share / "Docs" / "nota_.txt"), "n");

  // %3A decodes to a colon, which the name filter turns into an underscore, so the delete below
  // has to ask for nuevo_1.txt.
  ASSERT_TRUE(post_form("/rename/0/Docs/viejo.txt", "new_name=nuevo%3A1.txt"));
  // Nueva does not exist yet; this call makes it along with Dentro, which is why the later mkdir
  // of Nueva finds the name taken.
  ASSERT_TRUE(post_form("/mkdir/0/Nueva", "folder_name=Dentro"));
  ASSERT_TRUE(post_form("/delete/0/Docs/nuevo_1.txt", ""));
  ASSERT_TRUE(post_form("/delete/0/arbol", ""));
  ASSERT_TRUE(post_form("/delete/0/no-existe", ""));        // no entry for nothing done
  ASSERT_TRUE(post_form("/mkdir/0", "folder_name=Nueva"));  // refused: no entry

  EXPECT_TRUE(fs::is_directory(share / "Nueva" / "Dentro"));
  EXPECT_FALSE(fs::exists(share / "arbol"));
  using Entry = std::pair<std::string, std::string>;
  // Entries carry the stored names, not the sent ones, and two files in one upload share an entry.
  // A delete reads Archivo or Carpeta by what was removed.
  const std::vector<Entry> expected = {
      {"Subida", "Archivos subidos: Fotos de mamá (2024).jpg, nota_.txt a 0/Docs"},
      {"Renombrado", "Renombrado de viejo.txt a nuevo_1.txt"},
      {"Nueva Carpeta", "Carpeta creada: Dentro en 0/Nueva"},
      {"Borrado", "Archivo borrado: nuevo_1.txt"},
      {"Borrado", "Carpeta borrada: arbol"},
  };
  EXPECT_EQ(activity(), expected);
}

// The old text is longer than the new one, so writing over it without truncating would leave its
// tail after "nueva". The listing shows that no second copy or temporary file stays beside it.
TEST_F(FileOpsServer, UploadReplacesAnExistingFileOfTheSameName) {
  write_text(share / "informe.txt", "versión vieja, más larga que la nueva");
  auto res = post_parts("/upload/0", {{"file", "informe.txt", "nueva"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(read_text(share / "informe.txt"), "nueva");
  EXPECT_EQ(names_in(share), std::vector<std::string>{"informe.txt"});
}

// Names a browser may send; each is stored under its safe name or refused, and only
// ever inside the folder.
TEST_F(FileOpsServer, UploadedNamesPassTheFilter) {
  struct Case {
    std::string sent;
    int status;
    std::string stored;  // empty: nothing stored
  };
  // The doubled backslashes travel as two characters and are read by the server as one, so the
  // name is C:\Users\ana\foto.jpg; the colon and each backslash then give one underscore.
  // Separators are replaced, control characters such as the tab are dropped, and the device names
  // CON and nul get a leading underscore. The 4004-character name is cut to 255 with its extension
  // kept: 251 + 4. A name of which nothing is left is refused with 500.
  const Case cases[] = {
      {"../../fuera.txt", 200, ".._.._fuera.txt"},
      {"C:\\\\Users\\\\ana\\\\foto.jpg", 200, "C__Users_ana_foto.jpg"},  // escaped backslashes
      {"CON.txt", 200, "_CON.txt"},
      {"nul", 200, "_nul"},
      {"a\tb.txt", 200, "ab.txt"},
      {std::string(4000, 'n') + ".pdf", 200, std::string(251, 'n') + ".pdf"},
      {"\x01\x02", 500, ""},
      {"...", 500, ""},
  };
  for (const Case& c : cases) {
    // Files stored by earlier rows stay in share, so a refusal is judged against this listing and
    // not against an empty folder.
    const auto before = names_in(share);
    auto res = post_parts("/upload/0", {{"file", c.sent, "contenido"}});
    ASSERT_TRUE(res) << c.sent << " " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << c.sent << ": " << res->body;
    if (c.stored.empty()) {
      EXPECT_EQ(names_in(share), before) << c.sent;
    } else {
      EXPECT_EQ(read_text(share / c.stored), "contenido") << c.sent;
    }
  }
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"});
  EXPECT_EQ(names_in(server.files()), (std::vector<std::string>{"locked", "outside", "share"}));
  // server.pid is the running server's own record, not an upload.
  EXPECT_EQ(names_in(server.dir()),
            (std::vector<std::string>{"celvara", "config.json", "secret.key", "server.log",
                                      "server.pid"}));
  EXPECT_TRUE(upload_leftovers().empty());
}

TEST_F(FileOpsServer, BadMultipartBodiesAreRefusedAndTheServerStaysUp) {
  write_text(share / "keep.txt", "original");
  const std::string type = std::string("multipart/form-data; boundary=") + BOUNDARY;
  // The name is that of an existing file, so a body accepted in spite of its damage would show as
  // changed content in keep.txt.
  const std::string good_head = std::string("--") + BOUNDARY +
                                "\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"keep.txt\"\r\n\r\n";
  struct Case {
    const char* label;
    std::string content_type;
    std::string body;
  };
  std::string many;
  for (int i = 0; i < 10001; ++i)
    many += std::string("--") + BOUNDARY +
            "\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n";
  many += std::string("--") + BOUNDARY + "--\r\n";
  // The explicit length 14 keeps the NUL: 11 bytes up to the a, the zero byte, then b and the
  // quote. A std::string built from the bare literal would end at the zero. \xC3 opens a two-byte
  // UTF-8 sequence that the quote after it cannot complete.
  const Case cases[] = {
      {"no boundary", "multipart/form-data", good_head + "nuevo\r\n--" + BOUNDARY + "--\r\n"},
      {"not multipart", "application/x-www-form-urlencoded", "file=keep.txt"},
      {"no closing boundary", type, good_head + "a medias"},
      {"garbage", type, "esto no es multipart"},
      {"NUL in a part header", type,
       std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"file\"; " +
           std::string("filename=\"a\0b\"", 14) + "\r\n\r\nx\r\n--" + BOUNDARY + "--\r\n"},
      {"file name not UTF-8", type,
       std::string("--") + BOUNDARY +
           "\r\nContent-Disposition: form-data; name=\"file\"; "
           "filename=\"caf\xC3\"\r\n\r\nx\r\n--" +
           BOUNDARY + "--\r\n"},
      {"thousands of parts", type, many},
  };
  for (const Case& c : cases) {
    auto client = server.client();
    // Sent through the client directly, because post_parts would build a valid body and content
    // type.
    auto res = client.Post("/upload/0", {{"Cookie", cookie}}, c.body, c.content_type);
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, 400) << c.label;
    // With false as the last argument, bad JSON gives a discarded value instead of an exception;
    // is_object() is then false and the check below fails with the body printed.
    auto reply = nlohmann::json::parse(res->body, nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply.contains("error")) << c.label << ": " << res->body;
    EXPECT_EQ(read_text(share / "keep.txt"), "original") << c.label;
  }
  EXPECT_EQ(names_in(share), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(server.running());
  auto res = post_parts("/upload/0", {{"file", "despues.txt", "ok"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The bytes go to a temporary file as they arrive; a client that goes away halfway
// leaves the old file as it was and no temporary file behind.
TEST_F(FileOpsServer, UploadCutOffHalfwayLeavesTheOriginalIntact) {
  write_text(share / "video.mp4", "el original");
  const std::string head = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"video.mp4\"\r\n\r\n";
  const std::string half(4 * 1024 * 1024, 'v');
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  // Content-Length promises twice the half plus 100 bytes, so after 4 MiB the server still waits
  // for more than 4 MiB and cannot take the request as complete.
  send_all(fd, "POST /upload/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                   "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                   "\r\nContent-Length: " + std::to_string(head.size() + 2 * half.size() + 100) +
                   "\r\n\r\n" + head + half);
  // Streamed: the temporary file holds most of what was sent before the request is
  // complete (the writer gathers up to a mebibyte per write).
  EXPECT_TRUE(eventually([&] {
    // 4 MiB less 1.5 MiB asks for at least 2.5 MiB on disk: up to 1 MiB may be waiting in the
    // writer, and the rest of the allowance covers bytes still on their way. The count is tested
    // first because front() on an empty list is undefined.
    auto left = upload_leftovers();
    std::error_code ec;
    return left.size() == 1 && fs::file_size(left.front(), ec) >= half.size() - 1536 * 1024;
  }));
  // The connection is still open here, so this shows the target untouched during the upload and
  // not just after the cleanup.
  EXPECT_EQ(read_text(share / "video.mp4"), "el original");
  ::close(fd);
  // The server notices the closed socket in its own time, so the cleanup is waited for.
  EXPECT_TRUE(eventually([&] { return upload_leftovers().empty(); }));
  EXPECT_EQ(read_text(share / "video.mp4"), "el original");
  EXPECT_EQ(names_in(share), std::vector<std::string>{"video.mp4"});
}

// A part complete before the cut is kept; the cut one is not.
TEST_F(FileOpsServer, UploadCutOffKeepsThePartsCompletedBeforeIt) {
  write_text(share / "b.txt", "b original");
  // A boundary line follows the first part and ends it. The second breaks off inside its text, and
  // the 100000 bytes declared below keep the server waiting for more.
  const std::string body = std::string("--") + BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\""
                           "\r\n\r\nprimero\r\n--" +
                           BOUNDARY +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.txt\""
                           "\r\n\r\nsegundo a med";
  int fd = connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /upload/0 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                   "\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
                   "\r\nContent-Length: 100000\r\n\r\n" + body);
  // Closing earlier could cut the connection before the server had read either part. Waiting for
  // a.txt and one temporary file means the first part is in place and the second under way.
  EXPECT_TRUE(
      eventually([&] { return fs::exists(share / "a.txt") && upload_leftovers().size() == 1; }));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return upload_leftovers().empty(); }));
  EXPECT_EQ(read_text(share / "a.txt"), "primero");
  EXPECT_EQ(read_text(share / "b.txt"), "b original");
}

TEST_F(FileOpsServer, RenameNeverReplacesAnExistingItem) {
  write_text(share / "uno.txt", "uno");
  write_text(share / "dos.txt", "dos");
  fs::create_directories(share / "carpeta");
  for (const char* taken : {"dos.txt", "carpeta"}) {
    auto res = post_form("/rename/0/uno.txt", std::string("new_name=") + taken);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << taken;
    auto reply = nlohmann::json::parse(res->body, nullptr, false);
    // value() throws on JSON that is not an object, so the test has to stop here first.
    ASSERT_TRUE(reply.is_object()) << res->body;
    EXPECT_FALSE(reply.value("error", "").empty()) << res->body;
  }
  EXPECT_EQ(read_text(share / "uno.txt"), "uno");
  EXPECT_EQ(read_text(share / "dos.txt"), "dos");
  EXPECT_TRUE(fs::is_directory(share / "carpeta"));

  // A plain rename() would quietly put one empty folder in the other's place.
  write_text(share / "origen" / "dentro.txt", "d");
  // vacia has to be empty: POSIX rename() replaces a target folder only when it holds nothing.
  // With a file inside, the system call would refuse by itself and the test would show nothing.
  fs::create_directories(share / "vacia");
  auto res = post_form("/rename/0/origen", "new_name=vacia");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(read_text(share / "origen" / "dentro.txt"), "d");
  EXPECT_TRUE(fs::is_empty(share / "vacia"));
}

// The status is left open for the names in the loop, as a filtered rename and a refusal are both
// acceptable. Either way sub must hold one file and nothing may appear elsewhere.
TEST_F(FileOpsServer, RenameKeepsTheItemInItsFolder) {
  write_text(share / "sub" / "nota.txt", "n");
  for (const char* name : {"..%2F..%2Ffuera.txt", "%2Ftmp%2Fabs.txt", "..", "CON"}) {
    auto res = post_form("/rename/0/sub/nota.txt", std::string("new_name=") + name);
    ASSERT_TRUE(res);
    auto files = names_in(share / "sub");
    // The line that moves the file back relies on files.front() being the renamed file, so there
    // must be exactly one.
    ASSERT_EQ(files.size(), 1u) << name;
    // Move it back under its name for the next case, where the rename happened.
    if (res->status == 200) fs::rename(share / "sub" / files.front(), share / "sub" / "nota.txt");
  }
  EXPECT_EQ(names_in(share), std::vector<std::string>{"sub"});
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"});
  // Another program may own a /tmp/abs.txt, so the file counts only if it holds this test's "n".
  EXPECT_FALSE(fs::exists("/tmp/abs.txt") && read_text("/tmp/abs.txt") == "n");

  // The slash becomes an underscore and the two dots in front stay, so the file keeps to sub as
  // .._salida.txt.
  auto res = post_form("/rename/0/sub/nota.txt", "new_name=..%2Fsalida.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(read_text(share / "sub" / ".._salida.txt"), "n");
}

// Neither Proyectos nor 2024 exists, so one request has to make three levels. %20 and %C3%A1
// decode to a space and the two UTF-8 bytes of á.
TEST_F(FileOpsServer, CreateFolderMakesAMissingSubpathToo) {
  auto res = post_form("/mkdir/0/Proyectos/2024", "folder_name=Fotos%20de%20mam%C3%A1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, SUCCESS);
  EXPECT_TRUE(fs::is_directory(share / "Proyectos" / "2024" / "Fotos de mamá"));
}

// Covers a link met inside a deleted tree and a link that is itself the item deleted. In both
// cases the link goes and the folder behind it keeps its file.
TEST_F(FileOpsServer, DeleteRemovesAFolderTreeButNeverFollowsALinkOut) {
  write_text(share / "arbol" / "a.txt", "a");
  write_text(share / "arbol" / "sub" / "b" / "c.txt", "c");
  fs::create_directory_symlink(outside, share / "arbol" / "enlace");
  fs::create_directory_symlink(outside, share / "enlace_suelto");

  auto res = post_form("/delete/0/arbol", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, SUCCESS);
  EXPECT_FALSE(fs::exists(fs::symlink_status(share / "arbol")));

  res = post_form("/delete/0/enlace_suelto", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, SUCCESS);
  // exists() on the plain path follows the link, so it would also be false for a link left behind
  // whose target was gone; symlink_status looks at the link itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(share / "enlace_suelto")));
  EXPECT_EQ(read_text(outside / "secreto.txt"), "no tocar");
}

// New names of every kind end up as one safe name inside the folder, or are refused.
TEST_F(FileOpsServer, HostileFolderNamesAndNewNames) {
  const std::string long_name(4000, 'c');
  struct Case {
    std::string sent;  // form-encoded value
    int mkdir_status;
    int rename_status;
    std::string made;  // the name that appears, empty when none
  };
  // The value is decoded first and filtered after. %2e%2e%2F%2e%2e decodes to ../.. and the slash
  // becomes an underscore, while the dots at the end are dropped, which leaves two dots and an
  // underscore. The 4000-letter name has no extension to keep and is cut to 255 letters.
  const Case cases[] = {
      {"CON.txt", 200, 200, "_CON.txt"},
      {"a%2Fb%5Cc", 200, 200, "a_b_c"},
      {"%2e%2e%2F%2e%2e", 200, 200, ".._"},
      {"uno%00dos", 400, 400, ""},  // a NUL does not decode: the field is dropped
      {"%01%02%7F", 400, 500, ""},  // nothing left: the folder itself / a failed rename
      {"%FF%FE", 400, 400, ""},     // not UTF-8: the field does not arrive at all
      {long_name, 200, 200, std::string(255, 'c')},
  };
  for (const Case& c : cases) {
    auto res = post_form("/mkdir/0", "folder_name=" + c.sent);
    ASSERT_TRUE(res) << c.sent;
    EXPECT_EQ(res->status, c.mkdir_status) << c.sent << ": " << res->body;
    if (!c.made.empty()) {
      EXPECT_TRUE(fs::is_directory(share / c.made)) << c.sent;
      // The rename below uses the same name, and a folder left there would make it fail with 500.
      fs::remove(share / c.made);
    }
    write_text(share / "nota.txt", "n");
    res = post_form("/rename/0/nota.txt", "new_name=" + c.sent);
    ASSERT_TRUE(res) << c.sent;
    EXPECT_EQ(res->status, c.rename_status) << c.sent << ": " << res->body;
    if (!c.made.empty()) {
      EXPECT_EQ(read_text(share / c.made), "n") << c.sent;
    }
    // One item remains in either case: nota.txt after a refusal, or the same file under its new
    // name.
    EXPECT_EQ(names_in(share).size(), 1u) << c.sent;
    std::error_code ec;
    // Empties share for the next row, whose count of one would otherwise be off.
    for (const auto& name : names_in(share)) fs::remove_all(share / name, ec);
  }
  // A multipart form carries its field bytes as sent, NUL and invalid UTF-8 included.
  write_text(share / "nota.txt", "n");
  // The length 12 counts 3 + 1 + 3 + 1 + 4 bytes, so the NUL does not end the string early. With
  // no filename the part is a plain field. The filter removes both bad bytes and the rename
  // succeeds as unodos.txt, where the form-encoded rows above lose the whole field and get 400.
  auto res = post_parts("/rename/0/nota.txt",
                        {{"new_name", std::nullopt, std::string("uno\0dos\xFF.txt", 12)}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(read_text(share / "unodos.txt"), "n");
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secreto.txt"});
}
