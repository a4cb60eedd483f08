# Fonts and icons for the pages, from the npm packages pinned in package-lock.json,
# compiled into the server and answered under /static/ (static_assets.cpp). Each file
# is copied to its URL path first, so the embedded names are the URLs.
set(NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)
set(_npm_fix "run `npm ci --no-audit --no-fund --ignore-scripts` in ${PROJECT_SOURCE_DIR} (scripts/run and scripts/test do it for you)")
if(NOT EXISTS ${NODE_MODULES}/.package-lock.json)
  message(FATAL_ERROR "The web fonts and icons are not installed in ${NODE_MODULES}: ${_npm_fix}")
endif()
if(${PROJECT_SOURCE_DIR}/package-lock.json IS_NEWER_THAN ${NODE_MODULES}/.package-lock.json)
  message(FATAL_ERROR "${NODE_MODULES} is older than package-lock.json: ${_npm_fix}")
endif()
# A changed lock file must be installed before the next build embeds anything.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/package-lock.json)

set(_inter ${NODE_MODULES}/@fontsource/inter/files)
set(_fa ${NODE_MODULES}/@fortawesome/fontawesome-free)
# URL path under /static/, then the file it serves.
set(_static_assets
  fonts/inter.css ${CMAKE_CURRENT_LIST_DIR}/static/fonts/inter.css
  fontawesome/css/all.min.css ${_fa}/css/all.min.css
  fontawesome/webfonts/fa-solid-900.woff2 ${_fa}/webfonts/fa-solid-900.woff2
  fontawesome/webfonts/fa-regular-400.woff2 ${_fa}/webfonts/fa-regular-400.woff2)
foreach(_weight 300 400 500 600)
  foreach(_subset latin latin-ext)
    set(_name inter-${_subset}-${_weight}-normal.woff2)
    list(APPEND _static_assets fonts/${_name} ${_inter}/${_name})
  endforeach()
endforeach()

set(_static_dir ${CMAKE_CURRENT_BINARY_DIR}/static)
set(_static_files "")
while(_static_assets)
  list(POP_FRONT _static_assets _url _source)
  if(NOT EXISTS ${_source})
    message(FATAL_ERROR "${_source} is missing; the npm packages may be of the wrong version: ${_npm_fix}")
  endif()
  configure_file(${_source} ${_static_dir}/${_url} COPYONLY)
  list(APPEND _static_files ${_static_dir}/${_url})
endwhile()
celvara_embed(celvara_server NAMESPACE static_files BASE ${_static_dir} FILES ${_static_files})
