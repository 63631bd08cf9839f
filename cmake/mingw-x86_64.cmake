# 64-bit Windows: the build that the tests run under Wine.
set(vp_mingw_processor x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
