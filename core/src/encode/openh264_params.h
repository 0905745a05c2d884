// The software encoder's parameter set, shared by OpenH264Encoder and the benchmark that measures
// bare OpenH264 against it (so the two can never drift apart).
#pragma once

#include <wels/codec_api.h>

namespace zarvo {

// Fills p (after GetDefaultParams) for a real-time screen stream of one spatial layer, one slice,
// bit-rate control, intra period 120 and frame skipping on.
void set_stream_params(SEncParamExt& p, int width, int height, float fps, int bit_rate);

}  // namespace zarvo
