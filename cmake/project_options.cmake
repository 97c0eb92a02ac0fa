# Compile options shared by every project target, kept in one interface
# library so third-party code is never built with our warning flags.
add_library(project_options INTERFACE)
target_compile_options(project_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 wrongly pairs Asio's coroutine-frame operator new with a
  # sized delete and warns on every awaitable.
  target_compile_options(project_options INTERFACE -Wno-mismatched-new-delete)
endif()
if(PLINKORA_WERROR)
  target_compile_options(project_options INTERFACE -Werror)
endif()
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(project_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED)

if(PLINKORA_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# plinkora_library(name [DEPS libs...] [PRIVATE_DEPS libs...] [EXCLUDE files...])
# builds every .cpp in the calling folder and its subfolders, except the
# EXCLUDE files (paths relative to the folder) that another target builds.
# Files ending in _linux.cpp or _mac.cpp are platform layers; only the one
# for the host platform is compiled.
function(plinkora_library name)
  cmake_parse_arguments(arg "" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(linux|mac)\\.cpp$")
  foreach(excluded ${arg_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(APPLE)
    set(platform mac)
  else()
    set(platform linux)
  endif()
  file(GLOB platform_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_${platform}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*_${platform}.cpp)
  foreach(excluded ${arg_EXCLUDE})
    list(REMOVE_ITEM platform_sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources AND NOT platform_sources)
    # A folder whose first files have not landed yet.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE project_options ${arg_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources} ${platform_sources})
  target_link_libraries(${name} PUBLIC project_options ${arg_DEPS} PRIVATE ${arg_PRIVATE_DEPS})
endfunction()

# plinkora_test(name libs...) builds one GoogleTest binary from every .cpp in
# the calling folder and registers it with CTest.
function(plinkora_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  # The modules linked in, found in the process rather than opened.
  get_property(modules GLOBAL PROPERTY PLINKORA_MODULES)
  target_link_libraries(${name} PRIVATE ${ARGN} test_support GTest::gtest_main GTest::gmock ${modules})
  plinkora_keep_modules(${name})
  target_compile_definitions(${name} PRIVATE
    PLINKORA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  if(PLINKORA_TEST_O1 AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" AND NOT PLINKORA_SANITIZE)
    # The test code itself gains nothing from -O2 and takes about a tenth
    # less compile time at -O1; the libraries under test keep the release
    # flags, and the sanitizer build its own.
    target_compile_options(${name} PRIVATE -O1)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
endfunction()

# The modules are only looked up by name, so --as-needed would drop them
# from a binary that links them.
function(plinkora_keep_modules name)
  if(NOT APPLE)
    target_link_options(${name} PRIVATE -Wl,--no-as-needed)
  endif()
endfunction()

# plinkora_module(name SOURCES files... [DEPS libs...]) builds one of the
# program's optional modules (base/module.h): a shared object beside the
# program in the build tree and in lib/plinkora once installed, opened on
# first use. It holds only code over the one system library it wraps, plus
# header-only project code, and exports nothing but its entry function.
# Tests link it directly.
function(plinkora_module name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE project_options ${arg_DEPS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/app
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT APPLE AND NOT PLINKORA_SANITIZE AND NOT PLINKORA_FUZZ)
    # Nothing may come from the program, whose symbols are not exported.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION lib/plinkora)
  set_property(GLOBAL APPEND PROPERTY PLINKORA_MODULES ${name})
endfunction()
