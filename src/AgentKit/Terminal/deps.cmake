# The terminal engines draw through the Platform terminal widget.
target_link_libraries(${LINDRIC_MODULE} PUBLIC Platform)
