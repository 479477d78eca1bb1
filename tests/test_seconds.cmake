# How long the longer tests run, in seconds (one run of scripts/test pinned to
# two cores of a machine whose other cores were busy; "-": not in that tree).
# They become the tests' ctest COST: a fresh clone has no timings of an
# earlier run, and ctest then starts the tests in list order, so a long test
# listed late ends the run alone. With these, ctest starts the longest first
# and the short ones fill in around them. Tests not listed (all under 8 s)
# keep list order after these. Only the order matters, not the exact figures;
# a new long test belongs here.
#   name                           gcc asan tsan
set(_qiv_test_seconds
  sdk_own_thread_end_test           20   78  131
  app_shutdown_test                 91    -    -
  sdk_relay_stream_test             80   85   91
  sdk_p2p_stream_test               70   76   81
  e2e_main_road_test                67    -    -
  events_qivora_memory_test        120    -    -
  tile_road_test                    51    -    -
  events_qivora_dialog_test         47    -    -
  sdk_preconnect_test               40   41   42
  sdk_telemetry_test                30   31   33
  events_zan_dialog_test            32    -    -
  sdk_mqtt_test                     25   24   28
  platform_zankit_broker_test       27   26   26
  shell_mainwindow_test             26    -    -
  camera_glview_managed_copy_test   25    -    -
  events_qivora_player_test         24    -    -
  events_qivora_media_test          24    -    -
  events_zan_video_test             24    -    -
  camera_glview_managed_test        24    -    -
  cloud_gateway_test                22    -    -
  e2e_desktop_composited_road_test  22    -    -
  e2e_desktop_plain_road_test       21    -    -
  sdk_reopen_race_test               7   12   21
  core_picture_reader_test          20    -    -
  shell_sound_heard_test            19    -    -
  peerconn_camera_test              19   18   18
  scripts_configure_test            16    -    -
  sdk_hls_test                      14   11   16
  sdk_stream_interface_test          6    8   16
  tile_hover_test                   15    -    -
  events_qivora_toast_test          14    -    -
  sdk_stream_mdl_test                9    9   14
  sdk_rtmp_deadline_test            13   13   13
  signin_worker_test                13    -    -
  camera_glview_copy_test           12    -    -
  sdk_rtmp_wire_test                 8    9   12
  devtools_playback_test            11    -    -
  sdk_trust_rule_test               11   11   11
  signin_dialog_test                11    -    -
  sdk_hls_alloc_test                10   11   11
  camera_sessions_cloud_test        10    -    -
  camera_vlcplayer_test             10    -    -
  harness_window_manager_test       10    -    -
  camera_glview_test                 9    -    -
  tile_ui_test                       9    -    -
  core_picture_reader_work_test     20    -    -
  events_zan_pane_test              10    -    -
)
if(QIV_TSAN)
  set(_col 3)
elseif(QIV_SANITIZE)
  set(_col 2)
else()
  set(_col 1)
endif()
list(LENGTH _qiv_test_seconds _len)
math(EXPR _last "${_len} - 1")
foreach(_i RANGE 0 ${_last} 4)
  list(GET _qiv_test_seconds ${_i} _name)
  math(EXPR _j "${_i} + ${_col}")
  list(GET _qiv_test_seconds ${_j} _s)
  if(NOT _s STREQUAL "-")
    # Read by qiv_test_cost (cmake/QivHelpers.cmake).
    set(QIV_TEST_SECONDS_${_name} ${_s})
  endif()
endforeach()
