/* A PipeWire video source for the tests: a node that sends the probe client's picture (four
 * quadrants: red, green, blue, white) in BGRx shared-memory buffers at 30 frames a second, as a
 * compositor's screen cast would. Prints "node ID" once the node is up, "format W H" after each
 * negotiation; reads commands on stdin: "size W H" renegotiates at a new size (a monitor resized
 * mid-cast). Ends when stdin closes.
 *   zarvo_pw_source WIDTH HEIGHT */
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Runs a PipeWire stream that drives its own graph, with everything on one main loop and one
   struct source as shared state. The timer triggers a cycle, on_process fills a buffer, and the
   stream passes it to the consumer. Sizes go through two stages: a command or the arguments set
   the wanted size and offer it as a format, and on_param_changed stores the agreed size, which is
   the one drawn. */
struct source {
  struct pw_main_loop* loop;
  struct pw_stream* stream;
  struct spa_hook listener;
  struct spa_source* timer;
  int width, height; /* asked for */
  int fmt_w, fmt_h;  /* negotiated */
  int announced;
  /* Holds a command whose bytes arrive over several on_stdin calls. */
  char line[128];
  size_t line_len;
};

/* The returned pod lies in the builder's memory, so the caller's buffer must outlive its use. The
   one size offered is fixed, which leaves a consumer no other to pick. */
static const struct spa_pod* enum_format(struct spa_pod_builder* b, int w, int h) {
  struct spa_rectangle size = SPA_RECTANGLE((uint32_t)w, (uint32_t)h);
  struct spa_fraction none = SPA_FRACTION(0, 1);
  struct spa_fraction max = SPA_FRACTION(30, 1), min = SPA_FRACTION(1, 1);
  /* Like a compositor: no fixed rate, up to 30 a second. */
  return spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&none),
      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&max, &min, &max));
}

static void on_state(void* data, enum pw_stream_state old, enum pw_stream_state state,
                     const char* error) {
  struct source* s = data;
  (void)old;
  if (state == PW_STREAM_STATE_ERROR) {
    fprintf(stderr, "pw_source: stream error: %s\n", error ? error : "?");
    pw_main_loop_quit(s->loop);
    return;
  }
  /* The node ID is valid from the paused state on. The flag keeps it to one line, as the stream
     may move between paused and streaming many times. */
  if (state >= PW_STREAM_STATE_PAUSED && !s->announced) {
    s->announced = 1;
    printf("node %u\n", pw_stream_get_node_id(s->stream));
    fflush(stdout);
  }
}

/* Runs at the first negotiation and again after each resize. A null param means the format was
   cleared, and the last size is kept. */
static void on_param_changed(void* data, uint32_t id, const struct spa_pod* param) {
  struct source* s = data;
  struct spa_video_info_raw info;
  uint8_t buf[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
  const struct spa_pod* params[2];
  if (id != SPA_PARAM_Format || param == NULL) return;
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  s->fmt_w = (int)info.size.width;
  s->fmt_h = (int)info.size.height;
  /* Asks for buffers that fit the agreed size: 640x360 gives a stride of 2560 and 921600 bytes in
     one block. The data types are a bit mask, so either kind of memory will do. */
  params[0] = spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(s->fmt_w * 4 * s->fmt_h), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(s->fmt_w * 4), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)));
  params[1] =
      spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                                 SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
                                 SPA_POD_Int(sizeof(struct spa_meta_header)));
  pw_stream_update_params(s->stream, params, 2);
  printf("format %d %d\n", s->fmt_w, s->fmt_h);
  fflush(stdout);
}

