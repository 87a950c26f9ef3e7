# The deployment values, fixed when the updater is built. They reach the code
# through one generated header and nowhere else; none is printed by the build.

set(_default_service_url "https://127.0.0.1:8443")
set(_default_web_origin "https://www.example.com")
set(AUTOUPDATE_SERVICE_URL "${_default_service_url}" CACHE STRING
    "Base URL (https origin) of the update service")
set(AUTOUPDATE_WEB_ORIGIN "${_default_web_origin}" CACHE STRING
    "The client's web origin (https); a placeholder until the vendor sets it")
set(AUTOUPDATE_TOKEN_KEY "" CACHE STRING
    "Launch-token key shared with the client: 32 hex digits (16 bytes)")
set(AUTOUPDATE_CA_FILE "" CACHE FILEPATH
    "PEM file of CA certificates trusted in addition to the system's trust store")
option(AUTOUPDATE_SYSTEM_TRUST_ONLY
    "Trust only the roots already in the Windows store, knowingly: Windows fetches many roots \
only when its own TLS first needs them, which OpenSSL never triggers" OFF)
set(AUTOUPDATE_SKIN_PASSWORD "9k8j7h6g" CACHE STRING "Password of the embedded skin package")
set(AUTOUPDATE_PACKAGE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key (64 hex digits) that every package and release must be signed with; \
two, comma-separated, while the key rotates; empty: none")
option(AUTOUPDATE_VERIFY_PACKAGE_DIGEST
    "Check a package against the MD5 digest in its file name before unpacking it" ON)
set(AUTOUPDATE_MAX_PACKAGE_BYTES "4294967296" CACHE STRING
    "The largest package file the updater downloads, in bytes (the free space bounds it too)")
set(AUTOUPDATE_FIRST_START_SECONDS "0" CACHE STRING
    "After a run that installed packages, how long the updater watches the client start; a \
crash within it puts the previous release back. 0: it does not watch")
option(AUTOUPDATE_BACKGROUND_FETCH
    "With a release on offer to an installed client, start the client at once and fetch the \
release in the background, never on a metered connection; it installs at the next start" OFF)
mark_as_advanced(AUTOUPDATE_TOKEN_KEY AUTOUPDATE_SKIN_PASSWORD)

if(NOT AUTOUPDATE_FIRST_START_SECONDS MATCHES "^(0|[1-9][0-9]?[0-9]?)$")
    message(FATAL_ERROR "AUTOUPDATE_FIRST_START_SECONDS must be a whole number of seconds, 0 to 999")
endif()
if(NOT AUTOUPDATE_MAX_PACKAGE_BYTES MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "AUTOUPDATE_MAX_PACKAGE_BYTES must be a whole number of bytes above 0")
endif()

set(_key_hint "Give it with -DAUTOUPDATE_TOKEN_KEY=<32 hex digits>: the 16-byte AES key \
with which the client decrypts its launch token.")
# Every build needs the key; the test presets carry a test key of their own.
if(AUTOUPDATE_TOKEN_KEY STREQUAL "")
    message(FATAL_ERROR "AUTOUPDATE_TOKEN_KEY is not set. ${_key_hint}")
elseif(NOT AUTOUPDATE_TOKEN_KEY MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "AUTOUPDATE_TOKEN_KEY is malformed: only hex digits are allowed. ${_key_hint}")
else()
    string(LENGTH "${AUTOUPDATE_TOKEN_KEY}" _key_length)
    if(NOT _key_length EQUAL 32)
        message(FATAL_ERROR "AUTOUPDATE_TOKEN_KEY is malformed: it has ${_key_length} hex digits, "
                            "not 32. ${_key_hint}")
    endif()
endif()
string(REGEX REPLACE "([0-9A-Fa-f][0-9A-Fa-f])" "0x\\1, " AUTOUPDATE_TOKEN_KEY_BYTES "${AUTOUPDATE_TOKEN_KEY}")

# A build to ship names its own service and web origin.
if(AUTOUPDATE_SHIPPING)
    foreach(_setting SERVICE_URL WEB_ORIGIN)
        string(TOLOWER "${_setting}" _lower)
        if(AUTOUPDATE_${_setting} STREQUAL _default_${_lower})
            message(FATAL_ERROR "AUTOUPDATE_${_setting} is not set: a build to ship gives it with "
                                "-DAUTOUPDATE_${_setting}=https://... (the default, "
                                "${_default_${_lower}}, serves only for trying the updater).")
        endif()
    endforeach()
endif()

# The updater's TLS (OpenSSL) sees only the roots already in the Windows
# store; Windows adds many roots only when its own TLS first needs them. So
# a build to ship says which roots it trusts.
if(AUTOUPDATE_CA_FILE AND AUTOUPDATE_SYSTEM_TRUST_ONLY)
    message(FATAL_ERROR "AUTOUPDATE_CA_FILE and AUTOUPDATE_SYSTEM_TRUST_ONLY contradict each other: "
                        "give one of them.")
endif()
if(AUTOUPDATE_SHIPPING AND NOT AUTOUPDATE_CA_FILE AND NOT AUTOUPDATE_SYSTEM_TRUST_ONLY)
    message(FATAL_ERROR "A build to ship must be told which roots to trust. The updater's TLS "
                        "(OpenSSL) trusts only the roots already in the Windows store, and on a "
                        "fresh machine Windows may not yet have the root your service's or your "
                        "package host's certificate chain ends in: every update would fail there. "
                        "Give -DAUTOUPDATE_CA_FILE=roots.pem with those roots (the README says how "
                        "to find them), or -DAUTOUPDATE_SYSTEM_TRUST_ONLY=ON to trust the system "
                        "store only, knowing this.")
endif()

foreach(_origin AUTOUPDATE_SERVICE_URL AUTOUPDATE_WEB_ORIGIN)
    if(NOT ${_origin} MATCHES "^https://[^/]+$")
        message(FATAL_ERROR "${_origin} must be an https origin such as https://host or https://host:port")
    endif()
endforeach()

# Two keys, old and new, while the vendor's offline key rotates.
if(NOT AUTOUPDATE_PACKAGE_PUBLIC_KEY STREQUAL "" AND
   NOT AUTOUPDATE_PACKAGE_PUBLIC_KEY MATCHES "^[0-9A-Fa-f]+(,[0-9A-Fa-f]+)?$")
    message(FATAL_ERROR "AUTOUPDATE_PACKAGE_PUBLIC_KEY is malformed: only hex digits are allowed, "
                        "and one comma between two keys. Give the raw Ed25519 public key as 64 hex "
                        "digits, as autoupdate-package --generate-key prints it.")
endif()
string(REPLACE "," ";" _public_keys "${AUTOUPDATE_PACKAGE_PUBLIC_KEY}")
foreach(_public_key IN LISTS _public_keys)
    string(LENGTH "${_public_key}" _public_key_length)
    if(NOT _public_key_length EQUAL 64)
        message(FATAL_ERROR "AUTOUPDATE_PACKAGE_PUBLIC_KEY is malformed: a key has "
                            "${_public_key_length} hex digits, not 64.")
    endif()
endforeach()

set(AUTOUPDATE_CA_PEM "")
if(AUTOUPDATE_CA_FILE)
    if(NOT EXISTS "${AUTOUPDATE_CA_FILE}")
        message(FATAL_ERROR "AUTOUPDATE_CA_FILE names a file that does not exist")
    endif()
    file(READ "${AUTOUPDATE_CA_FILE}" AUTOUPDATE_CA_PEM)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${AUTOUPDATE_CA_FILE}")
endif()

# Escaped as C string literals so that no value can break the generated header.
function(_c_string_literal out value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "\r" "" value "${value}")
    string(REPLACE "\n" "\\n\"\n    \"" value "${value}")
    set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
_c_string_literal(AUTOUPDATE_SERVICE_URL_LITERAL "${AUTOUPDATE_SERVICE_URL}")
_c_string_literal(AUTOUPDATE_WEB_ORIGIN_LITERAL "${AUTOUPDATE_WEB_ORIGIN}")
_c_string_literal(AUTOUPDATE_CA_PEM_LITERAL "${AUTOUPDATE_CA_PEM}")
_c_string_literal(AUTOUPDATE_SKIN_PASSWORD_LITERAL "${AUTOUPDATE_SKIN_PASSWORD}")
foreach(_switch VERIFY_PACKAGE_DIGEST BACKGROUND_FETCH)
    if(AUTOUPDATE_${_switch})
        set(AUTOUPDATE_${_switch}_VALUE true)
    else()
        set(AUTOUPDATE_${_switch}_VALUE false)
    endif()
endforeach()

set(_generated "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/DeploymentSettings.h.in"
               "${_generated}/DeploymentSettings.h" @ONLY)
add_library(autoupdate_settings INTERFACE)
target_include_directories(autoupdate_settings INTERFACE "${_generated}")
