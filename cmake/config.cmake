# Build-time settings: where the program finds its services and outside programs.
# Nothing here can be changed at run time.
set(KIVO_WINDOWS_ROOT "/opt/kivo/windows" CACHE PATH "Folder standing for the Windows system drive")
set(KIVO_SESSION_SERVICE_URL "https://127.0.0.1:8443" CACHE STRING "Session service address")
set(KIVO_SITE_URL "https://127.0.0.1:8444" CACHE STRING "Product web site address")
set(KIVO_VPN_ENDPOINTS "127.0.0.1:51829" CACHE STRING "Accepted tunnel endpoints, separated by semicolons")

set(KIVO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${KIVO_GENERATED_DIR}/kivo/build_config.h @ONLY)
