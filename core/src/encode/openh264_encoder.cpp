#include "encode/openh264_encoder.h"
#include "encode/openh264_params.h"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "encode/colour_signal.h"
#include "yuv/convert.h"

namespace zarvo {

struct OpenH264Encoder::Codec {
  struct Destroy {
    void operator()(ISVCEncoder* e) const {
      e->Uninitialize();
      WelsDestroySVCEncoder(e);
    }
  };
  std::unique_ptr<ISVCEncoder, Destroy> enc;
  std::uint32_t bit_rate = 0;
  float fps = 30.0f;
  bool long_term_refs = false;
  std::size_t width = 0,
              height = 0;  // the size the codec is set up for; 0 before the first picture
  // Kept between pictures, so a steady picture size allocates nothing.
  I420Frame i420;       // the picture handed to the codec
  BgraFrame strip;      // a band of a borrowed picture, copied (and padded to even)
  I420Frame strip_yuv;  // that band converted
};

namespace {

// The software path's size limit (the largest picture the codec is fed).
bool within_limit(std::size_t w, std::size_t h) {
  return (w <= 3840 && h <= 2160) || (w <= 2160 && h <= 3840);
}

std::string codec_error(int rv) { return fmt::format("OpenH264 错误 {}", rv); }

// The codec shares a new rate out among its layers in single-precision floats, which hold whole
// numbers exactly only up to 2^24: an odd rate above 16.7 Mbit/s came back one higher than the
// ceiling set with it, and the codec refused the change and kept its old rate. Whole kbit/s
// are multiples of 8, exact up to 134 Mbit/s.
int codec_rate(std::uint32_t bit_rate) {
  return static_cast<int>(std::max<std::uint32_t>(bit_rate / 1000, 1) * 1000);
}

}  // namespace

std::uint32_t bit_rate_for(std::uint64_t width, std::uint64_t height, std::uint64_t fps) {
  std::uint64_t b = width * height * fps / 10;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(b, 2'000'000, 16'000'000));
}

OpenH264Encoder::OpenH264Encoder(std::unique_ptr<Codec> codec) : codec_(std::move(codec)) {}
OpenH264Encoder::~OpenH264Encoder() = default;
OpenH264Encoder::OpenH264Encoder(OpenH264Encoder&&) noexcept = default;
OpenH264Encoder& OpenH264Encoder::operator=(OpenH264Encoder&&) noexcept = default;

Result<OpenH264Encoder> OpenH264Encoder::create(std::uint32_t bit_rate, float fps,
                                                bool long_term_refs) {
  ISVCEncoder* raw = nullptr;
  int rv = WelsCreateSVCEncoder(&raw);
  if (rv != 0 || raw == nullptr) return Error("编码器初始化失败: " + codec_error(rv));
  auto codec = std::make_unique<Codec>();
  codec->enc.reset(raw);
  // The codec's own warnings (rate-control notes on every skipped picture) would flood the log.
  int level = WELS_LOG_ERROR;
  raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
  codec->bit_rate = bit_rate;
  codec->fps = fps;
  codec->long_term_refs = long_term_refs;
  return OpenH264Encoder(std::move(codec));
}

void set_stream_params(SEncParamExt& p, int width, int height, float fps, int bit_rate,
                       bool long_term_refs) {
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.iTargetBitrate = bit_rate;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = fps;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = p.iPicWidth;
  layer.iVideoHeight = p.iPicHeight;
  layer.fFrameRate = fps;
  layer.iSpatialBitrate = bit_rate;
  layer.iMaxSpatialBitrate = bit_rate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 1;
  // Say what the pictures are (full-range BT.601, as our converter makes them); decoders that
  // are not told assume limited-range BT.709 and shift every colour.
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = kScreenColours.full_range;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = kScreenColours.primaries;
  layer.uiTransferCharacteristics = kScreenColours.transfer;
  layer.uiColorMatrix = kScreenColours.matrix;
  p.iComplexityMode = MEDIUM_COMPLEXITY;
  p.uiIntraPeriod = 120;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bEnableFrameSkip = true;
  p.iMinQp = 0;
  p.iMaxQp = 51;
  p.bEnableLongTermReference = long_term_refs;
  p.iLTRRefNum = long_term_refs ? 2 : 0;  // the codec's fixed count for real-time camera streams
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 0;
  p.iLoopFilterDisableIdc = 0;
  p.bEnableDenoise = false;
  p.bEnableSceneChangeDetect = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableBackgroundDetection = true;
}

