// X11: there is no permission prompt. Capturing works when the display opens and a read of the
// root window succeeds; input works when the XTest extension is present.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>

#include "platform/permissions.h"

namespace zarvo::platform {
namespace {
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

bool screen_access() {
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return false;
  auto old = XSetErrorHandler(ignore_x_error);
  XImage* img = XGetImage(dpy.get(), DefaultRootWindow(dpy.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  XSync(dpy.get(), False);
  XSetErrorHandler(old);
  if (img == nullptr) return false;
  XDestroyImage(img);
  return true;
}

bool request_screen_access() { return screen_access(); }

bool input_access() {
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor) == True;
}

void request_input_access() {}

}  // namespace zarvo::platform
