# zel_export_folder(TARGET [FOLDER folder])
# Gives TARGET the include folder of one src/ folder and of nothing else: a root in the build
# tree that holds one link, named after the folder, to src/<folder>. Headers keep their folder
# in their name ("appstate/appstate.h"), and a target reaches a folder's headers only when it
# links that folder's library, directly or through PUBLIC links. FOLDER defaults to the folder
# of the calling CMakeLists.txt.
function(zel_export_folder target)
  cmake_parse_arguments(E "" "FOLDER" "" ${ARGN})
  if(NOT E_FOLDER)
    get_filename_component(E_FOLDER ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set(original ${PROJECT_SOURCE_DIR}/src/${E_FOLDER})
  set(root ${PROJECT_BINARY_DIR}/include/${E_FOLDER})
  set(link ${root}/${E_FOLDER})
  set(current "")
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
  endif()
  if(NOT current STREQUAL original)
    file(MAKE_DIRECTORY ${root})
    file(REMOVE ${link})
    file(CREATE_LINK ${original} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
