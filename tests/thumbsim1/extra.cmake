# Test Apps for the step-by-step comparison with the reference core: built by
# tests/apps with the ARM cross compiler, read by the *_apps_test executables
# from ZEL_THUMB_APP_DIR.
if(NOT TARGET zel_thumb_apps)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/apps ${PROJECT_BINARY_DIR}/tests/apps)
endif()
foreach(t thumbsim1_handlers_lockstep_apps_test)
  if(TARGET ${t})
    add_dependencies(${t} zel_thumb_apps)
    target_compile_definitions(${t} PRIVATE ZEL_THUMB_APP_DIR="${ZEL_THUMB_APP_DIR}")
  endif()
endforeach()
