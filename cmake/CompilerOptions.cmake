# Warning and sanitizer flags, carried by an interface target so that they
# apply to our own code only, never to the dependencies' headers.
add_library(autoupdate_warnings INTERFACE)
target_compile_options(autoupdate_warnings INTERFACE -Wall -Wextra)
# GCC 12 reports false -Wrestrict overlaps inside std::string at -O3 (GCC bug
# 105329); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(autoupdate_warnings INTERFACE -Wno-restrict)
endif()
if(AUTOUPDATE_WERROR)
    target_compile_options(autoupdate_warnings INTERFACE -Werror)
endif()

if(WIN32)
    # Target Windows 7 and later; the narrow (ANSI) Win32 functions are the ones we call.
    target_compile_definitions(autoupdate_warnings INTERFACE
        _WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
    # One self-contained executable: no DLLs of the compiler beside it.
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(AUTOUPDATE_FUZZ)
    # Every library is instrumented for coverage; the fuzz targets link libFuzzer.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(AUTOUPDATE_SANITIZE AND NOT WIN32)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(AUTOUPDATE_SHIPPING)
    # Debug information for the file that is split off the shipped exe.
    add_compile_options(-g)
endif()
