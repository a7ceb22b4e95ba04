# Keep the VT engine's registration (VtTermBackend.cpp) in every program that
# links AgentKit: nothing else refers to that object file by name.
target_link_options(${LINDRIC_MODULE} INTERFACE "LINKER:--undefined=lindric_vtterm_engine")
