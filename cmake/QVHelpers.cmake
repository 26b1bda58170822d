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
endif()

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

# qv_add_library(<target> [DEPS <libs>...]): one library from every .cpp in the calling folder.
function(qv_add_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${_srcs})
  target_link_libraries(${target} PUBLIC qv_options ${ARG_DEPS})
endfunction()

# qv_add_test_support(<target> SOURCES <files>... DEPS <libs>...): support code that several test
# programs share, compiled once into a static library that they link (DEPS of qv_add_test); its
# folder is on their include path. qv_add_test leaves these files out of its folder's sources.
function(qv_add_test_support target)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC qv_options qv_test_main ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QV_TEST_SUPPORT_SOURCES ${ARG_SOURCES})
endfunction()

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
  target_link_libraries(${target} PRIVATE qv_options qv_test_main ${ARG_DEPS} GTest::gtest GTest::gmock)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABEL}"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
