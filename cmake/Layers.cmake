# The layers of the updater, one folder each, from the bottom: platform/;
# encoding/ (hex, digests and code-page texts, which the service uses too);
# record/ (the run's shared record, product names and message texts);
# archive/; http/; wire/ (what the updater and the service both speak);
# install/; serviceclient/; ui/kit/; ui/; app/. The reference service's
# layers sit in server/: catalogue/, answers/, store/, live/, http/, console/, and its
# program in main/. Each is a library whose headers only the targets that
# link it can include: its include root holds links to its own folder and
# nothing else, so an include that points the wrong way does not compile.
#
#   autoupdate_layer(TARGET HEADERS path...)   paths relative to the source root
function(autoupdate_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "HEADERS")
    set(root "${CMAKE_BINARY_DIR}/layers/${target}")
    foreach(path IN LISTS layer_HEADERS)
        set(link "${root}/${path}")
        get_filename_component(parent "${link}" DIRECTORY)
        file(MAKE_DIRECTORY "${parent}")
        if(NOT EXISTS "${link}")
            file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${path}" "${link}" SYMBOLIC)
        endif()
    endforeach()
    target_include_directories(${target} PUBLIC "${root}")
    target_link_libraries(${target} PRIVATE autoupdate_warnings)
endfunction()

# Fails the configure step when one of TARGETS links a library of the project
# (autoupdate_*) that no pattern of MAY matches: a layer's include root
# follows its links, so this keeps a whole product off another's folders.
#
#   autoupdate_links_only(TARGETS target... MAY regex... WHY text)
function(autoupdate_links_only)
    cmake_parse_arguments(PARSE_ARGV 0 only "" "WHY" "TARGETS;MAY")
    foreach(target IN LISTS only_TARGETS)
        get_target_property(links ${target} LINK_LIBRARIES)
        foreach(link IN LISTS links)
            if(NOT link MATCHES "^autoupdate_" OR link STREQUAL "autoupdate_warnings")
                continue()
            endif()
            set(allowed FALSE)
            foreach(pattern IN LISTS only_MAY)
                if(link MATCHES "^${pattern}$")
                    set(allowed TRUE)
                endif()
            endforeach()
            if(NOT allowed)
                message(FATAL_ERROR "${target} links ${link}: ${only_WHY}")
            endif()
        endforeach()
    endforeach()
endfunction()
