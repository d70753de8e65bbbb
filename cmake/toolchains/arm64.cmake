# Cross-building for Debian's arm64 (a Raspberry Pi or another ARM board) on a PC:
# Debian's cross compiler and the :arm64 multiarch libraries; the tests run
# under qemu-user.   scripts/cross.sh arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(MORVATH_DEB_ARCHITECTURE arm64)
# pkg-config answers for the arm64 libraries only (at every configure, a rerun too).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