static void on_process(void* data) {
  struct source* s = data;
  struct pw_buffer* pb = pw_stream_dequeue_buffer(s->stream);
  struct spa_data* d;
  int x, y, w = s->fmt_w, h = s->fmt_h;
  if (pb == NULL) return;
  d = &pb->buffer->datas[0];
  /* A buffer that is unmapped or too small must not be written: 800x600 needs 1920000 bytes, more
     than one made for 640x360 holds. It is still queued, or the stream would have one buffer fewer
     to use. */
  if (d->data == NULL || d->maxsize < (uint32_t)(w * 4 * h)) {
    pw_stream_queue_buffer(s->stream, pb);
    return;
  }
  for (y = 0; y < h; ++y) {
    uint32_t* row = (uint32_t*)((uint8_t*)d->data + (size_t)y * w * 4);
    for (x = 0; x < w; ++x) {
      const int right = x >= w / 2, bottom = y >= h / 2;
      /* BGRx in memory is 0xXXRRGGBB read as a little-endian word. */
      row[x] =
          !bottom ? (!right ? 0xffff0000u : 0xff00ff00u) : (!right ? 0xff0000ffu : 0xffffffffu);
    }
  }
  /* The consumer finds the picture through the chunk, so it has to be filled in before the buffer
     is queued. */
  d->chunk->offset = 0;
  d->chunk->stride = w * 4;
  d->chunk->size = (uint32_t)(w * 4 * h);
  pw_stream_queue_buffer(s->stream, pb);
}

static void on_timer(void* data, uint64_t expirations) {
  struct source* s = data;
  (void)expirations;
  /* As the driver, the stream must start each cycle itself; without this call on_process would not
     be run. */
  pw_stream_trigger_process(s->stream);
}

static void on_stdin(void* data, int fd, uint32_t mask) {
  struct source* s = data;
  char c;
  (void)mask;
  /* Reads one byte per call; the loop calls again while more is waiting. End of file or an error
     stops the main loop, and main then cleans up. */
  if (read(fd, &c, 1) != 1) {
    pw_main_loop_quit(s->loop);
    return;
  }
  if (c != '\n') {
    /* Keeps at most 127 characters and drops the rest of a longer line, leaving room for the
       terminating zero. */
    if (s->line_len + 1 < sizeof s->line) s->line[s->line_len++] = c;
    return;
  }
  s->line[s->line_len] = 0;
  s->line_len = 0;
  if (sscanf(s->line, "size %d %d", &s->width, &s->height) == 2) {
    uint8_t buf[1024];
    struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
    const struct spa_pod* params[1] = {enum_format(&b, s->width, s->height)};
    /* Only offers the new size. Frames keep the old one until on_param_changed reports the new
       format. */
    pw_stream_update_params(s->stream, params, 1);
  }
}

static const struct pw_stream_events stream_events = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = on_state,
    .param_changed = on_param_changed,
    .process = on_process,
};

int main(int argc, char** argv) {
  struct source s;
  uint8_t buf[1024];
  struct spa_pod_builder b = SPA_POD_BUILDER_INIT(buf, sizeof buf);
  const struct spa_pod* params[1];
  /* The first expiry is 1 ns because zero would disarm the timer; after that it fires every
     33333333 ns, about 30 times a second. */
  struct timespec first = {0, 1}, every = {0, 33333333};
  /* Must come before the argument check, which already stores the size in s. */
  memset(&s, 0, sizeof s);
  if (argc != 3 || (s.width = atoi(argv[1])) <= 0 || (s.height = atoi(argv[2])) <= 0) {
    fprintf(stderr, "usage: zarvo_pw_source WIDTH HEIGHT\n");
    return 2;
  }
  pw_init(&argc, &argv);
  s.loop = pw_main_loop_new(NULL);
  s.stream = pw_stream_new_simple(
      pw_main_loop_get_loop(s.loop), "zarvo-test-screen",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                        PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Screen", NULL),
      &stream_events, &s);
  params[0] = enum_format(&b, s.width, s.height);
  /* The driver flag goes with the trigger in on_timer; the mapping flag gives on_process a data
     pointer it can write through. */
  if (pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS, params, 1) < 0) {
    fprintf(stderr, "pw_source: cannot connect the stream\n");
    return 1;
  }
  s.timer = pw_loop_add_timer(pw_main_loop_get_loop(s.loop), on_timer, &s);
  pw_loop_update_timer(pw_main_loop_get_loop(s.loop), s.timer, &first, &every, false);
  /* Hang-up is watched too, so a closed pipe wakes on_stdin. The false leaves descriptor 0 open
     when the loop drops the source. */
  pw_loop_add_io(pw_main_loop_get_loop(s.loop), 0, SPA_IO_IN | SPA_IO_HUP, false, on_stdin, &s);
  pw_main_loop_run(s.loop);
  /* The stream uses the loop, so it has to be destroyed first. */
  pw_stream_destroy(s.stream);
  pw_main_loop_destroy(s.loop);
  pw_deinit();
  return 0;
}
