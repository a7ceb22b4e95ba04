# Run by the wasm2c step on its output (-DFILE=...): turns off the empty asm
# statement wasm2c puts after every load from linear memory. That statement only
# keeps a load whose value is unused from being dropped, which matters when
# out-of-bounds accesses are caught by guard pages; with the explicit bounds
# checks used here the check runs before every access either way, and the
# statement just stops the compiler from combining and scheduling loads.
file(READ "${FILE}" text)
set(barrier "#define wasm_asm __asm__")
string(FIND "${text}" "${barrier}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "wasm2c output has no '${barrier}' line; check ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${barrier}" "#define wasm_asm(X)" text "${text}")
file(WRITE "${FILE}" "${text}")
