# Precompiled headers: the Qt, standard-library and test-framework headers that most files
# include, parsed once per build rather than in each of several hundred files (the largest part of
# a cold build on two cores). The JSON library stays out: a file that takes a header pays for
# loading all of it, and with the JSON library that was about a second more in every file, while
# only the few files that read or write JSON include it (headers name its types through
# <nlohmann/json_fwd.hpp>). One for the product's libraries, made with the build's own flags, and
# one for each kind of test program, made with theirs (tests/CMakeLists.txt).
#
# GCC takes a precompiled header only in a file compiled with the same flags and with every
# definition the header was made with. So each is made by a small carrier target that has only
# the definitions all of its users share (Qt Core's, the build type's, GoogleTest's for the
# tests), from headers that test none of the definitions that vary between targets (which Qt
# modules a target links, the tests' paths). -Winvalid-pch, which CMake adds, says so if a file
# cannot take it.
#
# A header in it is seen by every file that takes it, included or not: a build with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON shows a file that leans on that.

# Qt Core's only: every user has its include folders, so a file that cannot take the header still
# compiles with it included as text.
set(tarvo_pch_qt_headers
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QFileInfo> <QObject> <QPointer> <QString> <QStringList>
  <QTimer> <QUrl>)
set(tarvo_pch_std_headers
  <algorithm> <array> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional> <string>
  <thread> <utility> <vector>)

# tarvo_add_precompiled_header(<carrier> HEADERS <header>... [LINK <target>...]): a carrier
# library `carrier` that makes a precompiled header of those headers, with Qt Core's and the linked
# targets' definitions.
function(tarvo_add_precompiled_header carrier)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
  add_library(${carrier} STATIC ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaderCarrier.cpp)
  target_link_libraries(${carrier} PRIVATE Qt6::Core ${ARG_LINK})
  target_precompile_headers(${carrier} PRIVATE ${ARG_HEADERS})
endfunction()

# The targets whose usage requirements (definitions among them) reach a target's files: the ones it
# links and, through each, those that one passes on (a library's private ones, $<LINK_ONLY:...>,
# pass none on). Imported targets of another folder that are not global stay out of sight.
function(tarvo_linked_targets target result)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  while(queue)
    list(POP_FRONT queue library)
    if(library MATCHES "^\\$<" OR NOT TARGET "${library}")
      continue()
    endif()
    get_target_property(aliased ${library} ALIASED_TARGET)
    if(aliased)
      set(library ${aliased})
    endif()
    if(library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    get_target_property(passed_on ${library} INTERFACE_LINK_LIBRARIES)
    if(passed_on)
      list(APPEND queue ${passed_on})
    endif()
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
endfunction()

# Whether a target of ours (each links Qt Core, most through platform/core) takes a precompiled
# header made with Qt Core's definitions: none of its libraries found through pkg-config brings
# definitions of its own (libpulse's -D_REENTRANT, which the C library's headers test).
function(tarvo_takes_precompiled_header target result)
  tarvo_linked_targets(${target} libraries)
  foreach(library IN LISTS libraries)
    if(library MATCHES "^PkgConfig::")
      get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
      if(options MATCHES "(^|;)-D")
        set(${result} FALSE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# tarvo_reuse_precompiled_header(<carrier> [TOP_ONLY] <folder>...): every static library and
# program defined in those folders (and the folders below them, unless TOP_ONLY) that can take the
# carrier's header compiles with it.
function(tarvo_reuse_precompiled_header carrier)
  cmake_parse_arguments(ARG "TOP_ONLY" "" "" ${ARGN})
  foreach(folder IN LISTS ARG_UNPARSED_ARGUMENTS)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
        tarvo_takes_precompiled_header(${target} takes)
        if(takes)
          target_precompile_headers(${target} REUSE_FROM ${carrier})
        endif()
      endif()
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    if(subfolders AND NOT ARG_TOP_ONLY)
      tarvo_reuse_precompiled_header(${carrier} ${subfolders})
    endif()
  endforeach()
endfunction()

# tarvo_precompile_test_headers(<folder>...): the test programs and their support libraries in
# those folders compile with a header of their kind, made once per kind with the tests' flags:
# GoogleTest, Qt Core, and Qt Gui's or Qt Widgets' common classes for a target that links those
# (their headers test none of the modules' definitions, so a target linking more modules takes it
# too). Qt Test stays out: its headers test the definitions it gives each folder (its build and
# source folders), so no header made once could serve two folders. Targets without GoogleTest (the
# fixtures' own small programs) compile without.
function(tarvo_precompile_test_headers)
  _tarvo_precompile_test_headers_in(${ARGN})
endfunction()

function(_tarvo_precompile_test_headers_in)
  foreach(folder IN LISTS ARGN)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT (type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE"))
        continue()
      endif()
      tarvo_takes_precompiled_header(${target} takes)
      tarvo_linked_targets(${target} libraries)
      if(NOT takes OR NOT "GTest::gtest" IN_LIST libraries)
        continue()
      endif()
      set(headers <gtest/gtest.h> ${tarvo_pch_qt_headers} ${tarvo_pch_std_headers} <QProcess> <QTemporaryDir>)
      set(links GTest::gtest)
      set(kind core)
      if("Qt6::Gui" IN_LIST libraries)
        list(APPEND headers <QColor> <QGuiApplication> <QImage> <QPainter> <QScreen>)
        set(links Qt6::Gui)
        set(kind gui)
        if("Qt6::Widgets" IN_LIST libraries)
          list(APPEND headers <QApplication> <QLabel> <QWidget>)
          set(links Qt6::Widgets)
          set(kind widgets)
        endif()
      endif()
      set(carrier tarvo_test_pch_${kind})
      if(NOT TARGET ${carrier})
        tarvo_add_precompiled_header(${carrier} HEADERS ${headers} LINK GTest::gtest ${links})
      endif()
      target_precompile_headers(${target} REUSE_FROM ${carrier})
    endforeach()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    if(subfolders)
      _tarvo_precompile_test_headers_in(${subfolders})
    endif()
  endforeach()
endfunction()

# The product's libraries and programs.
function(tarvo_precompile_product_headers)
  tarvo_add_precompiled_header(tarvo_product_pch HEADERS ${tarvo_pch_qt_headers} ${tarvo_pch_std_headers})
  tarvo_reuse_precompiled_header(tarvo_product_pch ${ARGN})
endfunction()
