# Values of one deployment, not of the program: the operator's combined signaling/STUN/TURN host
# and the TURN credential. Override them when configuring a release build, e.g.
#   cmake -DZARVO_SERVER_HOST=203.0.113.7 -DZARVO_TURN_USER=abcdef -DZARVO_TURN_PASS=<32 hex> ...
# The defaults point at a server on this machine (what scripts/run starts).
set(ZARVO_SERVER_HOST "127.0.0.1" CACHE STRING "Default signaling, STUN and TURN host (IPv4 literal)")
set(ZARVO_SERVER_PORT "9000" CACHE STRING "Default signaling server port")
set(ZARVO_TURN_USER "zarvot" CACHE STRING "Default TURN user name (6 lower-case letters)")
set(ZARVO_TURN_PASS "" CACHE STRING "Default TURN password (32 lower-case hex characters)")
set(ZARVO_UPDATE_PUBKEY "" CACHE STRING "Ed25519 public key (base64) that release packages are signed with")

if(NOT ZARVO_TURN_USER MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z]$")
  message(FATAL_ERROR "ZARVO_TURN_USER must be 6 lower-case letters")
endif()
if(NOT ZARVO_TURN_PASS STREQUAL "" AND NOT ZARVO_TURN_PASS MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "ZARVO_TURN_PASS must be lower-case hexadecimal")
endif()

set(ZARVO_DEPLOYMENT_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment.h.in ${ZARVO_DEPLOYMENT_DIR}/zarvo_deployment.h @ONLY)
