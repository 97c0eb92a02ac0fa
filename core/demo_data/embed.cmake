# Run as a script (cmake -DROOT=<folder> -DOUT=<file> -P embed.cmake): writes
# OUT, a C++ source that holds every data file under ROOT as bytes, named by
# its path relative to ROOT, so the program needs no files beside it.
set(GLOBS "*.json;*.plist;*.svg")
set(INCLUDE core/demo_data_internal.h)
set(NAMESPACE core)
set(TYPE EmbeddedFile)
set(FUNCTION embedded_demo_files)
set(SOURCE core/demo_data)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_files.cmake)
