# Precompiled headers: the Qt, QCoro and standard headers most files of a library include,
# parsed once per library instead of once per file (the tests have theirs, tests/CMakeLists.txt).
# Every file still includes what it uses; -DQUILLORA_PCH=OFF builds each on its own includes,
# which shows a missing one.
option(QUILLORA_PCH "Precompiled headers for the libraries and the tests" ON)

# ccache caches a compile that uses a precompiled header only when it is told to accept one
# (its manual: sloppiness pch_defines,time_macros; no file here reads __DATE__ or __TIME__).
# A ccache launcher is given that setting, so that a cached build stays cached.
if(QUILLORA_PCH AND CMAKE_CXX_COMPILER_LAUNCHER)
  list(GET CMAKE_CXX_COMPILER_LAUNCHER 0 launcher)
  get_filename_component(launcher "${launcher}" NAME)
  if(launcher STREQUAL "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endif()

# After the libraries are defined.
function(quillora_precompile_libraries)
  if(NOT QUILLORA_PCH)
    return()
  endif()
  set(common
    <QByteArray> <QCoro/QCoroTask> <QFile> <QFileInfo> <QList> <QObject> <QPointer> <QString>
    <QStringList> <QTimer> <chrono> <functional> <memory> <optional> <vector>)
  # C++ headers for C++ files only: a library's C sources (the Wayland protocol code) get none.
  list(TRANSFORM common REPLACE "<(.+)>" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(quillora_platform PRIVATE ${common})
  set(core_headers <QCoro/QCoroFuture> <QDateTime> <QJsonDocument> <QJsonObject> <QUrl>)
  list(TRANSFORM core_headers REPLACE "<(.+)>" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(quillora_core PRIVATE ${common} ${core_headers})
  set(ui_headers <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
  list(TRANSFORM ui_headers REPLACE "<(.+)>" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(quillora_ui PRIVATE ${common} ${ui_headers})
  # A header whose user's flags do not fit is skipped, and the build log says so.
  foreach(library quillora_platform quillora_core quillora_ui)
    target_compile_options(${library} PRIVATE -Winvalid-pch)
  endforeach()
endfunction()