Result<void> OpenH264Encoder::configure(std::size_t width, std::size_t height) {
  ISVCEncoder* e = codec_->enc.get();
  if (codec_->width != 0) e->Uninitialize();
  codec_->width = codec_->height = 0;

  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  e->GetDefaultParams(&p);
  set_stream_params(p, static_cast<int>(width), static_cast<int>(height), codec_->fps,
                    codec_rate(codec_->bit_rate), codec_->long_term_refs);

  int rv = e->InitializeExt(&p);
  if (rv != cmResultSuccess) return Error("编码器初始化失败: " + codec_error(rv));
  int format = videoFormatI420;
  e->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  codec_->width = width;
  codec_->height = height;
  return ok();
}

Result<std::vector<std::uint8_t>> OpenH264Encoder::encode_bgra(const std::uint8_t* bgra,
                                                               std::size_t width,
                                                               std::size_t height) {
  if (width == 0 || height == 0) return Error(fmt::format("画面尺寸无效: {}x{}", width, height));
  const std::size_t ew = (width + 1) & ~std::size_t{1};
  const std::size_t eh = (height + 1) & ~std::size_t{1};
  if (!within_limit(ew, eh)) {
    return Error(fmt::format("画面过大: {}x{}（软编最大 3840x2160）", width, height));
  }
  convert_borrowed(bgra, width, height, ew, eh);
  return encode_i420(codec_->i420);
}

// Converts a borrowed picture band by band: each band of rows is copied into a small buffer that
// stays in cache, padded to even, converted, and its planes put in place. This costs about what
// converting the picture in place would, where copying the whole picture first would add a
// full pass over memory. Bands start on even rows, so every 2 x 2 chroma block lies inside one
// band and the result equals converting the whole (padded) picture at once.
void OpenH264Encoder::convert_borrowed(const std::uint8_t* bgra, std::size_t width,
                                       std::size_t height, std::size_t ew, std::size_t eh) {
  constexpr std::size_t kBandRows = 16;
  I420Frame& out = codec_->i420;
  out.width = ew;
  out.height = eh;
  out.y.resize(ew * eh);
  out.u.resize((ew / 2) * (eh / 2));
  out.v.resize((ew / 2) * (eh / 2));
  BgraFrame& band = codec_->strip;
  const std::size_t src_row = width * 4, dst_row = ew * 4;
  for (std::size_t y0 = 0; y0 < eh; y0 += kBandRows) {
    const std::size_t rows = std::min(kBandRows, eh - y0);  // even: eh and kBandRows are even
    band.width = ew;
    band.height = rows;
    band.pixels.resize(dst_row * rows);
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t sy = std::min(y0 + r, height - 1);  // the padding row repeats the last
      std::uint8_t* d = band.pixels.data() + r * dst_row;
      std::memcpy(d, bgra + sy * src_row, src_row);
      if (ew != width) std::memcpy(d + src_row, d + src_row - 4, 4);  // repeat the last column
    }
    bgra_to_i420_into(band, codec_->strip_yuv);
    const I420Frame& b = codec_->strip_yuv;
    std::memcpy(out.y.data() + y0 * ew, b.y.data(), ew * rows);
    const std::size_t cw = ew / 2, crows = rows / 2;
    std::memcpy(out.u.data() + (y0 / 2) * cw, b.u.data(), cw * crows);
    std::memcpy(out.v.data() + (y0 / 2) * cw, b.v.data(), cw * crows);
  }
}

Result<std::vector<std::uint8_t>> OpenH264Encoder::encode_frame(const BgraFrame& frame) {
  if (frame.pixels.size() < frame.width * frame.height * 4) {
    return Error(fmt::format("画面数据不完整: {}x{} 只有 {} 字节", frame.width, frame.height,
                             frame.pixels.size()));
  }
  // The banded conversion of encode_bgra measured faster than converting the whole picture in
  // one pass, so owned pictures take the same road.
  return encode_bgra(frame.pixels.data(), frame.width, frame.height);
}

