# Cross toolchain for 64-bit Windows (the twin that runs under Wine here).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NUVRA_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
