# find_package(rlimage): the imported target rlimage::rlimage, the shared
# library with the folder of rlimage.h on its include path.
include("${CMAKE_CURRENT_LIST_DIR}/rlimageTargets.cmake")
