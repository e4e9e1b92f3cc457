# Precompiled headers: the Qt, standard-library, JSON and test-framework headers that most files
# include, parsed once per build rather than in each of several hundred files (the largest part of
# a cold build on two cores). Two of them: one for the product's libraries, made with the build's
# own flags, and one for the test programs, made with theirs (tests/CMakeLists.txt).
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

# Whether a target of ours (each links Qt Core, most through platform/core) takes a precompiled
# header made with Qt Core's definitions: none of its libraries found through pkg-config brings
# definitions of its own (libpulse's -D_REENTRANT, which the C library's headers test).
function(tarvo_takes_precompiled_header target result)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(library MATCHES "^PkgConfig::" AND TARGET ${library})
      get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
      if(options MATCHES "(^|;)-D")
        set(${result} FALSE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${result} TRUE PARENT_SCOPE)
endfunction()

# tarvo_reuse_precompiled_header(<carrier> <folder>...): every static library and program defined
# in those folders (and the folders below them) that can take the carrier's header compiles with
# it.
function(tarvo_reuse_precompiled_header carrier)
  foreach(folder IN LISTS ARGN)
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
    if(subfolders)
      tarvo_reuse_precompiled_header(${carrier} ${subfolders})
    endif()
  endforeach()
endfunction()

# The product's libraries and programs.
function(tarvo_precompile_product_headers)
  tarvo_add_precompiled_header(tarvo_product_pch
    HEADERS ${tarvo_pch_qt_headers} ${tarvo_pch_std_headers} <nlohmann/json.hpp>
    LINK nlohmann_json::nlohmann_json)
  tarvo_reuse_precompiled_header(tarvo_product_pch ${ARGN})
endfunction()
