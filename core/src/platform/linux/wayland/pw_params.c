/*
 * Builds the SPA pods that offer formats, buffers and metadata for a video stream, and reads back
 * the format that was agreed. The two builders write into memory the caller supplies and return
 * pointers into it, so that memory must stay valid and unchanged while the pods are in use. The
 * parser works on a pod from the other side and copies three plain values out, keeping no
 * reference to it.
 */
#include "platform/linux/wayland/pw_params.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

const struct spa_pod* zarvo_pw_enum_format(uint8_t* buf, size_t size, uint32_t max_fps) {
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, (uint32_t)size);
  struct spa_rectangle def_size = SPA_RECTANGLE(1920, 1080);
  struct spa_rectangle min_size = SPA_RECTANGLE(1, 1);
  struct spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
  /* A rate of 0/1 stands for a variable frame rate; the limit is carried by maxFramerate, a range
     from 1/1 to max_fps/1 that prefers its upper end. */
  struct spa_fraction rate = SPA_FRACTION(0, 1);
  struct spa_fraction def_max = SPA_FRACTION(max_fps, 1);
  struct spa_fraction min_max = SPA_FRACTION(1, 1);
  struct spa_fraction max_max = SPA_FRACTION(max_fps, 1);
  return (const struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(6, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def_size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&def_max, &min_max, &max_max));
}

int zarvo_pw_buffer_params(uint8_t* buf, size_t size, const struct spa_pod* out[2]) {
  /* Both pods come from one builder and lie one after the other in buf, so size has to cover their
     sum. */
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, (uint32_t)size);
  out[0] = (const struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  out[1] = (const struct spa_pod*)spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
      SPA_POD_Int(sizeof(struct spa_meta_header)));
  /* One pod may have fitted while the other did not, so go by the returned count and not by a
     single pointer. */
  return out[0] && out[1] ? 2 : 0;
}

/* The three outputs are written only after every check has passed; on -1 they keep what the caller
   had in them. */
int zarvo_pw_parse_format(const struct spa_pod* param, uint32_t* format, uint32_t* width,
                          uint32_t* height) {
  uint32_t media_type = 0, media_subtype = 0;
  struct spa_video_info_raw info;
  if (param == NULL || spa_format_parse(param, &media_type, &media_subtype) < 0) return -1;
  if (media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) return -1;
  if (spa_format_video_raw_parse(param, &info) < 0) return -1;
  *format = info.format;
  *width = info.size.width;
  *height = info.size.height;
  return 0;
}
