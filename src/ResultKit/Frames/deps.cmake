pkg_check_modules(LINDRIC_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
target_link_libraries(${LINDRIC_MODULE} PUBLIC PkgConfig::LINDRIC_FFMPEG)
