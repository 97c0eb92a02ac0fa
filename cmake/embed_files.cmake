# Run as a script: writes OUT, a C++ source that holds every file under ROOT
# matching GLOBS (a ;-list of patterns such as *.json) as bytes, named by its
# path relative to ROOT, so the program needs no files beside it.
#   INCLUDE    the header that declares the entry type and FUNCTION
#   NAMESPACE  the namespace of FUNCTION
#   TYPE       the entry type: {name, bytes, size}, bytes followed by a zero
#   FUNCTION   returns std::span<const TYPE> over the entries, sorted by name
#   SOURCE     what the generated file says it was made from
set(patterns "")
foreach(glob IN LISTS GLOBS)
  list(APPEND patterns ${ROOT}/${glob})
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${patterns})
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
file(WRITE ${OUT} "// Generated from ${SOURCE} by embed_files.cmake; do not edit.
#include \"${INCLUDE}\"

namespace ${NAMESPACE} {
namespace {

${arrays}
const ${TYPE} files[] = {
${table}};

}  // namespace

std::span<const ${TYPE}> ${FUNCTION}() { return files; }

}  // namespace ${NAMESPACE}
")
