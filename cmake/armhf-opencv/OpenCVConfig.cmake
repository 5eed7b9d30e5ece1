# OpenCV for the armhf cross build (cmake/toolchain-armhf.cmake): one IMPORTED target per
# module, opencv_<module>, pointing at the runtime library in the sysroot
# (libopencv_<module>.so.<soversion>) with the host's OpenCV headers. Sets OpenCV_LIBS,
# OpenCV_INCLUDE_DIRS and OpenCV_VERSION like OpenCV's own package file.

include("${CMAKE_CURRENT_LIST_DIR}/OpenCVConfigVersion.cmake")
set(OpenCV_VERSION "${PACKAGE_VERSION}")
set(OpenCV_VERSION_MAJOR "${_kestrix_opencv_major}")
set(OpenCV_VERSION_MINOR "${_kestrix_opencv_minor}")
set(OpenCV_VERSION_PATCH "${_kestrix_opencv_patch}")

set(KESTRIX_OPENCV_INCLUDE_DIR "/usr/include/opencv4" CACHE PATH "OpenCV headers for the cross build")
if(NOT EXISTS "${KESTRIX_OPENCV_INCLUDE_DIR}/opencv2/core.hpp")
  set(OpenCV_FOUND FALSE)
  set(OpenCV_NOT_FOUND_MESSAGE "no OpenCV headers in ${KESTRIX_OPENCV_INCLUDE_DIR} (install libopencv-dev)")
  return()
endif()
set(OpenCV_INCLUDE_DIRS "${KESTRIX_OPENCV_INCLUDE_DIR}")

set(_kestrix_opencv_modules ${OpenCV_FIND_COMPONENTS})
if(NOT _kestrix_opencv_modules)
  set(_kestrix_opencv_modules core imgproc objdetect)
endif()
set(OpenCV_LIBS "")
foreach(_module IN LISTS _kestrix_opencv_modules)
  string(REGEX REPLACE "^opencv_" "" _module "${_module}")
  set(_library "${_kestrix_opencv_libdir}/libopencv_${_module}.so.${_kestrix_opencv_soversion}")
  if(NOT EXISTS "${_library}" AND NOT OpenCV_FIND_REQUIRED_${_module})
    # An optional module that the sysroot does not hold is simply not found.
    set(OpenCV_${_module}_FOUND FALSE)
    continue()
  endif()
  if(NOT EXISTS "${_library}")
    set(OpenCV_FOUND FALSE)
    set(OpenCV_NOT_FOUND_MESSAGE "${_library} missing: add the module's runtime package to tools/armhf/setup.sh")
    return()
  endif()
  if(NOT TARGET opencv_${_module})
    add_library(opencv_${_module} SHARED IMPORTED)
    set_target_properties(opencv_${_module} PROPERTIES
      IMPORTED_LOCATION "${_library}"
      IMPORTED_SONAME "libopencv_${_module}.so.${_kestrix_opencv_soversion}"
      INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}")
  endif()
  set(OpenCV_${_module}_FOUND TRUE)
  list(APPEND OpenCV_LIBS opencv_${_module})
endforeach()
set(OpenCV_FOUND TRUE)
