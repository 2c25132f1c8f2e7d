# The App screen, action regions and UI services.
#   zel_appui          plain C++: colours, drawing primitives, regions, the UI services
#   zel_appui_glyphs   the glyph tables, generated at build time from the CJK font (Qt tool)
#   zel_appui_qt       the screen in the main window: bitmaps, painting, hooks, pointer
add_library(zel_appui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_colors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_draw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regions_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/appui_service.cpp)
zel_export_folder(zel_appui)
target_link_libraries(zel_appui PUBLIC zel_util zel_platform Threads::Threads)
# appkit/include: the input events the program shares with the App kit.
target_include_directories(zel_appui PUBLIC ${PROJECT_SOURCE_DIR}/appkit/include)

if(ZEL_WITH_QT)
  find_file(ZEL_CJK_FONT NotoSansCJK-Regular.ttc
    PATHS /usr/share/fonts/opentype/noto /usr/share/fonts/truetype/noto NO_DEFAULT_PATH)
  if(NOT ZEL_CJK_FONT)
    message(FATAL_ERROR "NotoSansCJK-Regular.ttc not found: install fonts-noto-cjk (scripts/deps.sh)")
  endif()
  add_executable(screen_glyphgen ${CMAKE_CURRENT_LIST_DIR}/screen_glyphgen_qt.cpp)
  target_link_libraries(screen_glyphgen PRIVATE zel_platform Qt6::Gui)
  zel_export_folder(screen_glyphgen)
  set(glyph_source ${CMAKE_CURRENT_BINARY_DIR}/screen_glyphs_data.cpp)
  add_custom_command(OUTPUT ${glyph_source}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:screen_glyphgen> ${ZEL_CJK_FONT} ${glyph_source}
    DEPENDS screen_glyphgen ${ZEL_CJK_FONT}
    COMMENT "Rendering the App screen's glyph tables")
  add_library(zel_appui_glyphs STATIC ${glyph_source})
  zel_export_folder(zel_appui_glyphs)
  # A flat table: no optimisation or debug information worth the time.
  set_source_files_properties(${glyph_source} PROPERTIES COMPILE_OPTIONS "-O0;-g0")

  add_library(zel_appui_qt STATIC
    ${CMAKE_CURRENT_LIST_DIR}/screen_qt.h
    ${CMAKE_CURRENT_LIST_DIR}/screen_qt.cpp)
  target_link_libraries(zel_appui_qt PUBLIC zel_appui zel_appui_glyphs zel_appstate zel_platform_qt Qt6::Widgets)
endif()
