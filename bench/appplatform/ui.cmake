# The App screen's redraw speed under a continuously drawing main App (a small Qt program).
if(ZEL_WITH_QT)
  add_executable(screen_redraw_bench ${CMAKE_CURRENT_LIST_DIR}/screen_redraw_bench.cpp)
  # App memory as the screen tests fake it.
  target_include_directories(screen_redraw_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(screen_redraw_bench PRIVATE zel_appui_qt)
endif()
# The same in the program's main window, under a real main App run by the App platform.
if(ZEL_WITH_QT)
  add_executable(screen_app_bench ${CMAKE_CURRENT_LIST_DIR}/screen_app_bench.cpp)
  target_link_libraries(screen_app_bench PRIVATE zel_app_qt)
  if(NOT TARGET zel_thumb_apps)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/apps ${PROJECT_BINARY_DIR}/tests/apps)
  endif()
  target_compile_definitions(screen_app_bench PRIVATE ZEL_THUMB_APP_DIR="${ZEL_THUMB_APP_DIR}")
  add_dependencies(screen_app_bench zel_platform_apps)
endif()
