/* The SPA parameter objects the screen stream negotiates with, built in C: the SPA builder
 * macros take the address of compound literals, which C++ does not allow. */
#ifndef ZARVO_PW_PARAMS_H
#define ZARVO_PW_PARAMS_H

#include <spa/pod/pod.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The formats we take: packed 32-bit RGB in four byte orders, any size, at most max_fps frames a
 * second. Written into buf; returns the pod, or NULL when buf is too small. */
const struct spa_pod* zarvo_pw_enum_format(uint8_t* buf, size_t size, uint32_t max_fps);

/* The buffers we take once the format is fixed: shared memory (memfd or plain memory), with the
 * header metadata. A DMA-BUF is never asked for: without modifiers negotiated its layout may be
 * tiled, which a CPU read cannot undo. Fills out[0..1];
 * returns the number of pods written (0 when buf is too small). */
int zarvo_pw_buffer_params(uint8_t* buf, size_t size, const struct spa_pod* out[2]);

/* Reads a Format param: 0 and the SPA video format and size, or -1 when it is not raw video. */
int zarvo_pw_parse_format(const struct spa_pod* param, uint32_t* format, uint32_t* width,
                          uint32_t* height);

#ifdef __cplusplus
}
#endif

#endif
