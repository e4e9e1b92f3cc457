# Build settings that every program shares: identities, edition, version and team.
# They end up in one generated header, tarvo/BuildInfo.h, linked through tarvo::buildinfo.

option(TARVO_DEVELOPMENT_BUILD "Development build: bundle identifiers end in .dev" ON)
set(TARVO_EDITION "personal" CACHE STRING "Edition of Tarvo Video: personal or team")
set_property(CACHE TARVO_EDITION PROPERTY STRINGS personal team)
set(TARVO_BUILD_NUMBER "1" CACHE STRING "Build number shown beside the version")
set(TARVO_TEAM_IDENTIFIER "K3P8R2V6N4")

if(NOT TARVO_EDITION MATCHES "^(personal|team)$")
  message(FATAL_ERROR "TARVO_EDITION must be personal or team, not '${TARVO_EDITION}'")
endif()

if(TARVO_EDITION STREQUAL "team")
  set(TARVO_IS_TEAM_EDITION true)
  set(TARVO_VIDEO_RELEASE_ID "com.tarvo.gif.ploxa")
else()
  set(TARVO_IS_TEAM_EDITION false)
  set(TARVO_VIDEO_RELEASE_ID "com.tarvo.gif")
endif()

if(TARVO_DEVELOPMENT_BUILD)
  set(TARVO_IS_DEVELOPMENT_BUILD true)
  set(TARVO_ID_SUFFIX ".dev")
else()
  set(TARVO_IS_DEVELOPMENT_BUILD false)
  set(TARVO_ID_SUFFIX "")
endif()

# The service's addresses. A development build talks to the local development
# service on loopback; a release build to the service itself. Each can be set
# with -D<name>=<url>.
set(TARVO_DEV_SERVICE_PORT "8745" CACHE STRING "Port of the local development service")
if(TARVO_DEVELOPMENT_BUILD)
  set(_service_root "http://127.0.0.1:${TARVO_DEV_SERVICE_PORT}")
  set(_web_default "${_service_root}")
  set(_still_upload_default "${_service_root}/still/")
  set(_video_upload_default "${_service_root}/video/")
  set(_image_preview_default "${_service_root}/i/")
  set(_team_preview_default "${_service_root}/t/")
  set(_updates_default "${_service_root}/updates/")
else()
  set(_web_default "https://tarvo.app")
  set(_still_upload_default "https://upload.tarvo.app/")
  set(_video_upload_default "https://video.tarvo.app/")
  set(_image_preview_default "https://i.tarvo.app/")
  set(_team_preview_default "https://t.tarvo.app/")
  set(_updates_default "https://updates.tarvo.app/")
endif()
if(NOT DEFINED TARVO_WEB_URL)
  set(TARVO_WEB_URL "${_web_default}")
endif()
if(NOT DEFINED TARVO_STILL_UPLOAD_URL)
  set(TARVO_STILL_UPLOAD_URL "${_still_upload_default}")
endif()
if(NOT DEFINED TARVO_VIDEO_UPLOAD_URL)
  set(TARVO_VIDEO_UPLOAD_URL "${_video_upload_default}")
endif()
if(NOT DEFINED TARVO_IMAGE_PREVIEW_URL)
  set(TARVO_IMAGE_PREVIEW_URL "${_image_preview_default}")
endif()
if(NOT DEFINED TARVO_TEAM_PREVIEW_URL)
  set(TARVO_TEAM_PREVIEW_URL "${_team_preview_default}")
endif()
if(NOT DEFINED TARVO_UPDATES_URL)
  set(TARVO_UPDATES_URL "${_updates_default}")
endif()
# Tarvo Video's update feed (a JSON document of signed items). It is compiled in and nothing at run
# time replaces it. A development build reads the test feed that tools/update-feed serves on
# loopback (scripts/run starts it), on a port of its own beside the upload service's.
set(TARVO_DEV_UPDATE_FEED_PORT "8746" CACHE STRING "Port of the local development update feed")
if(TARVO_DEVELOPMENT_BUILD)
  set(_update_feed_default "http://127.0.0.1:${TARVO_DEV_UPDATE_FEED_PORT}/${TARVO_VIDEO_RELEASE_ID}${TARVO_ID_SUFFIX}/feed.json")
else()
  set(_update_feed_default "${_updates_default}${TARVO_VIDEO_RELEASE_ID}/feed.json")
endif()
if(NOT DEFINED TARVO_UPDATE_FEED_URL)
  set(TARVO_UPDATE_FEED_URL "${_update_feed_default}")
endif()

# Usage analytics. Nothing is sent unless the build names an endpoint: every development build,
# and any build configured without these, logs its usage events at debug level and opens no
# connection. The values belong to the analytics project and stay out of the repository: pass
# them with -D, or keep them in a file outside the tree and configure with -C <file>. They are
# compiled into Tarvo Menu and never printed or logged.
set(TARVO_ANALYTICS_ENDPOINT "" CACHE STRING
    "Where Tarvo Menu sends its usage events (https; http only to loopback); empty: nowhere")
set(TARVO_ANALYTICS_APP_ID "" CACHE STRING "Application identifier of the analytics project")
set(TARVO_ANALYTICS_SENDER_ID "" CACHE STRING "Sender identifier of the analytics project")
set(TARVO_ANALYTICS_API_KEY "" CACHE STRING "API key of the analytics project")
set(TARVO_ANALYTICS_PROJECT_ID "" CACHE STRING "Identifier of the analytics project")
mark_as_advanced(TARVO_ANALYTICS_APP_ID TARVO_ANALYTICS_SENDER_ID TARVO_ANALYTICS_API_KEY
                 TARVO_ANALYTICS_PROJECT_ID)
# The values land in a C++ string literal: only characters that cannot end or escape it.
foreach(_setting TARVO_ANALYTICS_APP_ID TARVO_ANALYTICS_SENDER_ID TARVO_ANALYTICS_API_KEY TARVO_ANALYTICS_PROJECT_ID)
  if(NOT "${${_setting}}" MATCHES "^[A-Za-z0-9:._-]*$")
    message(FATAL_ERROR "${_setting} may hold only letters, digits and : . _ -")
  endif()
endforeach()
if(NOT TARVO_ANALYTICS_ENDPOINT STREQUAL "")
  if(NOT TARVO_ANALYTICS_ENDPOINT MATCHES "^(https://[A-Za-z0-9.-]+|http://(127\\.0\\.0\\.1|localhost))(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
    message(FATAL_ERROR "TARVO_ANALYTICS_ENDPOINT must be an https address (http only to 127.0.0.1 or localhost), "
                        "with a plain path and no query")
  endif()
  foreach(_setting TARVO_ANALYTICS_APP_ID TARVO_ANALYTICS_SENDER_ID TARVO_ANALYTICS_API_KEY TARVO_ANALYTICS_PROJECT_ID)
    if("${${_setting}}" STREQUAL "")
      message(FATAL_ERROR "TARVO_ANALYTICS_ENDPOINT is set, so ${_setting} must be set too")
    endif()
  endforeach()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/SigningKey.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/UpdateKey.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in
               ${CMAKE_BINARY_DIR}/generated/tarvo/BuildInfo.h @ONLY)

add_library(tarvo_buildinfo INTERFACE)
add_library(tarvo::buildinfo ALIAS tarvo_buildinfo)
target_include_directories(tarvo_buildinfo INTERFACE ${CMAKE_BINARY_DIR}/generated)
