# The VT core of the default terminal engine: ghostty-vt.wasm from the pinned
# npm package ghostty-web, turned into C by wasm2c at build time and compiled
# into a static library (target GhosttyVt).
#
# Memory accesses are bounds-checked in code (WASM_RT_MEMCHECK_SIGNAL_HANDLER=0):
# the guard-page mode would install a process-wide SIGSEGV handler that turns
# every unrelated crash of the application into a silent longjmp. Those checks
# are about 40 % of the instructions the core runs; the empty asm statement
# wasm2c adds after each load is dropped (ghostty/drop_load_barrier.cmake), as
# with explicit checks it only hinders the optimiser.
find_program(WASM2C_EXECUTABLE wasm2c REQUIRED)
set(WABT_RUNTIME_DIR "/usr/share/wabt/wasm2c" CACHE PATH "wasm2c runtime sources")
set(GHOSTTY_WASM "${LINDRIC_NODE_MODULES}/ghostty-web/ghostty-vt.wasm")
if(NOT EXISTS "${GHOSTTY_WASM}")
  message(FATAL_ERROR "ghostty-web is not installed (${GHOSTTY_WASM}); run scripts/setup")
endif()

set(_ghostty_out "${CMAKE_CURRENT_BINARY_DIR}/ghostty")
add_custom_command(
  OUTPUT "${_ghostty_out}/ghostty_vt.c" "${_ghostty_out}/ghostty_vt.h"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_ghostty_out}"
  COMMAND ${WASM2C_EXECUTABLE} "${GHOSTTY_WASM}" -n ghostty_vt -o "${_ghostty_out}/ghostty_vt.c"
  COMMAND ${CMAKE_COMMAND} -DFILE=${_ghostty_out}/ghostty_vt.c
          -P "${CMAKE_CURRENT_SOURCE_DIR}/ghostty/drop_load_barrier.cmake"
  DEPENDS "${GHOSTTY_WASM}" "${CMAKE_CURRENT_SOURCE_DIR}/ghostty/drop_load_barrier.cmake"
  COMMENT "Converting ghostty-vt.wasm to C"
  VERBATIM)

add_library(GhosttyVt STATIC
  "${_ghostty_out}/ghostty_vt.c"
  "${WABT_RUNTIME_DIR}/wasm-rt-impl.c"
  "${CMAKE_CURRENT_SOURCE_DIR}/ghostty/ghostty_env.c")
target_include_directories(GhosttyVt PUBLIC "${_ghostty_out}" "${WABT_RUNTIME_DIR}")
target_compile_definitions(GhosttyVt PUBLIC
  WASM_RT_MEMCHECK_SIGNAL_HANDLER=0
  WASM_RT_MAX_CALL_STACK_DEPTH=4096)
# Generated code: optimise it even in Debug builds, and keep its warnings quiet.
target_compile_options(GhosttyVt PRIVATE -O2 -w -fno-strict-aliasing)
set_target_properties(GhosttyVt PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
