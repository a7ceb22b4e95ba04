# The model's replies are coroutines.
target_link_libraries(${LINDRIC_MODULE} PUBLIC QCoro6::Core)
