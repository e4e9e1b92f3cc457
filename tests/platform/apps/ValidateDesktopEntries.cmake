# Writes each packaging desktop entry the way an install does and checks it with
# desktop-file-validate (errors and warnings fail) and for the URL schemes it claims.
# -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch folder> -DVALIDATOR=<desktop-file-validate>
include("${SOURCE_DIR}/cmake/TarvoInstall.cmake")

if(NOT VALIDATOR OR NOT EXISTS "${VALIDATOR}")
  message(FATAL_ERROR "desktop-file-validate is not installed (package desktop-file-utils)")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(GLOB templates "${SOURCE_DIR}/packaging/*.desktop.in")
list(LENGTH templates count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "Expected the three programs' templates, found: ${templates}")
endif()

# An install prefix with the characters that need quoting in Exec.
set(prefix "/opt/tarvo $dir%`x\"y\\z")

function(check_entry template bundle_id scheme_suffix)
  set(entry "${WORK_DIR}/${bundle_id}.desktop")
  tarvo_write_desktop_entry(TEMPLATE "${template}" OUTPUT "${entry}"
    EXECUTABLE "${prefix}/libexec/tarvo/${bundle_id}/program" BUNDLE_ID "${bundle_id}"
    VERSION "1.2.3" SCHEME_SUFFIX "${scheme_suffix}")
  execute_process(COMMAND "${VALIDATOR}" "${entry}" RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR "${out}${err}" MATCHES "error|warning")
    message(FATAL_ERROR "${entry} does not validate:\n${out}${err}")
  endif()
  # Only Tarvo Video claims URL schemes, and only its own edition's.
  file(READ "${entry}" content)
  if(bundle_id MATCHES "^com\\.tarvo\\.gif")
    set(expected_mime "\nMimeType=x-scheme-handler/tarvo-video${scheme_suffix};x-scheme-handler/tarvo-gif${scheme_suffix};\n")
    string(FIND "${content}" "${expected_mime}" found)
  else()
    string(FIND "${content}" "\nMimeType=" found)
    math(EXPR found "-1 - ${found}")  # present → fails below
  endif()
  if(found LESS 0)
    message(FATAL_ERROR "${entry} claims the wrong URL schemes:\n${content}")
  endif()
  foreach(line "X-Tarvo-Version=1.2.3" "DBusActivatable=false")
    string(FIND "${content}" "\n${line}\n" found)
    if(found LESS 0)
      message(FATAL_ERROR "${entry} lacks ${line}")
    endif()
  endforeach()
  message(STATUS "valid: ${bundle_id}")
endfunction()

foreach(template IN LISTS templates)
  get_filename_component(name "${template}" NAME)
  string(REPLACE ".desktop.in" "" release_id "${name}")
  foreach(dev_suffix "" ".dev")
    check_entry("${template}" "${release_id}${dev_suffix}" "")
    if(release_id STREQUAL "com.tarvo.gif")
      check_entry("${template}" "com.tarvo.gif.ploxa${dev_suffix}" "-ploxa")
    endif()
  endforeach()
endforeach()
