// Files over the session's "ctl" channel: sending one file to the host (offer, acceptance,
// 14000-byte chunks, end) with progress counters, and receiving a file the host offers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "control/session.h"
#include "lib/result.h"

namespace zarvo::control {

// How long the host has to accept an offer.
inline constexpr int kAcceptWaitMs = 5000;

// Sends the file at `path`; blocks until it is sent or the transfer failed. The file is read a
// chunk at a time as it goes out, so memory stays bounded by the chunk queue whatever its size.
// Must not run on a runtime worker.
Result<void> send_file(ControlSession& s, const std::string& path);

// (sent, total) while a transfer runs.
struct Progress {
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};
std::optional<Progress> file_progress(const ControlSession& s);

// The host offers a file: prepare it under a free name in Downloads (never truncating a file
// that is there). When the file cannot be created, the offer is not taken: its chunks are
// dropped and the error says why (the host is told instead of being accepted).
Result<void> prep_rx(ControlSession& s, std::string_view name, std::uint64_t size);
// A chunk of that file. Tells the shell {"t":"fx","a":"done","path":...} when the byte count is
// complete.
void append_rx_chunk(ControlSession& s, std::span<const std::uint8_t> bytes);

}  // namespace zarvo::control
