# orv_safe_write: safe writes and file locks, shared by the gallery library
# (linked into it privately), the client, the command and the Python
# package.  Defined before the gallery, which builds on it; it needs nothing
# but the C library.
add_library(orv_safe_write STATIC ${CMAKE_CURRENT_LIST_DIR}/src/safe_write.cc)
target_include_directories(orv_safe_write PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
set_target_properties(orv_safe_write PROPERTIES POSITION_INDEPENDENT_CODE ON)
