# Installing a program as a signed copy:
#
#   <prefix>/<libexecdir>/tarvo/<bundle id>/<binary>          the install folder, with
#   <prefix>/<libexecdir>/tarvo/<bundle id>/tarvo-manifest.json  its manifest and
#   <prefix>/<libexecdir>/tarvo/<bundle id>/tarvo-manifest.sig   signature
#   <prefix>/<datadir>/applications/<bundle id>.desktop         Exec/TryExec = the binary
#
# tarvo_install_program(TARGET <target> BUNDLE_ID <id> DESKTOP_TEMPLATE <file>
#                       [COMPONENT <component>] [EXCLUDE_FROM_ALL])
#
# The desktop entry and the signature are made when installing, so that
# `cmake --install <build> --prefix <p>` (and DESTDIR) name the real place. The
# binary is installed without its debugging information, which goes to
#   <prefix>/lib/debug/.build-id/<xx>/<rest of the build id>.debug
# (a debugger finds it with `set debug-file-directory <prefix>/lib/debug`): the
# signature check reads every byte of the folder, and debugging information is
# most of a program's size. The folder is signed last with tarvo-sign and the build's signing key
# (cmake/SigningKey.cmake); nothing else may be installed into it afterwards:
# the verifier accepts a folder only when it holds exactly the files its
# manifest lists. The component defaults to the bundle identifier.
#
# The program gets its own qt.conf compiled in (tarvo_embed_qt_conf), so Qt
# never reads a qt.conf file beside the installed binary.
#
# Templates are configured with @ONLY and these variables:
#   TARVO_DESKTOP_EXEC      the binary as a quoted Exec argument
#   TARVO_DESKTOP_TRY_EXEC  the binary as a plain string value
#   TARVO_BUNDLE_ID, TARVO_VERSION
#   TARVO_SCHEME_SUFFIX     "-ploxa" in the team edition, else empty
#
# Run as a script it writes one desktop entry (the packaging tests use this):
#   cmake -DTEMPLATE=<in> -DOUTPUT=<out> -DEXECUTABLE=<path> -DBUNDLE_ID=<id>
#         -DVERSION=<v> [-DSCHEME_SUFFIX=-ploxa] -P cmake/TarvoInstall.cmake

include_guard(GLOBAL)

