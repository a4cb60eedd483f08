# The header that celvara_embed generates for one table of embedded files. Included by
# Embed.cmake; run as a script (cmake -DNAMESPACE=<ns> -DOUT=<file> -P ...) it writes the
# header alone, for checks that compile without configuring a build.
function(celvara_embed_header namespace out_hpp)
  file(WRITE ${out_hpp}.new
"#pragma once
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ${namespace} {
// Bytes of an embedded file by its relative name; nullopt when there is none.
std::optional<std::string_view> find(std::string_view name);
// Every embedded file, by name.
const std::vector<std::pair<std::string_view, std::string_view>>& all();
}  // namespace ${namespace}
")
  file(COPY_FILE ${out_hpp}.new ${out_hpp} ONLY_IF_DIFFERENT)
  file(REMOVE ${out_hpp}.new)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  celvara_embed_header(${NAMESPACE} ${OUT})
endif()
