# Authenticode signing of the shipped autoupdate.exe with osslsigncode. An
# unsigned program that downloads and starts programs is what SmartScreen
# warns about and what antivirus products quarantine first.

set(AUTOUPDATE_SIGNING_CERT "" CACHE FILEPATH
    "Code-signing certificate (PEM; the chain up to the root, leaf first) for autoupdate.exe")
set(AUTOUPDATE_SIGNING_KEY "" CACHE FILEPATH
    "Private key (PEM, unencrypted) of the code-signing certificate")
set(AUTOUPDATE_TIMESTAMP_URL "" CACHE STRING
    "RFC 3161 time-stamping service to countersign with; empty: no timestamp")

if(AUTOUPDATE_SHIPPING)
    if(AUTOUPDATE_SIGNING_CERT AND AUTOUPDATE_SIGNING_KEY)
        foreach(_file AUTOUPDATE_SIGNING_CERT AUTOUPDATE_SIGNING_KEY)
            if(NOT EXISTS "${${_file}}")
                message(FATAL_ERROR "${_file} names a file that does not exist")
            endif()
        endforeach()
        find_program(OSSLSIGNCODE osslsigncode REQUIRED)
    elseif(AUTOUPDATE_SIGNING_CERT OR AUTOUPDATE_SIGNING_KEY)
        message(FATAL_ERROR "Give both AUTOUPDATE_SIGNING_CERT and AUTOUPDATE_SIGNING_KEY, or "
                            "neither.")
    else()
        message(WARNING "autoupdate.exe will be UNSIGNED: no AUTOUPDATE_SIGNING_CERT and "
                        "AUTOUPDATE_SIGNING_KEY were given. Windows SmartScreen warns about "
                        "unsigned programs, and antivirus products may quarantine it.")
    endif()
endif()

# Signs TARGET's file in place once it is built, or says plainly that it is
# unsigned.
function(autoupdate_sign target)
    if(NOT (AUTOUPDATE_SIGNING_CERT AND AUTOUPDATE_SIGNING_KEY))
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E echo
                    "$<TARGET_FILE_NAME:${target}> is UNSIGNED (no code-signing certificate given)")
        return()
    endif()
    set(_timestamp)
    if(AUTOUPDATE_TIMESTAMP_URL)
        set(_timestamp -ts "${AUTOUPDATE_TIMESTAMP_URL}")
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${OSSLSIGNCODE}" sign -certs "${AUTOUPDATE_SIGNING_CERT}"
                -key "${AUTOUPDATE_SIGNING_KEY}" -n "MarlowBridge updater"
                ${_timestamp} -in $<TARGET_FILE:${target}> -out $<TARGET_FILE:${target}>.signed
        COMMAND ${CMAKE_COMMAND} -E rename $<TARGET_FILE:${target}>.signed $<TARGET_FILE:${target}>
        COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
        VERBATIM)
endfunction()
