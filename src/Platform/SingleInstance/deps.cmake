# QLocalServer and QLocalSocket for handing a second start's folders to the first.
target_link_libraries(${LINDRIC_MODULE} PUBLIC Qt6::Network)
