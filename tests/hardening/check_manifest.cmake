# Reads back from a built stub what decides its rights and its display scale:
#   - the manifest's execution level is asInvoker: the stub starts with the rights of whoever
#     starts it and asks for administrator rights itself, only when the chosen folder needs
#     them (the relaunch switch below must be in the binary), so no manifest level and no
#     installer detection elevates it blindly;
#   - per-monitor DPI awareness: dpiAwareness PerMonitorV2 with PerMonitor after it, and
#     dpiAware true/pm for older Windows.
#
#   cmake -DPE_FILE=setup-stub.exe -P check_manifest.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT PE_FILE OR NOT EXISTS "${PE_FILE}")
  message(FATAL_ERROR "give -DPE_FILE=... (an existing file)")
endif()

file(STRINGS "${PE_FILE}" manifest REGEX "requestedExecutionLevel|dpiAware|dpiAwareness")
file(STRINGS "${PE_FILE}" relaunch REGEX "^/elevated-install-into$")
set(problems "")
if(NOT manifest MATCHES "requestedExecutionLevel level=\"asInvoker\"")
  list(APPEND problems "the manifest's execution level is not asInvoker")
endif()
if(NOT manifest MATCHES ">PerMonitorV2, PerMonitor<")
  list(APPEND problems "no dpiAwareness PerMonitorV2, PerMonitor")
endif()
if(NOT manifest MATCHES ">true/pm<")
  list(APPEND problems "no dpiAware true/pm")
endif()
if(NOT relaunch)
  list(APPEND problems "no relaunch switch /elevated-install-into in the binary")
endif()
if(problems)
  list(JOIN problems "; " text)
  message(FATAL_ERROR "${PE_FILE}: ${text}")
endif()
message(STATUS "${PE_FILE}: asInvoker, relaunches itself for rights, per-monitor DPI aware")
