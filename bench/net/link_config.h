// The words that set a link, on the forwarder's command line, in schedule files and on its
// control socket:
//
//   [at SECONDS] DIRECTION SETTING...
//   DIRECTION   h2c (host to controller side), c2h (back), both
//   SETTING     delay 20ms | jitter 5ms | loss 1% | gilbert 5% 10 | reorder 1% [10ms]
//               | rate 2mbit | rate off | queue 64kb | queue 200ms | clear
//
// Durations take us, ms or s; rates bit, kbit, mbit or gbit (a second; 1000 steps); queue sizes
// b, kb or mb (1024 steps), or a duration meaning that long at the current rate. "gilbert P N"
// is burst loss with a long-run share P and bursts of N packets on average. A command changes
// only the settings it names; "clear" first puts every setting of its direction back to none.
// A schedule file holds one command per line, each with "at"; "#" starts a comment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "link_model.h"

namespace zarvo::netlab {

enum class Which { kH2c, kC2h, kBoth };

struct LinkChange {
  bool clear = false;
  std::optional<microseconds> delay, jitter, reorder_gap, queue_time;
  std::optional<double> loss, burst_loss, burst_len, reorder;
  std::optional<std::uint64_t> rate_bps;
  std::optional<std::size_t> queue_bytes;

  LinkParams apply(LinkParams p) const;
};

struct Command {
  std::optional<microseconds> at;  // from the start of the run
  Which which = Which::kBoth;
  LinkChange change;
  std::string text;  // the command as written, for logs
};

// The lines of a schedule or scenario text that hold something, without their '#' comments,
// each with its number (from 1) for error texts.
struct TextLine {
  std::size_t number;
  std::string_view text;
};
std::vector<TextLine> content_lines(std::string_view text);

// One command. The error names the word that is wrong and why.
Result<Command> parse_command(std::string_view line);

// A schedule file's text: its commands sorted by time (commands at one time keep their order).
// The error names the line.
Result<std::vector<Command>> parse_schedule(std::string_view text);

// A link's settings in the words above, the ones that are set only ("none" for a clean link).
std::string describe(const LinkParams& p);

}  // namespace zarvo::netlab
