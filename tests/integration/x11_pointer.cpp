// The pointer position on $DISPLAY, kept apart from the tests (Xlib's macros clash with gtest).
#include <X11/Xlib.h>

namespace zarvo::itest {

// false when the display cannot be opened.
bool pointer_on_display(int& x, int& y, int& width, int& height) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  width = DisplayWidth(d, DefaultScreen(d));
  height = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  return true;
}

}  // namespace zarvo::itest
