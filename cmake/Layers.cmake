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
