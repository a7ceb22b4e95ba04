# Shared helpers for module libraries, tests and benchmarks.
#
# A module is src/<Module>/: every .cpp/.h below it is compiled into one library
# target named after the module, except the subfolders named by EXCLUDE (which
# are modules of their own). Any file named deps.cmake below it is included
# afterwards, so a folder can add its own packages and link libraries without
# touching the module's CMakeLists.txt (target name in ${LINDRIC_MODULE}).

function(lindric_module name)
  cmake_parse_arguments(ARG "" "" "LINKS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c"
    "${CMAKE_CURRENT_SOURCE_DIR}/*.h" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(folder ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # With Ninja, automoc re-runs only when a file it scanned last time changes,
  # so a newly added QObject header would be missed until a clean build. When
  # the list of files changes, drop its stamp so that it scans again.
  string(SHA1 list_hash "${sources}")
  set(list_stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.sha1")
  set(old_hash "")
  if(EXISTS "${list_stamp}")
    file(READ "${list_stamp}" old_hash)
  endif()
  if(NOT old_hash STREQUAL list_hash)
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    file(WRITE "${list_stamp}" "${list_hash}")
  endif()
endfunction()

macro(lindric_module_deps name)
  cmake_parse_arguments(_lindric_deps_arg "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _lindric_deps CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/deps.cmake")
  foreach(_folder ${_lindric_deps_arg_EXCLUDE})
    list(FILTER _lindric_deps EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/")
  endforeach()
  set(LINDRIC_MODULE ${name})
  foreach(_dep ${_lindric_deps})
    include(${_dep})
  endforeach()
endmacro()

# lindric_test(<name> SOURCES <files> LIBS <targets> [DISPLAY])
# A Qt Test executable registered with CTest. DISPLAY marks tests that need a
# real X display (OpenGL, WebEngine): scripts/test runs them under Xvfb; the
# rest run on the offscreen platform.
function(lindric_test name)
  cmake_parse_arguments(ARG "DISPLAY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} "${CMAKE_SOURCE_DIR}/tests/Support/ChildSignals.cpp")
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests/Support")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen")
  if(ARG_DISPLAY)
    set(env "QT_QPA_PLATFORM=xcb")
    set_tests_properties(${name} PROPERTIES LABELS display)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${env};LINDRIC_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
macro(lindric_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${_child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt")
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
