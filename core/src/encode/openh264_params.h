// The software encoder's parameter set, shared by OpenH264Encoder and the benchmark that measures
// bare OpenH264 against it (so the two can never drift apart).
#pragma once

#include <wels/codec_api.h>

namespace zarvo {

// Fills p (after GetDefaultParams) for a real-time screen stream of one spatial layer, one slice,
// bit-rate control, intra period 120 and frame skipping on. `long_term_refs`: a picture is kept
// as a long-term reference about every 30 pictures, for a receiver that confirms them and can
// then be repaired from one (see OpenH264Encoder::recover_from_long_term).
void set_stream_params(SEncParamExt& p, int width, int height, float fps, int bit_rate,
                       bool long_term_refs = false);

}  // namespace zarvo
