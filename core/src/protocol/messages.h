// Builders and readers of every text message on the "ctl" data channel, and of the texts each
// core hands to its own shell. The fixed texts are written exactly as the peers expect them;
// texts of the general JSON writer have their members in name order.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/control_event.h"

namespace zarvo::protocol {

// ---- Fixed texts ----

// Controller -> host when decoding starves: the next picture is to be a key frame.
inline constexpr std::string_view kKeyFrameRequestText = R"({"t":"kf"})";
// Host -> sender after preparing the file of an offer.
inline constexpr std::string_view kFileAcceptedText = R"({"t":"fx","a":"ok"})";
// Sender -> receiver after the last chunk.
inline constexpr std::string_view kFileEndText = R"({"t":"fx","a":"end"})";

// Largest binary message of a file transfer; the last chunk of a file is shorter.
inline constexpr std::size_t kFileChunkSize = 14000;

// ---- Builders ----

// Ping and its echo: {"t":"p","ts":<ts in its shortest round-trip decimal form>}.
std::string ping_text(double ts);

// The file offer: {"a":"offer","name":...,"size":...,"t":"fx"}.
std::string file_offer_text(std::string_view name, std::uint64_t size);
// The controller's acceptance of an offer from the host: {"a":"ok","t":"fx"}.
std::string file_accepted_sorted_text();
// Our host's reply to an offer whose file it cannot create, in the member order of the
// acceptance it replaces: {"t":"fx","a":"err","e":<reason as a JSON string>}.
// It replaces the acceptance, so the sender fails at once with the reason instead of sending
// the whole file into nowhere.
std::string file_error_text(std::string_view reason);

// Clipboard message, and the host core's hand-over of one to its shell: {"t":"clip","text":...}.
std::string clip_text(std::string_view text);
// The host core's report of a received file to its shell: {"a":"done","path":...,"t":"fx"}.
std::string host_file_done_text(std::string_view path);
// The controller core's report of a received file to its shell:
// {"t":"fx","a":"done","path":"<path as a JSON string>"}.
std::string controller_file_done_text(std::string_view path);

// The shell's hand-built input texts, members in this fixed order and no spaces:
// {"t":"m","x":X,"y":Y,"a":A,"b":B}; {"t":"s","dx":DX,"dy":DY} (fractions in the shell's form,
// so -0.0 stays "-0.0"); {"t":"mk","kc":KC,"down":true|false,"f":F}; {"t":"quality","w":W}.
std::string mouse_text(const Mouse& m);
std::string scroll_text(const Scroll& s);
std::string key_text(const MacKey& k);
std::string quality_text(std::uint64_t width);

// ---- File messages (`t` "fx") ----

struct FileOffer {
  std::string name;        // reduced to its final component ("file" when missing or not a string)
  std::uint64_t size = 0;  // 0 when missing or not a non-negative integer
  bool operator==(const FileOffer&) const = default;
};
struct FileAccepted {
  bool operator==(const FileAccepted&) const = default;
};
struct FileEnd {
  bool operator==(const FileEnd&) const = default;
};
struct FileDone {
  std::string path;  // "" when missing or not a string
  bool operator==(const FileDone&) const = default;
};
struct FileFailed {
  std::string reason;  // `e`; "" when missing or not a string
  bool operator==(const FileFailed&) const = default;
};
// `a` missing, not a string, or an action nobody handles.
struct FileOther {
  bool operator==(const FileOther&) const = default;
};
using FileMessage = std::variant<FileOffer, FileAccepted, FileEnd, FileDone, FileFailed, FileOther>;

// Reads a message already known to have `t` "fx", by its string `a`.
FileMessage read_file_message(const nlohmann::json& msg);

// ---- Repair by long-term reference (`t` "ltr") ----
// Sent by a controller whose offer and the host's answer carried the long-term feedback line
// (rtc/sdp_media.h): confirmations on "ctl", requests for a repair on a channel of their own,
// kRepairChannelLabel, unordered and never retransmitted (the controller repeats a request
// until the repair comes; on "ctl" a lost message held up the ones behind it for a second). The
// numbers are the stream's own: frame_num and idr_pic_id of the H.264 slice headers.
inline constexpr std::string_view kRepairChannelLabel = "ltr";
// Both sides also send this text on that channel a few times after their last message on
// "ctl" (rtc/tail_probe.h); it is not an event, and every reader ignores it.
inline constexpr std::string_view kTailProbeText = R"({"t":"probe"})";

// The controller decoded the picture `frame_num` that marked a long-term reference intact:
// {"a":"ok","fn":F,"idr":I,"t":"ltr"}.
std::string long_term_confirmed_text(std::uint32_t idr_pic_id, std::uint32_t frame_num);
// The controller lost pictures after its last intact one (`last`; -1: none since the key frame)
// and has seen pictures up to `new`: {"a":"lost","idr":I,"last":L,"new":N,"t":"ltr"}.
std::string long_term_lost_text(std::uint32_t idr_pic_id, std::int32_t last_intact,
                                std::int32_t newest);

struct LongTermConfirmed {
  std::uint32_t idr_pic_id = 0;
  std::uint32_t frame_num = 0;
  bool operator==(const LongTermConfirmed&) const = default;
};
struct LongTermLost {
  std::uint32_t idr_pic_id = 0;
  std::int32_t last_intact = -1;
  std::int32_t newest = -1;
  bool operator==(const LongTermLost&) const = default;
};

// ---- Dispatch of one received text ----

struct KeyFrameRequest {
  bool operator==(const KeyFrameRequest&) const = default;
};
struct Ignored {
  bool operator==(const Ignored&) const = default;
};

// The host's reading of one data-channel text, in this order: the bytes are decoded as UTF-8
// with invalid sequences replaced; a JSON value with `t` "fx" is a file message, with `t` "kf" a
// key-frame request, with `t` "ltr" a long-term reference report (ignored unless every number
// is an integer in the range of the H.264 field it names: idr 0-65535, fn 0-65535, last and new
// -1-65535); anything else is parse_event's (an event, or ignored). A text that is not JSON at
// all is ignored.
using HostText = std::variant<FileMessage, KeyFrameRequest, LongTermConfirmed, LongTermLost,
                              ControlEvent, Ignored>;
HostText classify_host_text(std::string_view bytes);

// Texts the controller core hands to its shell unchanged (a clipboard text, the host's report of
// a received file); `text` is the received text with invalid UTF-8 replaced.
struct ForwardToShell {
  std::string text;
  bool operator==(const ForwardToShell&) const = default;
};
// A ping echo: `ts` read as a number, 0 when missing or not a number.
struct PingEcho {
  double ts = 0;
  bool operator==(const PingEcho&) const = default;
};

// The controller's reading of one data-channel text: "clip" and "fx"/"done" go to the shell,
// "fx"/"ok" accepts our offer, "fx"/"offer" is the host's offer, "fx"/"err" refuses our offer,
// "p" is a ping echo; everything else (also "fx"/"end" and texts that are not JSON) is ignored.
using ControllerText =
    std::variant<ForwardToShell, FileAccepted, FileOffer, FileFailed, PingEcho, Ignored>;
ControllerText classify_controller_text(std::string_view bytes);

// Round-trip time in microseconds from a ping echo: (now_ms - ts_ms) * 1000, where a negative
// difference (an echo from the future) or a non-number gives 0 and a value beyond the range of
// the counter gives its maximum.
std::uint64_t rtt_micros(double now_ms, double ts_ms);

}  // namespace zarvo::protocol
