// The host's receiving side of file transfer. Each function returns what the caller (the
// channel's reader task) must send back on the channel, if anything; texts for the shell are
// delivered here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/messages.h"
#include "share/share_state.h"

namespace zarvo::share {

// An offer (name already reduced): creates the target under a free name (an existing file is never
// truncated) and answers "ok", or answers {"t":"fx","a":"err","e":...} when it cannot be created.
std::optional<std::string> on_file_offer(ShareStateData& st, const protocol::FileOffer& offer);

// A binary message: appended to the file of the latest offer. A write failure removes the
// partial file and answers with an error; later chunks of that transfer are dropped.
std::optional<std::string> on_file_chunk(ShareStateData& st, std::span<const std::uint8_t> bytes);

// {"t":"fx","a":"end"}: closes the file and tells the shell {"a":"done","path":...,"t":"fx"}.
// A transfer that failed is not reported as done.
std::optional<std::string> on_file_end(ShareStateData& st);

}  // namespace zarvo::share
