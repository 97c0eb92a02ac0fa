# Run as a script (cmake -DROOT=<folder> -DOUT=<file> -P embed.cmake): writes
# OUT, a C++ source that holds every data file under ROOT as bytes, named by
# its path relative to ROOT, so the program needs no files beside it.
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/*.json ${ROOT}/*.plist ${ROOT}/*.svg)
list(SORT files)
set(arrays "")
set(table "")
set(n 0)
foreach(rel IN LISTS files)
  file(READ ${ROOT}/${rel} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Break lines every 32 bytes so the generated file stays readable.
  string(REGEX REPLACE "(................................................................)" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file_${n}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${rel}\", file_${n}, ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUT} "// Generated from core/demo_data by embed.cmake; do not edit.
#include \"core/demo_data_internal.h\"

namespace core {
namespace {

${arrays}
const EmbeddedFile files[] = {
${table}};

}  // namespace

std::span<const EmbeddedFile> embedded_demo_files() { return files; }

}  // namespace core
")
