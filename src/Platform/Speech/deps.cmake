# PocketSphinx (old API) for SpeechRecognizer and Qt Multimedia for the
# microphone. The .pc file names an include folder Debian does not ship, so its
# variables are used instead of an imported target (which would reject it).
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
target_include_directories(${LINDRIC_MODULE} PRIVATE ${POCKETSPHINX_INCLUDE_DIRS})
target_link_libraries(${LINDRIC_MODULE} PUBLIC ${POCKETSPHINX_LIBRARIES} Qt6::Multimedia)
