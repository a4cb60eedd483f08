// Content types by extension, and which of them may run script when shown inline.
#include <gtest/gtest.h>

#include "server/files/content_types.hpp"

using server::can_run_script;
using server::content_type_for;

// The last extension decides: "archive.tar.gz" is gzip whatever comes before ".gz". A name without
// a known extension, down to the empty one, still gets a type, application/octet-stream, so the
// lookup has an answer for every row here.
TEST(ContentTypes, ByExtensionIgnoringCase) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"a.jpg", "image/jpeg"},
      {"FOTO.JPEG", "image/jpeg"},
      {"x.png", "image/png"},
      {"clip.mp4", "video/mp4"},
      {"peli.MKV", "video/x-matroska"},
      {"v.webm", "video/webm"},
      {"iphone.MOV", "video/quicktime"},
      {"s.mp3", "audio/mpeg"},
      {"informe.pdf", "application/pdf"},
      {"notas.txt", "text/plain; charset=utf-8"},
      {"hoja.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"carta.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"page.html", "text/html; charset=utf-8"},
      {"dibujo.svg", "image/svg+xml"},
      {"archive.tar.gz", "application/gzip"},
      {"sin_extension", "application/octet-stream"},
      {"punto.", "application/octet-stream"},
      {"raro.xyz", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

// The check judges the type, not the name, so each extension goes through content_type_for first.
// SVG and the XML types count beside HTML because a browser runs script inside them.
TEST(ContentTypes, ScriptCapableTypes) {
  for (const char* name : {"a.html", "a.htm", "a.svg", "a.xml", "a.xhtml", "a.svgz"})
    EXPECT_TRUE(can_run_script(content_type_for(name))) << name;
  for (const char* name : {"a.jpg", "a.txt", "a.pdf", "a.mp4", "a.js", "a.bin"})
    EXPECT_FALSE(can_run_script(content_type_for(name))) << name;
  // Passed directly, so this spelling is covered whichever XML type ".xml" maps to.
  EXPECT_TRUE(can_run_script("text/xml"));
}
