# Shared build settings and the helpers every area uses.

add_library(qv_options INTERFACE)
target_compile_options(qv_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_include_directories(qv_options INTERFACE ${PROJECT_SOURCE_DIR}/source)
target_compile_definitions(qv_options INTERFACE QV_VERSION_STRING="${PROJECT_VERSION}"
  QV_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} QV_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  QV_VERSION_PATCH=${PROJECT_VERSION_PATCH} QV_VERSION_TWEAK=${PROJECT_VERSION_TWEAK})
if(QV_SANITIZE)
  # A floating-point number converted to an integer it does not fit is undefined too; GCC checks
  # that only when asked (clang's "undefined" includes it).
  target_compile_options(qv_options INTERFACE -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(qv_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(qv_options INTERFACE -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignore.txt)
  endif()
endif()

# The sanitizer options of the test programs and fuzz targets (see SanitizerOptions.cpp): an object
# each of those executables links.
add_library(qv_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/SanitizerOptions.cpp)
target_link_libraries(qv_sanitizer_options PRIVATE qv_options)

# Linking: mold when it is there (tools/install-deps installs it), else lld, else the compiler's own
# default. The test build links some sixty programs with debug information; mold does each in a
# fraction of the time the default linker takes.
set(QV_LINKER "" CACHE STRING "The linker (-fuse-ld=...): mold, lld, gold or bfd; empty picks mold, else lld")
set(_qv_linker ${QV_LINKER})
if(NOT _qv_linker)
  include(CheckLinkerFlag)
  foreach(_ld mold lld)
    check_linker_flag(CXX -fuse-ld=${_ld} QV_HAVE_LINKER_${_ld})
    if(QV_HAVE_LINKER_${_ld})
      set(_qv_linker ${_ld})
      break()
    endif()
  endforeach()
endif()
if(_qv_linker)
  add_link_options(-fuse-ld=${_qv_linker})
endif()

# Unity builds: each library and test program compiles its sources in a few batches, one translation
# unit per batch, so that the headers all of them include are read, and their templates instantiated
# and compiled, once per batch instead of once per file (a build from nothing takes about half the
# processor time). A compile error still names the file and line it is in.
# A file's batch follows from its name alone (a hash of it), never from its neighbours in the folder:
# a new file joins one batch and leaves every other file where it was, so that it can only clash
# with the files of its own batch, and the one who adds it sees that at once. The files of a batch
# share one translation unit: helpers internal to a file (static, or in an unnamed namespace) need
# names no other file of the batch uses. A file that cannot share keeps a translation unit of its
# own: set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
option(QV_UNITY_BUILD "Compile the sources of each target in batches (unity build)" ON)
set(QV_UNITY_BATCHES 4)

# qv_unity_batches(<target>): puts the target's C++ sources in QV_UNITY_BATCHES batches by name.
function(qv_unity_batches target)
  if(NOT QV_UNITY_BUILD)
    return()
  endif()
  get_target_property(_srcs ${target} SOURCES)
  foreach(src IN LISTS _srcs)
    if(src MATCHES "\\.cpp$")
      get_filename_component(_name ${src} NAME)
      string(MD5 _hash ${_name})
      string(SUBSTRING ${_hash} 0 6 _hash)
      math(EXPR _batch "0x${_hash} % ${QV_UNITY_BATCHES}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP batch${_batch})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes every file a batch includes for a header, and warns of a class declared there that
  # holds a type of an unnamed namespace (one header, many translation units, many such types).
  # A batch is one translation unit: nothing is shared, and the warning only names the batching.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Precompiled headers for the test programs (clang): the system headers nearly every test reads
# (GoogleTest, the standard library, Qt's image, RapidJSON), compiled once and shared by all of them.
# With GCC they cost more than they save (loading its much larger header file outweighs the
# parsing), so a GCC build goes without.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(QV_PRECOMPILED_HEADERS "Share one precompiled header among the test programs" ON)
else()
  set(QV_PRECOMPILED_HEADERS OFF)
endif()

# qv_add_library(<target> [DEPS <libs>...]): one library from every .cpp in the calling folder.
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${_srcs})
  target_link_libraries(${target} PUBLIC qv_options ${ARG_DEPS})
  qv_unity_batches(${target})
endfunction()

# qv_add_test_support(<target> SOURCES <files>... DEPS <libs>...): support code that several test
# programs share, compiled once into a static library that they link (DEPS of qv_add_test); its
# folder is on their include path. qv_add_test leaves these files out of its folder's sources.
function(qv_add_test_support target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC qv_options qv_test_main ${ARG_DEPS} GTest::gtest GTest::gmock)
  qv_unity_batches(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(QV_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM qv_test_main)
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_TEST_SUPPORT_SOURCES ${ARG_SOURCES})
endfunction()

# The test code's own optimisation level (e.g. -O0), given after the build type's flags to the test
# programs and their support code, never to the libraries they test: the optimised test build
# compiles the libraries as users get them, and its tests, where the optimiser only costs build
# time, at this level. Empty: the build type's level.
set(QV_TEST_CODE_OPTIMIZATION "" CACHE STRING "Optimisation flag for the test code only (e.g. -O0); empty keeps the build type's")

# qv_add_test(<target> LABEL <area> [DEPS <libs>...] [SOURCES <files>...]): one GoogleTest executable,
# registered as one CTest test carrying the area's label. Without SOURCES, every .cpp of the folder
# but the support code built by qv_add_test_support.
function(qv_add_test target)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(_srcs ${ARG_SOURCES})
  else()
    file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    get_property(_support GLOBAL PROPERTY QV_TEST_SUPPORT_SOURCES)
    if(_support)
      list(REMOVE_ITEM _srcs ${_support})
    endif()
  endif()
  add_executable(${target} ${_srcs})
  target_link_libraries(${target} PRIVATE qv_options qv_sanitizer_options qv_test_main ${ARG_DEPS} GTest::gtest
    GTest::gmock)
  qv_unity_batches(${target})
  if(QV_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM qv_test_main)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  add_dependencies(qv_tests ${target})
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
  # The programs that draw (those linking a GL test support library) take the longest: CTest, running
  # several at once, starts them first, so that no core waits at the end on one of them alone. Once
  # CTest has run the suite it orders by the times it measured.
  if(ARG_DEPS MATCHES "_test_support")
    set_tests_properties(${target} PROPERTIES COST 100)
  endif()
endfunction()
