# How long the longer tests run, in seconds (one run of scripts/test on a
# loaded machine; "-": not in that tree). They become the tests' ctest COST:
# a fresh clone has no timings of an earlier run, and ctest then starts the
# tests in list order, so a long test listed late ends the run alone. With
# these, ctest starts the longest first and the short ones fill in around
# them. Tests not listed (all under 8 s) keep list order after these. Only
# the order matters, not the exact figures; a new long test belongs here.
#   name                          gcc  asan tsan
set(_qiv_test_seconds
  sdk_p2p_stream_test              83  171  185
  sdk_relay_stream_test           109  162  166
  e2e_main_road_test              122    -    -
  sdk_stream_interface_test        18   87   91
  tile_road_test                   70    -    -
  sdk_playsdk_media_test           69   65   67
  sdk_hls_test                     22   53   55
  sdk_telemetry_test               31   51   46
  events_qivora_player_test        51    -    -
  sdk_preconnect_test              31   46   47
  sdk_geturl_test                  24   41   42
  e2e_composited_road_test         41    -    -
  e2e_desktop_plain_road_test     120    -    -
  e2e_desktop_composited_road_test 120   -    -
  e2e_demo_cloud_test              41    -    -
  events_qivora_dialog_test        41    -    -
  scripts_configure_test           35    -    -
  sdk_mqtt_test                    50   60   55
  sdk_stream_mdl_test              19   31   22
  devtools_playback_test           30    -    -
  app_startup_test                 30    -    -
  devtools_console_test            30    -    -
  cloud_gateway_test               26    -    -
  signin_worker_test               23    -    -
  events_zan_video_test            23    -    -
  events_zan_dialog_test           23    -    -
  camera_sessions_cloud_test       22    -    -
  camera_vlcplayer_test            22    -    -
  peerconn_camera_test             20   12   12
  signin_dialog_test               20    -    -
  shell_mainwindow_test            18    -    -
  sdk_p2p_side_test                 9   17   12
  scripts_run_test                 15    -    -
  sdk_talk_test                    11   15   10
  shell_sound_heard_test           13    -    -
  sdk_rtmp_wire_test                8   11   12
  app_shutdown_test                12    -    -
  tile_ui_test                     11    -    -
  sdk_rtmp_relay_test              11    7   10
  events_zan_worker_test           10    -    -
  events_zan_pane_test             10    -    -
  events_zan_list_utc_test         10    -    -
  events_qivora_memory_test        10    -    -
  shell_desktop_look_plain_test    10    -    -
  sdk_playsdk_engine_test           4    9   10
  events_qivora_media_test         20    -    -
  tile_controller_test              9    -    -
  core_http_utility_test            9    -    -
  sdk_hls_stream_test               9    8    7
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
