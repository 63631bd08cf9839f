# 32-bit Windows (i686), the program's own platform.
set(vp_mingw_processor i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
