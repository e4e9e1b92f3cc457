# What every benchmark's CMakeLists.txt includes first, after its project(): the language level,
# the warnings, the paths (TARVO_ROOT, bench_dir) and the product's libraries.
#
# A benchmark builds two ways. As part of the product's build (TARVO_BUILD_BENCHMARKS, on by
# default), so that CI compiles every benchmark and none can rot: its folder then reuses the
# product's targets, already defined, and is held to the product's flags (-Werror included).
# Or as a project of its own (`cmake -S bench/<name>`, Release, as bench/README.md shows): the
# product is then added here without its tests, and only what the benchmark links is built.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
# No benchmark declares a QObject of its own: no moc step for any of them.
set(CMAKE_AUTOMOC OFF)

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH bench_dir)
cmake_path(GET bench_dir PARENT_PATH TARVO_ROOT)

if(NOT TARGET tarvo::platform_core)
  set(TARVO_BUILD_TESTS OFF CACHE BOOL "A benchmark's own build builds no test suites" FORCE)
  set(TARVO_BUILD_BENCHMARKS OFF CACHE BOOL "A benchmark's own build builds no other benchmark" FORCE)
  add_subdirectory(${TARVO_ROOT} tarvo EXCLUDE_FROM_ALL)
  # The product's warning flags hold in the product's folder only; the benchmark's code takes the same.
  add_compile_options(-Wall -Wextra)
  if(TARVO_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

# What the benchmarks share (MeasuredProcess, Spread.h, RandomFile.h), compiled once for all of them.
if(NOT TARGET tarvo_bench_common)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
  add_library(tarvo_bench_common STATIC ${bench_dir}/common/MeasuredProcess.cpp)
  target_include_directories(tarvo_bench_common PUBLIC ${bench_dir}/common)
  target_link_libraries(tarvo_bench_common PUBLIC Qt6::Core)
endif()
