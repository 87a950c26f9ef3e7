# One set of target names for both builds:
#   deps::curl deps::openssl deps::jsoncpp deps::cryptopp deps::minizip
#   deps::pugixml deps::gtest deps::gmock deps::httplib deps::libdeflate deps::zstd
# Natively they come from Debian's -dev packages; for Windows from the static
# libraries that cmake/build-windows-deps.sh cross-builds.

function(_deps_interface name)
    add_library(deps::${name} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(deps::${name} INTERFACE ${ARGN})
endfunction()

set(AUTOUPDATE_DEPS_PREFIX "" CACHE PATH
    "Prefix of the dependencies that cmake/build-windows-deps.sh makes (default: its cache)")
if(NOT AUTOUPDATE_DEPS_PREFIX)
    execute_process(
        COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/build-windows-deps.sh" --print-prefix
        OUTPUT_VARIABLE _prefix OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(AUTOUPDATE_DEPS_PREFIX "${_prefix}" CACHE PATH "" FORCE)
endif()
set(_p "${AUTOUPDATE_DEPS_PREFIX}")
if(WIN32)
    set(_stamps openssl curl cryptopp jsoncpp pugixml zlib-minizip gtest httplib libdeflate zstd)
else()
    set(_stamps minizip-sources)
endif()
foreach(_stamp IN LISTS _stamps)
    if(NOT EXISTS "${_p}/.stamps/${_stamp}")
        message(FATAL_ERROR
            "The dependencies are not built (${_stamp} missing in ${_p}).\n"
            "Run: cmake/build-windows-deps.sh")
    endif()
endforeach()

if(WIN32)
    function(_deps_static name lib)
        add_library(deps::${name}_lib STATIC IMPORTED GLOBAL)
        set_target_properties(deps::${name}_lib PROPERTIES IMPORTED_LOCATION "${_p}/lib/${lib}")
        target_include_directories(deps::${name}_lib SYSTEM INTERFACE "${_p}/include")
        # On the library itself, so that the linker sees what it needs after it.
        target_link_libraries(deps::${name}_lib INTERFACE ${ARGN})
        _deps_interface(${name} deps::${name}_lib)
    endfunction()

    _deps_static(zlib libz.a)
    _deps_static(openssl_crypto libcrypto.a ws2_32 crypt32 bcrypt)
    _deps_static(openssl libssl.a deps::openssl_crypto)
    _deps_static(curl libcurl.a deps::openssl deps::zlib ws2_32 crypt32 bcrypt wldap32 secur32)
    target_compile_definitions(deps::curl_lib INTERFACE CURL_STATICLIB)
    _deps_static(jsoncpp libjsoncpp.a)
    _deps_static(cryptopp libcryptopp.a)
    _deps_static(minizip libminizip.a deps::zlib)
    _deps_static(pugixml libpugixml.a)
    _deps_static(libdeflate libdeflate.a)
    _deps_static(zstd libzstd.a)
    _deps_static(gtest libgtest.a)
    _deps_static(gmock libgmock.a deps::gtest)
    # The single-header form: the server code is compiled into each user.
    _deps_interface(httplib deps::openssl ws2_32 crypt32)
    target_include_directories(deps::httplib SYSTEM INTERFACE "${_p}/include")
    target_compile_definitions(deps::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
else()
    find_package(PkgConfig REQUIRED)
    find_package(CURL REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(ZLIB REQUIRED)
    find_package(GTest REQUIRED)
    pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
    pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
    pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
    pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

    _deps_interface(zlib ZLIB::ZLIB)
    _deps_interface(openssl OpenSSL::SSL OpenSSL::Crypto)
    _deps_interface(curl CURL::libcurl)
    _deps_interface(jsoncpp PkgConfig::JSONCPP)
    _deps_interface(cryptopp PkgConfig::CRYPTOPP)
    # zlib's own minizip, as in the Windows build.
    set(_minizip "${_p}/src/minizip")
    add_library(deps_minizip STATIC "${_minizip}/ioapi.c" "${_minizip}/unzip.c" "${_minizip}/zip.c")
    target_include_directories(deps_minizip SYSTEM INTERFACE "${_p}/src")
    target_include_directories(deps_minizip PRIVATE "${_minizip}")
    target_link_libraries(deps_minizip PUBLIC ZLIB::ZLIB)
    set_target_properties(deps_minizip PROPERTIES POSITION_INDEPENDENT_CODE ON)
    _deps_interface(minizip deps_minizip)
    _deps_interface(pugixml PkgConfig::PUGIXML)
    _deps_interface(libdeflate PkgConfig::LIBDEFLATE)
    _deps_interface(zstd PkgConfig::ZSTD)
    _deps_interface(gtest GTest::gtest)
    _deps_interface(gmock GTest::gmock)
    # Debian splits the library into a header and a shared library built with TLS.
    _deps_interface(httplib PkgConfig::HTTPLIB deps::openssl)
    target_compile_definitions(deps::httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
endif()
