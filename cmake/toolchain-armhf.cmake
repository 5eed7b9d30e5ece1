# Cross build for 32-bit ARMv7 with NEON, hard-float ABI (Debian's arm-linux-gnueabihf
# toolchain). The target libraries (OpenCV's runtime libraries, GoogleTest) come from a
# sysroot folder that tools/armhf/setup.sh unpacks from Debian's armhf packages; the
# OpenCV headers are the host's, the modules being the same. Tests run under qemu-arm.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#         -DKESTRIX_ARMHF_SYSROOT=/path/to/sysroot
#
# KESTRIX_ARMHF_SYSROOT may also come from the environment.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# -Wno-psabi: the notes on the argument passing change of GCC 7.1 concern mixing objects
# of older compilers, which this build never does.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")

if(NOT KESTRIX_ARMHF_SYSROOT AND DEFINED ENV{KESTRIX_ARMHF_SYSROOT})
  set(KESTRIX_ARMHF_SYSROOT "$ENV{KESTRIX_ARMHF_SYSROOT}")
endif()
if(NOT KESTRIX_ARMHF_SYSROOT)
  message(FATAL_ERROR "Set KESTRIX_ARMHF_SYSROOT to the folder made by tools/armhf/setup.sh")
endif()
set(KESTRIX_ARMHF_SYSROOT "${KESTRIX_ARMHF_SYSROOT}" CACHE PATH "Folder holding the armhf target libraries")
# try_compile projects read this file again: hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRIX_ARMHF_SYSROOT)

# Folders of the sysroot that hold shared libraries, written by the sysroot script.
set(_kestrix_armhf_dirs_file "${KESTRIX_ARMHF_SYSROOT}/library-dirs.txt")
if(NOT EXISTS "${_kestrix_armhf_dirs_file}")
  message(FATAL_ERROR "${KESTRIX_ARMHF_SYSROOT} is not a prepared sysroot (no library-dirs.txt)")
endif()
file(STRINGS "${_kestrix_armhf_dirs_file}" _kestrix_armhf_dirs)
set(KESTRIX_ARMHF_LIBRARY_DIRS "")
foreach(_dir IN LISTS _kestrix_armhf_dirs)
  list(APPEND KESTRIX_ARMHF_LIBRARY_DIRS "${KESTRIX_ARMHF_SYSROOT}/${_dir}")
endforeach()

# The linker resolves the libraries' own dependencies inside the sysroot.
set(_kestrix_rpath_link "")
foreach(_dir IN LISTS KESTRIX_ARMHF_LIBRARY_DIRS)
  string(APPEND _kestrix_rpath_link " -Wl,-rpath-link,${_dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kestrix_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kestrix_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kestrix_rpath_link}")

# Target packages (GoogleTest's CMake files) from the sysroot, programs from the host.
set(CMAKE_FIND_ROOT_PATH "${KESTRIX_ARMHF_SYSROOT}" /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# OpenCV: imported targets for the sysroot's runtime libraries and the host's headers.
set(OpenCV_DIR "${CMAKE_CURRENT_LIST_DIR}/armhf-opencv" CACHE PATH "OpenCV package for the armhf build" FORCE)

# Every test and test discovery run goes through the emulator; the environment variable is
# set for the emulated program only.
string(REPLACE ";" ":" _kestrix_armhf_path "${KESTRIX_ARMHF_LIBRARY_DIRS}")
find_program(KESTRIX_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${KESTRIX_QEMU_ARM};-L;/usr/arm-linux-gnueabihf;-E;LD_LIBRARY_PATH=${_kestrix_armhf_path}")
