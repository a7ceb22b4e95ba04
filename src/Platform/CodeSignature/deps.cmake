# libcrypto for the code signatures, and ostrel-sign, the release signer. The
# signer is its own program beside the bundle, never part of the application.
find_package(OpenSSL REQUIRED COMPONENTS Crypto GLOBAL)
target_link_libraries(${LINDRIC_MODULE} PUBLIC OpenSSL::Crypto)

add_executable(ostrel-sign "${CMAKE_CURRENT_LIST_DIR}/SignTool/main.cpp")
target_link_libraries(ostrel-sign PRIVATE ${LINDRIC_MODULE})
set_target_properties(ostrel-sign PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
