# Run as a script (cmake -DSRC=<this folder> -DSTAGE=<folder> -DOUT=<file>
# -DROOT_DIR=<repository> -P build_assets.cmake): gives the stylesheet and
# the script names carrying a hash of their contents, writes those names
# into the page, and embeds the three files.
file(REMOVE_RECURSE ${STAGE})
foreach(kind css js)
  if(kind STREQUAL "css")
    set(source ${SRC}/placeholder.css)
  else()
    set(source ${SRC}/placeholder.js)
  endif()
  file(SHA256 ${source} digest)
  string(SUBSTRING ${digest} 0 8 short)
  set(name_${kind} index-${short}.${kind})
  configure_file(${source} ${STAGE}/assets/${name_${kind}} COPYONLY)
endforeach()
file(READ ${SRC}/index.html page)
string(REPLACE "@SCRIPT@" "${name_js}" page "${page}")
string(REPLACE "@STYLESHEET@" "${name_css}" page "${page}")
file(WRITE ${STAGE}/index.html "${page}")

set(ROOT ${STAGE})
set(GLOBS "*.html;*.css;*.js")
set(INCLUDE app/server/assets.h)
set(NAMESPACE app::server)
set(TYPE Asset)
set(FUNCTION asset_table)
set(SOURCE "the editor's files")
include(${ROOT_DIR}/cmake/embed_files.cmake)
