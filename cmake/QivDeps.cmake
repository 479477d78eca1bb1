# C libraries of the SDK and the program, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto libssl)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(LIBRTMP REQUIRED IMPORTED_TARGET librtmp)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)
# libpng for the readers of pictures from outside, which bound what a PNG's
# chunks cost (the program's picture reader, the SDK's picture check).
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng16)
find_package(ZLIB REQUIRED)
# libwebp for the program's picture reader (an animation's first frame alone,
# straight into its canvas) and the SDK's picture check, which decodes a WebP
# as the reader does.
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebpdemux libwebp)
# libjpeg for the one decode of a JPEG from outside, which the program's
# picture reader and the SDK's picture check share.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)

# mbedTLS 2.28 ships neither pkg-config nor CMake files.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/md5.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(qiv_mbedcrypto INTERFACE)
target_include_directories(qiv_mbedcrypto INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(qiv_mbedcrypto INTERFACE ${MBEDCRYPTO_LIBRARY})

find_package(GTest REQUIRED)
