# The App screen's redraw speed under a continuously drawing main App (a small Qt program).
if(ZEL_WITH_QT)
  add_executable(screen_redraw_bench ${CMAKE_CURRENT_LIST_DIR}/screen_redraw_bench.cpp)
  # App memory as the screen tests fake it.
  target_include_directories(screen_redraw_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(screen_redraw_bench PRIVATE zel_appui_qt)
endif()
