// A slot for the transport-wide sequence number on every RTP packet the host sends.
//
// The RTP session numbers only the packets that carry the header extension negotiated for it,
// and the peer reports only on numbered packets. The payloader puts the extension on the
// picture's packets, but the repair encoder (RED) wraps them in new packets without it: with
// repair packets negotiated the peer reported nothing at all, and the rate control stayed at its
// starting rate. So a packet without the extension gets an empty one on its way into the
// session, which then numbers it like the others.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstPad GstPad;

namespace zarvo::rtc {

// Adds a one-byte header extension `id` (two zero bytes) to the RTP packet in *buf when it has
// none, replacing *buf by a writable buffer; returns whether it did. Anything that is not an RTP
// packet, or carries two-byte extensions, is left alone. Public for tests.
bool add_twcc_slot(GstBuffer** buf, std::uint8_t id);

// Adds the slot to the RTP packets leaving through `pad`; `id` is the negotiated extension id,
// read per packet (0: none, packets pass as they are).
void add_twcc_slot_probe(GstPad* pad, std::shared_ptr<const std::atomic<std::uint8_t>> id);

}  // namespace zarvo::rtc
