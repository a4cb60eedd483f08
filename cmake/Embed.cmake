# celvara_embed(<target> NAMESPACE <ns> BASE <dir> FILES <file>...)
# Compiles the files into <target> as a table of {name, bytes}, name relative to BASE,
# reachable through <ns>::find(name) declared in a generated <ns>.hpp. Regenerated
# whenever one of the files changes.
function(celvara_embed target)
  cmake_parse_arguments(EMBED "" "NAMESPACE;BASE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_${EMBED_NAMESPACE})
  set(out_cpp ${out_dir}/${EMBED_NAMESPACE}.cpp)
  set(out_hpp ${out_dir}/${EMBED_NAMESPACE}.hpp)
  set(list_file ${out_dir}/files.txt)
  file(MAKE_DIRECTORY ${out_dir})
  string(REPLACE ";" "\n" file_lines "${EMBED_FILES}")
  file(WRITE ${list_file}.new "${file_lines}\n")
  file(COPY_FILE ${list_file}.new ${list_file} ONLY_IF_DIFFERENT)
  file(WRITE ${out_hpp}.new
"#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ${EMBED_NAMESPACE} {
// Bytes of an embedded file by its relative name; nullopt when there is none.
std::optional<std::string_view> find(std::string_view name);
// Every embedded file, by name.
const std::vector<std::pair<std::string_view, std::string_view>>& all();
}  // namespace ${EMBED_NAMESPACE}
")
  file(COPY_FILE ${out_hpp}.new ${out_hpp} ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DBASE=${EMBED_BASE} -DOUT=${out_cpp}
            -DNAMESPACE=${EMBED_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${EMBED_FILES} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
    COMMENT "Embedding ${EMBED_NAMESPACE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
