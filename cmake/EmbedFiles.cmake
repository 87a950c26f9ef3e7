# Files built into a program as bytes: autoupdate_embed_files(OUTPUT CPP
# NAMESPACE NS ARRAY NAME FILES f1 f2 ..) writes CPP at build time, whenever
# a file changes, defining
#   extern const EmbeddedFile NAME[]; extern const std::size_t NAME_count;
# with each file's name (without its folder) and bytes.
set(AUTOUPDATE_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFiles.cmake")

function(autoupdate_embed_files)
  cmake_parse_arguments(EMBED "" "OUTPUT;NAMESPACE;ARRAY;HEADER" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT "${EMBED_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DEMBED_OUTPUT=${EMBED_OUTPUT}" "-DEMBED_NAMESPACE=${EMBED_NAMESPACE}"
            "-DEMBED_ARRAY=${EMBED_ARRAY}" "-DEMBED_HEADER=${EMBED_HEADER}" "-DEMBED_FILES=${EMBED_FILES}"
            -P "${AUTOUPDATE_EMBED_SCRIPT}"
    DEPENDS ${EMBED_FILES} "${AUTOUPDATE_EMBED_SCRIPT}"
    COMMENT "Embedding ${EMBED_ARRAY}"
    VERBATIM)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUTPUT)
  set(code "// Made by cmake/EmbedFiles.cmake from ${EMBED_FILES}; edit those instead.\n")
  string(APPEND code "#include \"${EMBED_HEADER}\"\n\nnamespace ${EMBED_NAMESPACE} {\n\nnamespace {\n\n")
  set(entries "")
  set(index 0)
  foreach(file IN LISTS EMBED_FILES)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND code "const unsigned char kFile${index}[] = {${bytes}0};\n")
    get_filename_component(name "${file}" NAME)
    string(APPEND entries "    {\"${name}\", kFile${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND code "\n}  // namespace\n\nconst EmbeddedFile ${EMBED_ARRAY}[] = {\n${entries}};\n")
  string(APPEND code "const std::size_t ${EMBED_ARRAY}_count = ${index};\n\n}  // namespace ${EMBED_NAMESPACE}\n")
  file(WRITE "${EMBED_OUTPUT}.part" "${code}")
  file(RENAME "${EMBED_OUTPUT}.part" "${EMBED_OUTPUT}")
endif()
