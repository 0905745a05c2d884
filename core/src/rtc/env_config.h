// The configuration every peer connection of this process starts from: the ICE servers of
// rtc_config (read afresh, so a changed environment applies to the next connection) and, with
// ZARVO_LOOPBACK_ONLY=1, gathering on 127.0.0.1 only (tests and the demo on one machine); with
// ZARVO_MEDIA_LEGACY=1 the media path without its loss recovery and rate control (comparisons);
// with ZARVO_FEC=1 the controller offers RED/ULPFEC forward error correction; ZARVO_LTR=0 and
// ZARVO_CTL_PROBE=0 turn off repair by long-term reference and the tail probes of "ctl".
#pragma once

#include "rtc/peer_connection.h"

namespace zarvo::rtc {

PcConfig config_from_environment();

}  // namespace zarvo::rtc
