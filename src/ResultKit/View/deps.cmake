pkg_check_modules(LINDRIC_ASSIMP REQUIRED IMPORTED_TARGET assimp)
target_link_libraries(${LINDRIC_MODULE} PUBLIC
  Qt6::WebEngineWidgets Qt6::Multimedia Qt6::MultimediaWidgets Qt6::OpenGL Qt6::OpenGLWidgets
  Qt6::Svg Qt6::Pdf Qt6::PdfWidgets PkgConfig::LINDRIC_ASSIMP)
