// RAII over the GLib/GStreamer handles of the rtc layer, and the process-wide gst_init.
// Internal to core/src/rtc: nothing outside this folder sees a GStreamer type.
#pragma once

#include <glib-object.h>
#include <gst/gst.h>

#include <memory>
#include <string>

namespace zarvo::rtc {

// gst_init exactly once per process, safe from any thread.
void ensure_gst();

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
struct GstCapsUnref {
  void operator()(GstCaps* p) const {
    if (p != nullptr) gst_caps_unref(p);
  }
};
struct GstSampleUnref {
  void operator()(GstSample* p) const {
    if (p != nullptr) gst_sample_unref(p);
  }
};
struct GstPromiseUnref {
  void operator()(GstPromise* p) const {
    if (p != nullptr) gst_promise_unref(p);
  }
};
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};

// Any GObject-derived handle (GstElement, GstPad, GstWebRTCDataChannel, ...) owning one reference.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using SamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using PromisePtr = std::unique_ptr<GstPromise, GstPromiseUnref>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes an extra reference (for borrowed pointers handed to a signal handler).
template <class T>
GPtr<T> ref_ptr(T* p) {
  if (p != nullptr) g_object_ref(p);
  return GPtr<T>(p);
}

inline std::string take_gstr(gchar* s) {
  GCharPtr owned(s);
  return s != nullptr ? std::string(s) : std::string();
}

inline std::string gerror_text(const GError* e, const char* fallback) {
  return e != nullptr && e->message != nullptr ? std::string(e->message) : std::string(fallback);
}

}  // namespace zarvo::rtc
