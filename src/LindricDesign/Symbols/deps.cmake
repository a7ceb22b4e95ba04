# The symbol SVGs copied by third_party/symbols.cmake, as the resource :/symbols/.
target_link_libraries(${LINDRIC_MODULE} PUBLIC Qt6::Svg)
qt_add_resources(${LINDRIC_MODULE} lindric_symbols
  PREFIX "/symbols"
  BASE "${LINDRIC_SYMBOL_DIR}"
  FILES ${LINDRIC_SYMBOL_FILES})
