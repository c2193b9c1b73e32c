# Development keys and certificates, made at configure time with the openssl program into the
# build tree (only what is missing), so that a development build talks to the local service of
# tools/devservice and the tests to their service double:
#   - a development CA and the service certificate it signs for 127.0.0.1 and localhost;
#   - a second, unrelated CA with a server certificate of its own, for the refusal tests;
#   - an Ed25519 key pair for signing updates.
# The service certificate pin (KIVO_SERVICE_CERT) and the update key (KIVO_UPDATE_PUBLIC_KEY)
# default to this material; a release build passes the real ones.

find_program(KIVO_OPENSSL_PROGRAM openssl REQUIRED)

set(KIVO_DEV_MATERIAL_DIR "${CMAKE_BINARY_DIR}/dev-material")
file(MAKE_DIRECTORY "${KIVO_DEV_MATERIAL_DIR}")

function(kivo_openssl)
  execute_process(
    COMMAND "${KIVO_OPENSSL_PROGRAM}" ${ARGN}
    WORKING_DIRECTORY "${KIVO_DEV_MATERIAL_DIR}"
    RESULT_VARIABLE result
    OUTPUT_QUIET
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${error}")
  endif()
endfunction()

# kivo_dev_ca(prefix common-name): <prefix>-ca.key and <prefix>-ca.pem.
function(kivo_dev_ca prefix common_name)
  kivo_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${prefix}-ca.key -out ${prefix}-ca.pem -days 3650 -sha256
    -subj "/O=Kivo Development/CN=${common_name}"
    -addext "basicConstraints=critical,CA:TRUE"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
endfunction()

# kivo_dev_server(prefix): <prefix>-server.key and <prefix>-server.pem for 127.0.0.1 and
# localhost, signed by <prefix>-ca.
function(kivo_dev_server prefix)
  file(WRITE "${KIVO_DEV_MATERIAL_DIR}/${prefix}-server.ext"
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "extendedKeyUsage=serverAuth\n"
    "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
  kivo_openssl(req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout ${prefix}-server.key -out ${prefix}-server.csr
    -subj "/O=Kivo Development/CN=localhost")
  kivo_openssl(x509 -req -in ${prefix}-server.csr -CA ${prefix}-ca.pem -CAkey ${prefix}-ca.key
    -days 825 -sha256
    -extfile ${prefix}-server.ext -out ${prefix}-server.pem)
  file(REMOVE "${KIVO_DEV_MATERIAL_DIR}/${prefix}-server.csr")
endfunction()

foreach(prefix IN ITEMS dev foreign)
  if(prefix STREQUAL "dev")
    set(common_name "Kivo Development CA")
  else()
    set(common_name "Unrelated Test CA")
  endif()
  set(dir "${KIVO_DEV_MATERIAL_DIR}")
  if(NOT EXISTS "${dir}/${prefix}-ca.pem" OR NOT EXISTS "${dir}/${prefix}-ca.key")
    kivo_dev_ca(${prefix} "${common_name}")
    file(REMOVE "${dir}/${prefix}-server.pem" "${dir}/${prefix}-server.key")
  endif()
  if(NOT EXISTS "${dir}/${prefix}-server.pem" OR NOT EXISTS "${dir}/${prefix}-server.key")
    kivo_dev_server(${prefix})
  endif()
endforeach()

# The update signing key: the private key in PEM form and the raw 32-byte public key as 64
# lowercase hexadecimal digits (the last 32 bytes of its DER SubjectPublicKeyInfo).
if(NOT EXISTS "${KIVO_DEV_MATERIAL_DIR}/update-signing.key")
  kivo_openssl(genpkey -algorithm ed25519 -out update-signing.key)
  file(REMOVE "${KIVO_DEV_MATERIAL_DIR}/update-signing.pub.der")
endif()
if(NOT EXISTS "${KIVO_DEV_MATERIAL_DIR}/update-signing.pub.der")
  kivo_openssl(pkey -in update-signing.key -pubout -outform DER -out update-signing.pub.der)
endif()
file(READ "${KIVO_DEV_MATERIAL_DIR}/update-signing.pub.der" update_public_der HEX)
string(LENGTH "${update_public_der}" update_public_der_length)
if(NOT update_public_der_length EQUAL 88)
  message(FATAL_ERROR "Unexpected Ed25519 public key encoding in update-signing.pub.der")
endif()
string(SUBSTRING "${update_public_der}" 24 64 kivo_dev_update_public_key)
string(TOLOWER "${kivo_dev_update_public_key}" kivo_dev_update_public_key)

set(KIVO_SERVICE_CERT "${KIVO_DEV_MATERIAL_DIR}/dev-ca.pem" CACHE FILEPATH
  "PEM certificate embedded as the only trust anchor of the session service clients")
set(KIVO_UPDATE_PUBLIC_KEY "${kivo_dev_update_public_key}" CACHE STRING
  "Ed25519 public key of the update signer, 64 hexadecimal digits")
if(NOT KIVO_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "KIVO_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()
string(LENGTH "${KIVO_UPDATE_PUBLIC_KEY}" update_key_length)
if(NOT update_key_length EQUAL 64)
  message(FATAL_ERROR "KIVO_UPDATE_PUBLIC_KEY must be 64 hexadecimal digits")
endif()

# The pin, embedded in the program as text.
if(NOT EXISTS "${KIVO_SERVICE_CERT}")
  message(FATAL_ERROR "KIVO_SERVICE_CERT names a missing file: ${KIVO_SERVICE_CERT}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KIVO_SERVICE_CERT}")
file(READ "${KIVO_SERVICE_CERT}" KIVO_SERVICE_CERT_PEM)
if(KIVO_SERVICE_CERT_PEM MATCHES "\\)KIVO_PEM\"")
  message(FATAL_ERROR "KIVO_SERVICE_CERT holds text that cannot be embedded")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kivo/service_certificate.h @ONLY CONTENT
"// Generated at configure time from KIVO_SERVICE_CERT.
#pragma once

namespace kivo::build {
inline constexpr char service_certificate_pem[] = R\"KIVO_PEM(@KIVO_SERVICE_CERT_PEM@)KIVO_PEM\";
}  // namespace kivo::build
")

# An extra root that the site clients trust beside the public ones, so a development build can sign
# in against the local service. Release builds leave it empty: only the public roots are trusted.
set(KIVO_SITE_EXTRA_ROOT "${KIVO_DEV_MATERIAL_DIR}/dev-ca.pem" CACHE FILEPATH
  "PEM certificate the site clients trust besides the public roots (empty in release builds)")
set(KIVO_SITE_EXTRA_ROOT_PEM "")
if(KIVO_SITE_EXTRA_ROOT)
  if(NOT EXISTS "${KIVO_SITE_EXTRA_ROOT}")
    message(FATAL_ERROR "KIVO_SITE_EXTRA_ROOT names a missing file: ${KIVO_SITE_EXTRA_ROOT}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KIVO_SITE_EXTRA_ROOT}")
  file(READ "${KIVO_SITE_EXTRA_ROOT}" KIVO_SITE_EXTRA_ROOT_PEM)
  if(KIVO_SITE_EXTRA_ROOT_PEM MATCHES "\\)KIVO_PEM\"")
    message(FATAL_ERROR "KIVO_SITE_EXTRA_ROOT holds text that cannot be embedded")
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/kivo/site_extra_root.h @ONLY CONTENT
"// Generated at configure time from KIVO_SITE_EXTRA_ROOT.
#pragma once

namespace kivo::build {
inline constexpr char site_extra_root_pem[] = R\"KIVO_PEM(@KIVO_SITE_EXTRA_ROOT_PEM@)KIVO_PEM\";
}  // namespace kivo::build
")

# Where the tests find the material; given only to the test support library, never to the program.
set(KIVO_TEST_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated-tests")
set(d "${KIVO_DEV_MATERIAL_DIR}")
file(CONFIGURE OUTPUT ${KIVO_TEST_GENERATED_DIR}/kivo/test_material.h @ONLY CONTENT
"// Generated at configure time: the development keys and certificates of this build tree.
#pragma once

namespace kivo::test_material {
// The development CA (the default pin) and the service certificate it signed.
inline constexpr const char* dev_ca_certificate = \"@d@/dev-ca.pem\";
inline constexpr const char* service_certificate = \"@d@/dev-server.pem\";
inline constexpr const char* service_key = \"@d@/dev-server.key\";
// An unrelated CA and a server certificate it signed for the same names.
inline constexpr const char* foreign_ca_certificate = \"@d@/foreign-ca.pem\";
inline constexpr const char* foreign_certificate = \"@d@/foreign-server.pem\";
inline constexpr const char* foreign_key = \"@d@/foreign-server.key\";
// The update signing key pair.
inline constexpr const char* update_private_key = \"@d@/update-signing.key\";
inline constexpr const char* update_public_key_hex = \"@kivo_dev_update_public_key@\";
}  // namespace kivo::test_material
")
