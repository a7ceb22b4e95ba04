# The catalogue of named terminal colour themes, compiled in from the pinned npm
# package @electerm/electerm-themes: each theme file's name and "terminal:"
# colour lines become one entry of a generated C++ table (target
# TerminalThemeData, read by Platform/Terminal's theme catalogue).
set(_themes_dir "${LINDRIC_NODE_MODULES}/@electerm/electerm-themes/dist/themes")
if(NOT IS_DIRECTORY "${_themes_dir}")
  message(FATAL_ERROR "@electerm/electerm-themes is not installed (${_themes_dir}); run scripts/setup")
endif()
file(GLOB _theme_files CONFIGURE_DEPENDS "${_themes_dir}/*.txt")
set(_themes_out "${CMAKE_CURRENT_BINARY_DIR}/themes/TerminalThemeData.cpp")
add_custom_command(
  OUTPUT "${_themes_out}"
  COMMAND ${CMAKE_COMMAND} -DTHEMES_DIR=${_themes_dir} -DOUTPUT=${_themes_out}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/themes/generate.cmake"
  DEPENDS ${_theme_files} "${CMAKE_CURRENT_SOURCE_DIR}/themes/generate.cmake"
  COMMENT "Building the terminal theme catalogue"
  VERBATIM)
add_library(TerminalThemeData STATIC "${_themes_out}")
set_target_properties(TerminalThemeData PROPERTIES POSITION_INDEPENDENT_CODE ON)
