#include "decode/decoder.h"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <cstring>

namespace zarvo {

void Decoder::Destroy::operator()(ISVCDecoder* d) const {
  d->Uninitialize();
  WelsDestroyDecoder(d);
}

Decoder::~Decoder() = default;

Result<Decoder> Decoder::create() { return make(false); }
Result<Decoder> Decoder::create_repairable() { return make(true); }

Result<Decoder> Decoder::make(bool conceal) {
  ISVCDecoder* raw = nullptr;
  long rv = WelsCreateDecoder(&raw);
  if (rv != 0 || raw == nullptr) return Error(fmt::format("OpenH264 解码器创建失败 ({})", rv));
  Decoder d(raw);
  // Keep the codec's warnings about damaged input out of the log; errors still show.
  int level = WELS_LOG_ERROR;
  raw->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
  SDecodingParam param;
  std::memset(&param, 0, sizeof param);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
  // Without concealment the codec gives up on a gap in frame_num until the next key frame.
  // Frame copy is the cheapest kind; what it conceals is never shown.
  param.eEcActiveIdc = conceal ? ERROR_CON_FRAME_COPY : ERROR_CON_DISABLE;
  rv = raw->Initialize(&param);
  if (rv != 0) return Error(fmt::format("OpenH264 解码器初始化失败 ({})", rv));
  return d;
}

Result<std::optional<I420View>> Decoder::decode(std::span<const std::uint8_t> access_unit) {
  if (access_unit.empty()) return std::optional<I420View>{};
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof info);
  DECODING_STATE state = dec_->DecodeFrameNoDelay(
      access_unit.data(), static_cast<int>(access_unit.size()), planes, &info);
  if (state != dsErrorFree) return Error(fmt::format("解码失败 (0x{:x})", static_cast<int>(state)));
  if (info.iBufferStatus != 1 || planes[0] == nullptr) return std::optional<I420View>{};
  const auto& sys = info.UsrData.sSystemBuffer;
  I420View v;
  v.y = planes[0];
  v.u = planes[1];
  v.v = planes[2];
  v.stride_y = static_cast<std::size_t>(sys.iStride[0]);
  v.stride_u = v.stride_v = static_cast<std::size_t>(sys.iStride[1]);
  v.width = static_cast<std::size_t>(sys.iWidth);
  v.height = static_cast<std::size_t>(sys.iHeight);
  return std::optional<I420View>(v);
}

Decoder::References Decoder::references() const {
  References r;
  int v = 0;
  if (dec_->GetOption(DECODER_OPTION_FRAME_NUM, &v) == 0) r.frame_num = v;
  if (dec_->GetOption(DECODER_OPTION_IDR_PIC_ID, &v) == 0) r.idr_pic_id = v;
  int marked = 0;
  if (dec_->GetOption(DECODER_OPTION_LTR_MARKING_FLAG, &marked) == 0 && marked != 0 &&
      dec_->GetOption(DECODER_OPTION_LTR_MARKED_FRAME_NUM, &v) == 0) {
    r.marked_long_term = v;
  }
  return r;
}

}  // namespace zarvo
