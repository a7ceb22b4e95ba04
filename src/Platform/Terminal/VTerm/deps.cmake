# libvterm: the escape-sequence parser and screen buffer of the second terminal engine.
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
target_link_libraries(${LINDRIC_MODULE} PUBLIC PkgConfig::VTERM)