Result<std::vector<std::uint8_t>> OpenH264Encoder::encode_i420(const I420Frame& pic) {
  if (pic.width == 0 || pic.height == 0 || pic.width % 2 != 0 || pic.height % 2 != 0) {
    return Error(fmt::format("画面尺寸无效: {}x{}", pic.width, pic.height));
  }
  if (!within_limit(pic.width, pic.height)) {
    return Error(fmt::format("画面过大: {}x{}（软编最大 3840x2160）", pic.width, pic.height));
  }
  if (pic.width != codec_->width || pic.height != codec_->height) {
    if (auto r = configure(pic.width, pic.height); !r) return r.error();
  }

  SSourcePicture src;
  std::memset(&src, 0, sizeof src);
  src.iColorFormat = videoFormatI420;
  src.iPicWidth = static_cast<int>(pic.width);
  src.iPicHeight = static_cast<int>(pic.height);
  src.iStride[0] = static_cast<int>(pic.stride_y());
  src.iStride[1] = src.iStride[2] = static_cast<int>(pic.stride_uv());
  // The codec reads the planes only.
  src.pData[0] = const_cast<unsigned char*>(pic.y.data());
  src.pData[1] = const_cast<unsigned char*>(pic.u.data());
  src.pData[2] = const_cast<unsigned char*>(pic.v.data());
  src.uiTimeStamp = 0;

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  int rv = codec_->enc->EncodeFrame(&src, &info);
  if (rv != cmResultSuccess) return Error("编码失败: " + codec_error(rv));

  std::vector<std::uint8_t> out;
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return out;
  }
  std::size_t total = 0;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& l = info.sLayerInfo[i];
    for (int n = 0; n < l.iNalCount; ++n) total += static_cast<std::size_t>(l.pNalLengthInByte[n]);
  }
  out.reserve(total);
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& l = info.sLayerInfo[i];
    std::size_t size = 0;
    for (int n = 0; n < l.iNalCount; ++n) size += static_cast<std::size_t>(l.pNalLengthInByte[n]);
    out.insert(out.end(), l.pBsBuf, l.pBsBuf + size);
  }
  return out;
}

void OpenH264Encoder::set_rate(std::uint32_t bit_rate, float fps) {
  const std::uint32_t old = codec_->bit_rate;
  codec_->bit_rate = bit_rate;
  codec_->fps = fps;
  if (codec_->width == 0) return;  // applied when the codec is set up
  ISVCEncoder* e = codec_->enc.get();
  const int applied = codec_rate(bit_rate);
  // The codec checks the one layer's target against that layer's ceiling (and refuses a target
  // above it), so both the layer's and the stream's ceiling move first when the rate rises, last
  // when it falls.
  auto ceiling = [&] {
    for (int layer : {SPATIAL_LAYER_0, SPATIAL_LAYER_ALL}) {
      SBitrateInfo info{static_cast<LAYER_NUM>(layer), applied};
      e->SetOption(ENCODER_OPTION_MAX_BITRATE, &info);
    }
  };
  auto target = [&] {
    SBitrateInfo info{SPATIAL_LAYER_ALL, applied};
    e->SetOption(ENCODER_OPTION_BITRATE, &info);
  };
  if (bit_rate >= old) {
    ceiling();
    target();
  } else {
    target();
    ceiling();
  }
  float rate = fps;
  e->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
}

std::uint32_t OpenH264Encoder::bit_rate() const { return codec_->bit_rate; }

bool OpenH264Encoder::long_term_refs() const { return codec_->long_term_refs; }

void OpenH264Encoder::long_term_confirmed(std::uint32_t idr_pic_id, int frame_num) {
  if (!codec_->long_term_refs || codec_->width == 0 || frame_num < 0) return;
  SLTRMarkingFeedback fb;
  std::memset(&fb, 0, sizeof fb);
  fb.uiFeedbackType = LTR_MARKING_SUCCESS;
  fb.uiIDRPicId = idr_pic_id;
  fb.iLTRFrameNum = frame_num;
  fb.iLayerId = 0;
  codec_->enc->SetOption(ENCODER_LTR_MARKING_FEEDBACK, &fb);
}

void OpenH264Encoder::recover_from_long_term(std::uint32_t idr_pic_id, int last_intact,
                                             int newest) {
  if (!codec_->long_term_refs || codec_->width == 0) return;
  SLTRRecoverRequest rq;
  std::memset(&rq, 0, sizeof rq);
  rq.uiFeedbackType = LTR_RECOVERY_REQUEST;
  rq.uiIDRPicId = idr_pic_id;
  rq.iLastCorrectFrameNum = last_intact;
  rq.iCurrentFrameNum = newest;
  rq.iLayerId = 0;
  codec_->enc->SetOption(ENCODER_LTR_RECOVERY_REQUEST, &rq);
}

void OpenH264Encoder::force_key_frame() {
  // Before the first picture there is nothing to force: that picture is an IDR picture anyway.
  if (codec_->width != 0) codec_->enc->ForceIntraFrame(true);
}

}  // namespace zarvo
