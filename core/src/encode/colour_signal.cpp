/*
 * Finds the colour description inside H.264 sequence parameter sets and replaces or reads it. The
 * stream is cut at its start codes, each SPS is freed of its escape bytes, and its fields are
 * walked bit by bit, because their variable lengths leave no fixed offset for the colour bits.
 * Rewriting copies the bits before that position, writes the new signal, copies the rest and
 * escapes the result again. Reading shares the same parser and stops at the first SPS.
 */
#include "encode/colour_signal.h"

#include <cstddef>

namespace zarvo {

namespace {

constexpr std::uint8_t kNalSps = 7;

// ---- NAL units of an Annex B stream ----

struct NalRange {
  std::size_t begin, end;  // payload (header byte included), without the start code
};

// Returns index ranges into s, not copies, so they hold only while the buffer is unchanged. Bytes
// before the first start code belong to no range, and input without a start code gives an empty
// list.
std::vector<NalRange> nal_units(std::span<const std::uint8_t> s) {
  std::vector<NalRange> out;
  std::size_t i = 0;
  auto start_code_at = [&](std::size_t k) {
    return k + 2 < s.size() && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1;
  };
  while (i < s.size() && !start_code_at(i)) ++i;
  while (i < s.size()) {
    const std::size_t begin = i + 3;
    std::size_t j = begin;
    while (j < s.size() && !start_code_at(j)) ++j;
    std::size_t end = j;
    // A four-byte start code's leading zero (and any trailing zeros) belongs to no unit.
    while (end > begin && s[end - 1] == 0 && j < s.size()) --end;
    out.push_back({begin, end});
    i = j;
  }
  return out;
}

// Removes the escape byte 3 that follows two zeros: 00 00 03 01 becomes 00 00 01. Bit positions
// are meaningful only after this, since an escape may fall in the middle of a field.
std::vector<std::uint8_t> to_rbsp(std::span<const std::uint8_t> nal) {
  std::vector<std::uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (std::uint8_t b : nal) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// The inverse of to_rbsp: 00 00 01 becomes 00 00 03 01, so the payload cannot imitate a start
// code. A real 3 after two zeros is escaped too, or a reader would drop it.
std::vector<std::uint8_t> to_nal(std::span<const std::uint8_t> rbsp) {
  std::vector<std::uint8_t> out;
  out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      // The inserted byte breaks the run, so counting restarts with b itself: three zeros become
      // 00 00 03 00.
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// ---- Bits ----

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> d) : d_(d) {}
  std::size_t pos() const { return pos_; }
  bool ok() const { return ok_; }
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  std::uint32_t bit() {
    if (pos_ >= d_.size() * 8) {
      // Failure is sticky and reads past the end give 0, which lets the parser run on and test
      // ok() once at its end.
      ok_ = false;
      return 0;
    }
    // Bits are taken from the most significant end: position 10 is byte 1, shifted right by 5.
    const std::uint32_t b = (d_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  // Unsigned Exp-Golomb: n zeros, a 1, then n more bits. For 00101, zeros is 2 and the result is
  // (4 - 1) + 1 = 4.
  std::uint32_t ue() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      // More than 31 zeros would make the shift below as wide as the 32-bit type, so such a code
      // counts as a failure.
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + bits(zeros);
  }
  // A signed code has the same length as an unsigned one, so skipping it needs no sign mapping.
  void se() { (void)ue(); }

 private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class BitWriter {
 public:
  void bit(std::uint32_t b) {
    // Each new byte starts as zero and only 1 bits are set, so finish() needs no padding loop.
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  void bits(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Bits [from, to) of d.
  void copy(std::span<const std::uint8_t> d, std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to; ++p) bit((d[p / 8] >> (7 - p % 8)) & 1);
  }
  // The stop bit and the zero bits up to the byte's end.
  std::vector<std::uint8_t> finish() {
    bit(1);
    return std::move(out_);
  }

 private:
  std::vector<std::uint8_t> out_;
  std::size_t n_ = 0;
};

// Where the video signal type sits in an SPS (bit positions in the RBSP).
struct SpsLayout {
  std::size_t vui_flag = 0;  // the vui_parameters_present_flag bit
  bool has_vui = false;
  std::size_t signal_begin = 0;  // video_signal_type_present_flag
  std::size_t signal_end = 0;    // the bit after the video signal type
  std::size_t rbsp_end = 0;      // the stop bit
  ColourSignal signal;
};

// Profiles whose SPS carries extra chroma, bit depth and scaling fields. A wrong answer here would
// shift every later field.
bool high_profile(std::uint32_t profile) {
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
      return true;
    default:
      return false;
  }
}

void skip_scaling_list(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      // delta_scale, se(v): only its value matters here.
      const std::uint32_t code = r.ue();
      // Maps codes 1, 2, 3, 4 to +1, -1, +2, -2.
      const int delta = (code & 1) ? static_cast<int>((code + 1) / 2) : -static_cast<int>(code / 2);
      // Once next is 0 the list holds no more deltas, so reading must stop. Code 16 as the first
      // delta is -8, giving (8 - 8 + 256) % 256 = 0: one code is read for the whole list.
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// rbsp: the SPS after its NAL header byte.
std::optional<SpsLayout> read_sps_layout(std::span<const std::uint8_t> rbsp) {
  // The stop bit: the last 1 bit of the payload.
  std::size_t stop = rbsp.size() * 8;
  // Searching from the back passes over zero padding: in 10 bytes ending in 0x80 the stop bit is
  // at 72.
  while (stop > 0) {
    --stop;
    if ((rbsp[stop / 8] >> (7 - stop % 8)) & 1) break;
    if (stop == 0) return std::nullopt;
  }
  BitReader r(rbsp);
  const std::uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  if (high_profile(profile)) {
    const std::uint32_t chroma = r.ue();
    if (chroma == 3) r.bit();
    r.ue();
    r.ue();
    r.bit();
    if (r.bit()) {  // seq_scaling_matrix_present_flag
      // 4:4:4 chroma (3) has twelve lists, other formats eight; the first six hold 16 entries, the
      // others 64.
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && r.ok(); ++i) {
        if (r.bit()) skip_scaling_list(r, i < 6 ? 16 : 64);
      }
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const std::uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    r.ue();
  } else if (poc_type == 1) {
    r.bit();
    r.se();
    r.se();
    const std::uint32_t n = r.ue();
    // The standard allows at most 255 entries, so a larger count means the SPS was misread.
    if (n > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < n && r.ok(); ++i) r.se();
  }
  r.ue();                 // max_num_ref_frames
  r.bit();                // gaps_in_frame_num_value_allowed_flag
  r.ue();                 // pic_width_in_mbs_minus1
  r.ue();                 // pic_height_in_map_units_minus1
  if (!r.bit()) r.bit();  // frame_mbs_only_flag, mb_adaptive_frame_field_flag
  r.bit();                // direct_8x8_inference_flag
  if (r.bit()) {          // frame_cropping_flag
    for (int i = 0; i < 4; ++i) r.ue();
  }
  SpsLayout l;
  l.rbsp_end = stop;
  l.vui_flag = r.pos();
  l.has_vui = r.bit() != 0;
  if (l.has_vui) {
    if (r.bit()) {  // aspect_ratio_info_present_flag
      // Value 255 means an explicit aspect ratio follows, as two 16-bit numbers.
      if (r.bits(8) == 255) r.bits(32);
    }
    if (r.bit()) r.bit();  // overscan
    l.signal_begin = r.pos();
    if (r.bit()) {  // video_signal_type_present_flag
      r.bits(3);
      l.signal.full_range = r.bit() != 0;
      if (r.bit()) {
        l.signal.primaries = static_cast<std::uint8_t>(r.bits(8));
        l.signal.transfer = static_cast<std::uint8_t>(r.bits(8));
        l.signal.matrix = static_cast<std::uint8_t>(r.bits(8));
      }
    }
    // When the signal flag is 0 this is just one bit past signal_begin, so a rewrite replaces that
    // single flag.
    l.signal_end = r.pos();
  }
  // Reading past the stop bit means the fields did not line up, and the positions cannot be used
  // for splicing.
  if (!r.ok() || r.pos() > stop) return std::nullopt;
  return l;
}

void write_signal(BitWriter& w, const ColourSignal& s) {
  w.bit(1);      // video_signal_type_present_flag
  w.bits(5, 3);  // video_format: unspecified
  w.bit(s.full_range ? 1 : 0);
  w.bit(1);  // colour_description_present_flag
  w.bits(s.primaries, 8);
  w.bits(s.transfer, 8);
  w.bits(s.matrix, 8);
}

// The SPS NAL unit (header byte included) with the signal; nullopt when it cannot be read.
std::optional<std::vector<std::uint8_t>> rewrite_sps(std::span<const std::uint8_t> nal,
                                                     const ColourSignal& signal) {
  if (nal.size() < 2) return std::nullopt;
  const std::vector<std::uint8_t> rbsp = to_rbsp(nal.subspan(1));
  auto l = read_sps_layout(rbsp);
  if (!l) return std::nullopt;
  BitWriter w;
  if (l->has_vui) {
    // Old signal bits are left out and the remaining VUI fields move along bit by bit, whatever
    // their new alignment. The old stop bit is excluded because finish() writes its own.
    w.copy(rbsp, 0, l->signal_begin);
    write_signal(w, signal);
    w.copy(rbsp, l->signal_end, l->rbsp_end);
  } else {
    // The copy ends before the old flag, which was 0, and a minimal VUI is written in its place.
    // With both HRD flags 0, no low-delay flag belongs among the closing zeros.
    w.copy(rbsp, 0, l->vui_flag);
    w.bit(1);  // vui_parameters_present_flag
    w.bit(0);  // aspect_ratio_info_present_flag
    w.bit(0);  // overscan_info_present_flag
    write_signal(w, signal);
    // chroma location, timing, NAL HRD, VCL HRD, pic_struct, bitstream restriction: none
    for (int i = 0; i < 6; ++i) w.bit(0);
  }
  // The header byte is kept as it was, with its reference bits, and stays outside the escaping.
  std::vector<std::uint8_t> out{nal[0]};
  auto body = to_nal(w.finish());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

void signal_colours(std::vector<std::uint8_t>& annexb, const ColourSignal& signal) {
  auto units = nal_units(annexb);
  bool any = false;
  for (const auto& u : units) {
    // The low five bits are the unit type: 0x67 & 0x1f is 7.
    if (u.end > u.begin && (annexb[u.begin] & 0x1f) == kNalSps) any = true;
  }
  // Without an SPS the buffer stays byte for byte the same; otherwise it is rebuilt with four-byte
  // start codes throughout.
  if (!any) return;
  std::vector<std::uint8_t> out;
  out.reserve(annexb.size() + 8);
  for (const auto& u : units) {
    std::span<const std::uint8_t> nal(annexb.data() + u.begin, u.end - u.begin);
    out.insert(out.end(), {0, 0, 0, 1});
    std::optional<std::vector<std::uint8_t>> sps;
    if (!nal.empty() && (nal[0] & 0x1f) == kNalSps) sps = rewrite_sps(nal, signal);
    if (sps) {
      out.insert(out.end(), sps->begin(), sps->end());
    } else {
      out.insert(out.end(), nal.begin(), nal.end());
    }
  }
  // Replaced only now, since the ranges and spans used in the loop point into the old buffer.
  annexb = std::move(out);
}

std::optional<ColourSignal> read_colour_signal(std::span<const std::uint8_t> annexb) {
  for (const auto& u : nal_units(annexb)) {
    std::span<const std::uint8_t> nal = annexb.subspan(u.begin, u.end - u.begin);
    if (nal.size() < 2 || (nal[0] & 0x1f) != kNalSps) continue;
    // The unescaped bytes are a temporary; the layout keeps only positions and values, so it
    // outlives them.
    auto l = read_sps_layout(to_rbsp(nal.subspan(1)));
    if (!l) return std::nullopt;
    return l->signal;
  }
  return std::nullopt;
}

}  // namespace zarvo
