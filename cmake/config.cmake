# Build-time settings: where the program finds its services and outside programs.
# Nothing here can be changed at run time.
set(KIVO_WINDOWS_ROOT "/opt/kivo/windows" CACHE PATH "Folder standing for the Windows system drive")
set(KIVO_USER_DATA_ROOT "/var/lib/kivo-usb/users" CACHE PATH
  "Root-owned folder holding, under elevation, each desktop user's local application data (one folder per uid)")
set(KIVO_SESSION_SERVICE_URL "https://127.0.0.1:8443" CACHE STRING "Session service address")
set(KIVO_SITE_URL "https://127.0.0.1:8444" CACHE STRING "Product web site address")
set(KIVO_SITE_ALTERNATE_URL "https://localhost:8444" CACHE STRING
  "Alternate host of the web site that a signed update manifest may name for its installers")
set(KIVO_VPN_ENDPOINTS "127.0.0.1:51829;127.0.0.2:51829;localhost:51829" CACHE STRING
  "The three accepted tunnel endpoints (two IPv4 addresses and the service's host name, port 51829), separated by semicolons")
# Build folders configured before the list held three endpoints cached a single one.
if(KIVO_VPN_ENDPOINTS STREQUAL "127.0.0.1:51829")
  set(KIVO_VPN_ENDPOINTS "127.0.0.1:51829;127.0.0.2:51829;localhost:51829" CACHE STRING
    "The three accepted tunnel endpoints (two IPv4 addresses and the service's host name, port 51829), separated by semicolons" FORCE)
endif()
list(LENGTH KIVO_VPN_ENDPOINTS kivo_vpn_endpoint_count)
if(NOT kivo_vpn_endpoint_count EQUAL 3)
  message(FATAL_ERROR "KIVO_VPN_ENDPOINTS must name exactly three endpoints: ${KIVO_VPN_ENDPOINTS}")
endif()
foreach(kivo_vpn_endpoint IN LISTS KIVO_VPN_ENDPOINTS)
  if(NOT kivo_vpn_endpoint MATCHES "^[A-Za-z0-9.-]+:51829$")
    message(FATAL_ERROR "KIVO_VPN_ENDPOINTS: ${kivo_vpn_endpoint} is not host:51829")
  endif()
endforeach()

# SHA-256 digests of the official installer packages of the two USB/IP components, which the
# product's installer records beside each installed component. Development builds take the
# digests of stand-in packages.
set(KIVO_USBIPD_PACKAGE_SHA256 "59FEB52909ED7A678C377A4E90C08E73C8C5A3653FAB89F3CBB69DB3F1E650DF"
  CACHE STRING "SHA-256 of the usbipd-win installer package, 64 uppercase hexadecimal digits")
set(KIVO_USBIP_PACKAGE_SHA256 "E8D950C011B1D2A5813350D99D62C466AB7E35E2A6122B8003BE2B585E9B4090"
  CACHE STRING "SHA-256 of the USBip installer package, 64 uppercase hexadecimal digits")
foreach(kivo_package_digest IN ITEMS KIVO_USBIPD_PACKAGE_SHA256 KIVO_USBIP_PACKAGE_SHA256)
  string(LENGTH "${${kivo_package_digest}}" kivo_digest_length)
  if(NOT kivo_digest_length EQUAL 64 OR NOT "${${kivo_package_digest}}" MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "${kivo_package_digest} must be 64 uppercase hexadecimal digits")
  endif()
endforeach()

set(KIVO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${KIVO_GENERATED_DIR}/kivo/build_config.h @ONLY)
