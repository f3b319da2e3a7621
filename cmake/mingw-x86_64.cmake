# 64-bit Windows, for the 64-bit programs there (Explorer, Photos), which
# load only 64-bit DLLs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RLF_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
