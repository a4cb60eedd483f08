# Writes OUT: a C++ table of the files listed in LIST, named relative to BASE.
file(STRINGS ${LIST} files)
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS files)
  file(RELATIVE_PATH name ${BASE} ${path})
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(([^,]*,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const char FILE_${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(FILE_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.new
"// Generated from the files it embeds; edit those instead.
#include \"${NAMESPACE}.hpp\"

namespace ${NAMESPACE} {
namespace {
${body}}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& all() {
  static const std::vector<std::pair<std::string_view, std::string_view>> FILES = {
${table}  };
  return FILES;
}

std::optional<std::string_view> find(std::string_view name) {
  for (const auto& [file_name, bytes] : all())
    if (file_name == name) return bytes;
  return std::nullopt;
}
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
