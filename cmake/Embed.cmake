# celvara_embed(<target> NAMESPACE <ns> BASE <dir> FILES <file>...)
# Compiles the files into <target> as a table of {name, bytes}, name relative to BASE,
# reachable through <ns>::find(name) declared in a generated <ns>.hpp. Regenerated
# whenever one of the files changes.
include(${CMAKE_CURRENT_LIST_DIR}/embed_header.cmake)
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
  celvara_embed_header(${EMBED_NAMESPACE} ${out_hpp})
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
