# The libghostty VT core (third_party/ghostty.cmake) and the compiled-in theme
# catalogue (third_party/themes.cmake).
target_link_libraries(${LINDRIC_MODULE} PUBLIC GhosttyVt TerminalThemeData Threads::Threads util)
