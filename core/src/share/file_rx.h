// The host's receiving side of file transfer. Each function returns what the caller (the
// channel's reader task) must send back on the channel, if anything; texts for the shell are
// delivered here.
//
// A file is written under "<name>.part" and gets its name, and the shell its "done", only when the
// bytes received are exactly the bytes offered. Whatever goes wrong is answered with
// {"t":"fx","a":"err","e":...} and the partial file removed; an offer that replaces an unfinished
// transfer leaves that one's ".part" behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/messages.h"
#include "share/share_state.h"

namespace zarvo::share {

// An offer (name already reduced): creates the target under a free name (an existing file is never
// truncated) and answers "ok", or answers with an error when it cannot be created or the disk has
// less free space than the offered size.
std::optional<std::string> on_file_offer(ShareStateData& st, const protocol::FileOffer& offer);

// A binary message: appended to the file of the latest offer. A write failure, or more bytes than
// were offered, fails the transfer; later chunks of it are dropped.
std::optional<std::string> on_file_chunk(ShareStateData& st, std::span<const std::uint8_t> bytes);

// {"t":"fx","a":"end"}: a complete file is closed, named and reported to the shell as
// {"a":"done","path":...,"t":"fx"}; a short one fails. A transfer that failed is not reported.
std::optional<std::string> on_file_end(ShareStateData& st);

}  // namespace zarvo::share
