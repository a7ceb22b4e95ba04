# The VT core of the default terminal engine: ghostty-vt.wasm from the pinned
# npm package ghostty-web, turned into C by wasm2c at build time and compiled
# into a static library (target GhosttyVt).
#
# - The converted C runs on a runtime of our own (ghostty/runtime/: patched
#   wasm-rt.h and wasm-rt-impl.h, which come first on the include path, and
#   wasm-rt-impl.c in place of wabt's): linear memory is guarded by pages of an
#   8 GiB reservation per memory, and faults are taken as traps only inside a
#   reservation on a thread inside a call into the core.
# - wasm2c_postpass rewrites the output so that every function keeps the
#   memory's base and size in locals (ghostty/postpass.cpp); it fails the build
#   when the rewritten sites do not match the original accesses.
# - With OSTREL_CORE_PGO (the default) the core is compiled by clang with
#   profile-guided optimisation: an instrumented build runs a trainer on a
#   deterministic stream made at build time (ghostty/trainer.c), and the
#   merged profile steers the final compile. No -march beyond the baseline.
find_program(WASM2C_EXECUTABLE wasm2c REQUIRED)
set(GHOSTTY_WASM "${LINDRIC_NODE_MODULES}/ghostty-web/ghostty-vt.wasm")
if(NOT EXISTS "${GHOSTTY_WASM}")
  message(FATAL_ERROR "ghostty-web is not installed (${GHOSTTY_WASM}); run scripts/setup")
endif()
option(OSTREL_CORE_PGO "Compile the converted VT core with clang and profile-guided optimisation" ON)

set(_ghostty_src "${CMAKE_CURRENT_SOURCE_DIR}/ghostty")
set(_ghostty_runtime "${_ghostty_src}/runtime")
set(_ghostty_out "${CMAKE_CURRENT_BINARY_DIR}/ghostty")

add_executable(wasm2c_postpass "${_ghostty_src}/postpass.cpp")

add_custom_command(
  OUTPUT "${_ghostty_out}/ghostty_vt.c" "${_ghostty_out}/ghostty_vt.h"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_ghostty_out}"
  COMMAND ${WASM2C_EXECUTABLE} "${GHOSTTY_WASM}" -n ghostty_vt -o "${_ghostty_out}/ghostty_vt.c"
  COMMAND wasm2c_postpass "${_ghostty_out}/ghostty_vt.c"
  DEPENDS "${GHOSTTY_WASM}" wasm2c_postpass
  COMMENT "Converting ghostty-vt.wasm to C"
  VERBATIM)

set(_ghostty_defines WASM_RT_MAX_CALL_STACK_DEPTH=4096)
# The core and the runtime are linked into executables only: the initial-exec
# model makes the per-thread stack-depth counter a plain segment access.
set(_ghostty_flags -O2 -w -fno-strict-aliasing -ftls-model=initial-exec)

if(OSTREL_CORE_PGO)
  find_program(CLANG_EXECUTABLE NAMES clang-14 clang REQUIRED)
  find_program(LLVM_PROFDATA_EXECUTABLE NAMES llvm-profdata-14 llvm-profdata REQUIRED)
  set(_clang ${CLANG_EXECUTABLE} -std=gnu11 -fPIC ${_ghostty_flags}
      -DWASM_RT_MAX_CALL_STACK_DEPTH=4096 -I${_ghostty_runtime} -I${_ghostty_out})
  set(_profile "${_ghostty_out}/ghostty_vt.profdata")
  add_custom_command(
    OUTPUT "${_ghostty_out}/ghostty_trainer"
    COMMAND ${_clang} -fprofile-instr-generate -o "${_ghostty_out}/ghostty_trainer"
            "${_ghostty_out}/ghostty_vt.c" "${_ghostty_src}/trainer.c"
            "${_ghostty_runtime}/wasm-rt-impl.c" "${_ghostty_src}/ghostty_env.c" -lpthread -lm
    DEPENDS "${_ghostty_out}/ghostty_vt.c" "${_ghostty_src}/trainer.c"
            "${_ghostty_runtime}/wasm-rt-impl.c" "${_ghostty_runtime}/wasm-rt.h"
            "${_ghostty_runtime}/wasm-rt-impl.h" "${_ghostty_src}/ghostty_env.c"
    COMMENT "Building the instrumented VT core and its trainer"
    VERBATIM)
  add_custom_command(
    OUTPUT "${_profile}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${_ghostty_out}/ghostty_vt.profraw"
    COMMAND ${CMAKE_COMMAND} -E env LLVM_PROFILE_FILE=${_ghostty_out}/ghostty_vt.profraw
            "${_ghostty_out}/ghostty_trainer"
    COMMAND ${LLVM_PROFDATA_EXECUTABLE} merge -o "${_profile}" "${_ghostty_out}/ghostty_vt.profraw"
    DEPENDS "${_ghostty_out}/ghostty_trainer"
    COMMENT "Training the VT core's profile"
    VERBATIM)
  add_custom_command(
    OUTPUT "${_ghostty_out}/ghostty_vt_pgo.o"
    COMMAND ${_clang} -fprofile-instr-use=${_profile} -c "${_ghostty_out}/ghostty_vt.c"
            -o "${_ghostty_out}/ghostty_vt_pgo.o"
    DEPENDS "${_ghostty_out}/ghostty_vt.c" "${_profile}" "${_ghostty_runtime}/wasm-rt.h"
    COMMENT "Compiling the VT core with its profile"
    VERBATIM)
  set_source_files_properties("${_ghostty_out}/ghostty_vt_pgo.o" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set(_ghostty_core "${_ghostty_out}/ghostty_vt_pgo.o" "${_ghostty_out}/ghostty_vt.h")
else()
  set(_ghostty_core "${_ghostty_out}/ghostty_vt.c")
endif()

add_library(GhosttyVt STATIC
  ${_ghostty_core}
  "${_ghostty_runtime}/wasm-rt-impl.c"
  "${_ghostty_src}/ghostty_env.c")
# The patched runtime headers first, before wabt's installed copies.
target_include_directories(GhosttyVt BEFORE PUBLIC "${_ghostty_runtime}" "${_ghostty_out}")
target_compile_definitions(GhosttyVt PUBLIC ${_ghostty_defines})
# Generated code: optimise it even in Debug builds, and keep its warnings quiet.
target_compile_options(GhosttyVt PRIVATE ${_ghostty_flags})
set_target_properties(GhosttyVt PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
