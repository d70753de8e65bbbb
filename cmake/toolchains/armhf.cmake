# Cross-building for Debian's armhf (a Raspberry Pi or another ARM board) on a PC:
# Debian's cross compiler and the :armhf multiarch libraries; the tests run
# under qemu-user.   scripts/cross.sh armhf
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(MORVATH_DEB_ARCHITECTURE armhf)
# pkg-config answers for the armhf libraries only (at every configure, a rerun too).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
