# A real recording on the harness's X server and sound server, decoded back. It plays a tone into
# the default sink and loads a microphone of its own into the shared server, so it takes the
# default-audio lock; it records the harness's display, so it takes the harness-screen lock too.
# Each of these suites records in real time, grabbing and encoding on two cores.
tarvo_add_test_suite(tarvo_video_capture_recording_tests
  LABELS e2e
  SOURCES ScreenCaptureRecordingTest.cpp
  LIBS tarvo::video_capture tarvo::platform_x11 tarvo::platform_ui tarvo_media_test_probe tarvo_test_scene_video
       tarvo_test_support tarvo_test_sound tarvo_test_av_sync Qt6::Widgets
  GUI
  RESOURCE_LOCK default-audio harness-screen
  PROCESSORS 2)

# The engines' common promises, on both engines (the capture session also on an X server of its
# own without Composite and Damage), with a microphone of its own and the harness's default sink;
# a full disk on a small disk of the program's own (tests/support/SmallDisk.h).
tarvo_add_test_suite(tarvo_video_capture_contract_tests
  LABELS e2e
  SOURCES RecorderContractTest.cpp
  LIBS tarvo::video_capture tarvo::platform_x11 tarvo::platform_ui tarvo_media_test_probe tarvo_test_support
       tarvo_test_sound tarvo_test_x11_client tarvo_test_small_disk_main Qt6::Widgets
  OWN_MAIN
  RESOURCE_LOCK default-audio harness-screen
  PROCESSORS 2)

# The capture-session engine's own recordings on an X server of the suite's own without Composite
# and Damage: a lost server, a missing display, a discard, a late microphone, and picture and sound
# in sync across pauses, with microphones of its own.
tarvo_add_test_suite(tarvo_video_capture_session_tests
  LABELS e2e
  SOURCES ScreenRecorderRecordingTest.cpp
  LIBS tarvo::video_capture tarvo::platform_x11 tarvo_media_test_probe tarvo_test_support tarvo_test_sound
       tarvo_test_x11_client tarvo_test_av_sync
  RESOURCE_LOCK default-audio
  PROCESSORS 2)