set(_TARVO_INSTALL_MODULE "${CMAKE_CURRENT_LIST_FILE}")
set(_TARVO_QT_CONF_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/qt.conf.in")

# Compiles cmake/qt.conf.in, filled with the build's Qt folders, into a
# program as the resource :/qt/etc/qt.conf. Qt looks for that resource before
# a qt.conf file beside the binary and reads only the first it finds, so a file
# put beside an installed program cannot point Qt at other plugins.
function(tarvo_embed_qt_conf target)
  if(NOT QT6_INSTALL_PREFIX OR NOT QT6_INSTALL_PLUGINS)
    message(FATAL_ERROR "tarvo_embed_qt_conf: the build's Qt folders are unknown (find Qt6 Core first)")
  endif()
  set(conf_dir "${CMAKE_BINARY_DIR}/qt-conf")
  configure_file("${_TARVO_QT_CONF_TEMPLATE}" "${conf_dir}/qt.conf" @ONLY)
  qt_add_resources(${target} ${target}_qt_conf
    PREFIX /qt/etc
    BASE "${conf_dir}"
    FILES "${conf_dir}/qt.conf")
  # The resource registers itself through Qt Core.
  target_link_libraries(${target} PRIVATE Qt6::Core)
endfunction()

# A value as the Exec key wants it: one double-quoted argument in which
# " ` $ \ are escaped, then the string escape for backslashes. A "%" is refused before this (it
# would have to be doubled, which not every reader takes back).
function(_tarvo_exec_argument path out_var)
  set(text "${path}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "`" "\\`" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  set(text "\"${text}\"")
  string(REPLACE "\\" "\\\\" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(tarvo_write_desktop_entry)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TEMPLATE;OUTPUT;EXECUTABLE;BUNDLE_ID;VERSION;SCHEME_SUFFIX" "")
  foreach(required TEMPLATE OUTPUT EXECUTABLE BUNDLE_ID VERSION)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tarvo_write_desktop_entry: ${required} is missing")
    endif()
  endforeach()
  if(NOT IS_ABSOLUTE "${ARG_EXECUTABLE}" OR ARG_EXECUTABLE MATCHES "[\n\r\t%]")
    message(FATAL_ERROR "Not an absolute path fit for a desktop entry: ${ARG_EXECUTABLE}")
  endif()
  _tarvo_exec_argument("${ARG_EXECUTABLE}" TARVO_DESKTOP_EXEC)
  string(REPLACE "\\" "\\\\" TARVO_DESKTOP_TRY_EXEC "${ARG_EXECUTABLE}")
  set(TARVO_BUNDLE_ID "${ARG_BUNDLE_ID}")
  set(TARVO_VERSION "${ARG_VERSION}")
  set(TARVO_SCHEME_SUFFIX "${ARG_SCHEME_SUFFIX}")
  file(READ "${ARG_TEMPLATE}" template)
  file(CONFIGURE OUTPUT "${ARG_OUTPUT}" CONTENT "${template}" @ONLY)
endfunction()

# Install-time: moves the debugging information of the installed binary to a file of its own under
# <debug dir>/.build-id/, the layout debuggers look for by the binary's build id, and links the
# binary to it. A binary without debugging information (or without a build id) stays as it is.
function(_tarvo_split_debug_information binary debug_dir objcopy readelf)
  if(NOT objcopy OR NOT readelf)
    message(STATUS "Not splitting debugging information off ${binary}: no objcopy or readelf")
    return()
  endif()
  execute_process(COMMAND "${readelf}" --wide --sections --notes "${binary}"
                  OUTPUT_VARIABLE layout RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot read ${binary} (readelf: ${result})")
  endif()
  if(NOT layout MATCHES "\\.debug_info" OR NOT layout MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    return()
  endif()
  set(debug_file "${debug_dir}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  message(STATUS "Installing: ${debug_file}")
  get_filename_component(folder "${debug_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${objcopy}" --only-keep-debug "${binary}" "${debug_file}" RESULT_VARIABLE result)
  if(result EQUAL 0)
    execute_process(COMMAND "${objcopy}" --strip-debug --strip-unneeded "--add-gnu-debuglink=${debug_file}" "${binary}"
                    RESULT_VARIABLE result)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot split the debugging information off ${binary} (objcopy: ${result})")
  endif()
endfunction()

# Install-time half of tarvo_install_program: runs inside cmake_install.cmake,
# where CMAKE_INSTALL_PREFIX and DESTDIR are the ones of this installation.
function(_tarvo_finish_program_install)
  cmake_parse_arguments(PARSE_ARGV 0 ARG ""
    "BUNDLE_ID;BINARY;TEMPLATE;VERSION;SCHEME_SUFFIX;LIBEXEC_DIR;DATA_DIR;LIB_DIR;TEAM;SIGN_TOOL;SIGNING_KEY;OBJCOPY;READELF" "")
  foreach(dir LIBEXEC_DIR DATA_DIR LIB_DIR)
    if(IS_ABSOLUTE "${ARG_${dir}}")
      set(${dir} "${ARG_${dir}}")
    else()
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${ARG_${dir}}")
    endif()
  endforeach()
  set(install_dir "${LIBEXEC_DIR}/tarvo/${ARG_BUNDLE_ID}")
  set(entry "$ENV{DESTDIR}${DATA_DIR}/applications/${ARG_BUNDLE_ID}.desktop")
  message(STATUS "Installing: ${entry}")
  tarvo_write_desktop_entry(
    TEMPLATE "${ARG_TEMPLATE}" OUTPUT "${entry}" EXECUTABLE "${install_dir}/${ARG_BINARY}"
    BUNDLE_ID "${ARG_BUNDLE_ID}" VERSION "${ARG_VERSION}" SCHEME_SUFFIX "${ARG_SCHEME_SUFFIX}")
  # Before signing: the signature covers the binary as installed.
  _tarvo_split_debug_information("$ENV{DESTDIR}${install_dir}/${ARG_BINARY}" "$ENV{DESTDIR}${LIB_DIR}/debug"
                                 "${ARG_OBJCOPY}" "${ARG_READELF}")

  if(NOT ARG_SIGNING_KEY)
    message(WARNING "${ARG_BUNDLE_ID} is installed unsigned: this build has no signing key")
    return()
  endif()
  message(STATUS "Signing: $ENV{DESTDIR}${install_dir}")
  execute_process(
    COMMAND "${ARG_SIGN_TOOL}" --key "${ARG_SIGNING_KEY}" --identifier "${ARG_BUNDLE_ID}"
            --team "${ARG_TEAM}" --version "${ARG_VERSION}" "$ENV{DESTDIR}${install_dir}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot sign $ENV{DESTDIR}${install_dir} (tarvo-sign: ${result})")
  endif()
endfunction()

# Install-time check, before anything of any program is installed (the first install rule of the
# build, run for every component): the prefix must reach the desktop entries whole. A ";" would split it wherever CMake takes it as a list, and a "%" would have to be
# doubled in Exec, which GLib's reader of desktop entries does not take back, so session starters
# built on GLib would skip the login item.
function(_tarvo_check_install_prefix)
  if(CMAKE_INSTALL_PREFIX MATCHES "[;%\n\r\t]")
    message(FATAL_ERROR "Cannot install into \"${CMAKE_INSTALL_PREFIX}\": an install prefix may not hold "
                        "\";\", \"%\", a tab or a line break (desktop entries could not name the programs there)")
  endif()
endfunction()

# Included before any folder that installs, so this rule comes first (install rules run in the
# order they were declared) whichever component is installed.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  install(CODE "
    include(\"${_TARVO_INSTALL_MODULE}\")
    _tarvo_check_install_prefix()
    " ALL_COMPONENTS)
endif()

function(tarvo_install_program)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "EXCLUDE_FROM_ALL" "TARGET;BUNDLE_ID;DESKTOP_TEMPLATE;COMPONENT" "")
  foreach(required TARGET BUNDLE_ID DESKTOP_TEMPLATE)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tarvo_install_program: ${required} is missing")
    endif()
  endforeach()
  if(NOT TARGET tarvo-sign)
    message(FATAL_ERROR "tarvo_install_program needs the tarvo-sign target (tools/tarvo-sign)")
  endif()
  if(NOT ARG_BUNDLE_ID MATCHES "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*$")
    message(FATAL_ERROR "tarvo_install_program: not a bundle identifier: ${ARG_BUNDLE_ID}")
  endif()
  if(NOT ARG_COMPONENT)
    set(ARG_COMPONENT "${ARG_BUNDLE_ID}")
  endif()
  get_filename_component(template "${ARG_DESKTOP_TEMPLATE}" ABSOLUTE)
  set(exclude "")
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(scheme_suffix "")
  if(TARVO_IS_TEAM_EDITION)
    set(scheme_suffix "-ploxa")
  endif()

  tarvo_embed_qt_conf(${ARG_TARGET})
  install(TARGETS ${ARG_TARGET}
    RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/tarvo/${ARG_BUNDLE_ID}"
    COMPONENT ${ARG_COMPONENT} ${exclude})
  install(CODE "
    include(\"${_TARVO_INSTALL_MODULE}\")
    _tarvo_finish_program_install(
      BUNDLE_ID \"${ARG_BUNDLE_ID}\"
      BINARY \"$<TARGET_FILE_NAME:${ARG_TARGET}>\"
      TEMPLATE \"${template}\"
      VERSION \"${PROJECT_VERSION}\"
      SCHEME_SUFFIX \"${scheme_suffix}\"
      LIBEXEC_DIR \"${CMAKE_INSTALL_LIBEXECDIR}\"
      DATA_DIR \"${CMAKE_INSTALL_DATADIR}\"
      LIB_DIR \"${CMAKE_INSTALL_LIBDIR}\"
      OBJCOPY \"${CMAKE_OBJCOPY}\"
      READELF \"${CMAKE_READELF}\"
      TEAM \"${TARVO_TEAM_IDENTIFIER}\"
      SIGN_TOOL \"$<TARGET_FILE:tarvo-sign>\"
      SIGNING_KEY \"${TARVO_SIGNING_KEY_FILE}\")
    " COMPONENT ${ARG_COMPONENT} ${exclude})
endfunction()

# A command by the program's name in <prefix>/<bindir>, beside the other user commands: a symbolic
# link to the binary in its signed folder (the link is outside the folder, so the signature is
# untouched, and /proc/<pid>/exe names the real file).
#
# tarvo_install_command_link(TARGET <target> BUNDLE_ID <id>)
function(tarvo_install_command_link)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;BUNDLE_ID" "")
  foreach(required TARGET BUNDLE_ID)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tarvo_install_command_link: ${required} is missing")
    endif()
  endforeach()
  install(CODE "
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    message(STATUS \"Installing: \${bin_dir}/$<TARGET_FILE_NAME:${ARG_TARGET}>\")
    file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarvo/${ARG_BUNDLE_ID}/$<TARGET_FILE_NAME:${ARG_TARGET}>\"
         \"\${bin_dir}/$<TARGET_FILE_NAME:${ARG_TARGET}>\" SYMBOLIC)
    " COMPONENT ${ARG_BUNDLE_ID})
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tarvo_write_desktop_entry(
    TEMPLATE "${TEMPLATE}" OUTPUT "${OUTPUT}" EXECUTABLE "${EXECUTABLE}"
    BUNDLE_ID "${BUNDLE_ID}" VERSION "${VERSION}" SCHEME_SUFFIX "${SCHEME_SUFFIX}")
endif()
