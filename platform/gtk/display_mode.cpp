/*
 * Reads and changes the size of the primary monitor through XRandR. Both public functions get the
 * X display from XDisplayOrNull and the active output from FindPrimary; the size query falls back
 * to coarser sources, while the mode change gives up. A change picks a mode of the output,
 * enlarges the X screen if needed, switches the CRTC, and then fits the screen to the active
 * CRTCs. The unique_ptr aliases free each XRandR reply on every return path.
 */
#include "platform/gtk/display_mode.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/gtk/x_errors.h"

namespace platform::gtk {
namespace {

Display* XDisplayOrNull() {
  GdkDisplay* display = gdk_display_get_default();
  // The GDK macro below is valid only for an X11 display, so another backend, such as Wayland, has
  // to leave here.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base)) return nullptr;
  return x;
}

struct ResourcesDeleter {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputDeleter {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcDeleter {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

// The result points into r and is valid only as long as those resources are.
const XRRModeInfo* FindMode(const XRRScreenResources& r, RRMode id) {
  for (int i = 0; i < r.nmode; ++i) {
    if (r.modes[i].id == id) return &r.modes[i];
  }
  return nullptr;
}

double RefreshOf(const XRRModeInfo& m) {
  // Guards the division. As an example, a dot clock of 148500000 with totals of 2200 and 1125
  // gives 60 Hz.
  if (m.hTotal == 0 || m.vTotal == 0) return 0;
  return static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal);
}

// The primary output and its CRTC: the one XRandR names primary, else the first
// connected output that shows something.
struct Primary {
  RROutput output = None;
  OutputInfo output_info;
  CrtcInfo crtc_info;
};

// A null crtc_info in the result means that no output qualifies; callers test that member.
Primary FindPrimary(Display* x, Window root, XRRScreenResources& r) {
  Primary p;
  RROutput named = XRRGetOutputPrimary(x, root);
  // p is filled only after every check has passed, so a rejected output leaves nothing behind for
  // the next try.
  auto take = [&](RROutput output) {
    OutputInfo info(XRRGetOutputInfo(x, &r, output));
    if (!info || info->connection != RR_Connected || info->crtc == None) return false;
    CrtcInfo crtc(XRRGetCrtcInfo(x, &r, info->crtc));
    if (!crtc || crtc->mode == None) return false;
    p.output = output;
    p.output_info = std::move(info);
    p.crtc_info = std::move(crtc);
    return true;
  };
  if (named != None && take(named)) return p;
  for (int i = 0; i < r.noutput; ++i) {
    if (take(r.outputs[i])) return p;
  }
  return Primary{};
}

}  // namespace

TScreenSize PrimaryScreenSize() {
  if (Display* x = XDisplayOrNull()) {
    Window root = DefaultRootWindow(x);
    Resources r(XRRGetScreenResourcesCurrent(x, root));
    if (r) {
      Primary p = FindPrimary(x, root, *r);
      if (p.crtc_info) return {static_cast<int>(p.crtc_info->width), static_cast<int>(p.crtc_info->height)};
    }
    // With no usable output, the size of the whole X screen is returned, which may span several
    // monitors.
    return {DisplayWidth(x, DefaultScreen(x)), DisplayHeight(x, DefaultScreen(x))};
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  return {area.width, area.height};
}

bool ChangeDisplayMode(int width, int height) {
  Display* x = XDisplayOrNull();
  if (!x || width <= 0 || height <= 0) return false;
  Window root = DefaultRootWindow(x);
  TXErrorTrap trap(x);
  Resources r(XRRGetScreenResourcesCurrent(x, root));
  if (!r) return false;
  Primary p = FindPrimary(x, root, *r);
  if (!p.crtc_info) return false;
  XRRCrtcInfo& crtc = *p.crtc_info;
  const XRRModeInfo* current = FindMode(*r, crtc.mode);
  double current_refresh = current ? RefreshOf(*current) : 0;
  // Mode sizes are listed unrotated: on an output turned by 90 degrees, a 1920x1080 mode covers
  // 1080x1920, so the sides are swapped before comparing.
  bool rotated = (crtc.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;

  const XRRModeInfo* best = nullptr;
  for (int i = 0; i < p.output_info->nmode; ++i) {
    const XRRModeInfo* mode = FindMode(*r, p.output_info->modes[i]);
    if (!mode) continue;
    int w = static_cast<int>(rotated ? mode->height : mode->width);
    int h = static_cast<int>(rotated ? mode->width : mode->height);
    if (w != width || h != height) continue;
    // Among modes of the right size the nearest refresh rate wins: from 60 Hz, 59.94 (0.06 away)
    // beats 75 (15 away). A tie keeps the earlier mode.
    if (!best ||
        std::fabs(RefreshOf(*mode) - current_refresh) < std::fabs(RefreshOf(*best) - current_refresh)) {
      best = mode;
    }
  }
  if (!best) return false;
  if (best->id == crtc.mode) return true;

  int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  XRRGetScreenSizeRange(x, root, &min_w, &min_h, &max_w, &max_h);
  int screen_w = DisplayWidth(x, DefaultScreen(x));
  int screen_h = DisplayHeight(x, DefaultScreen(x));
  // The screen has to reach the CRTC's far edge, not just its width: at x = 1920, a 1280 pixel
  // mode needs 3200.
  int need_w = crtc.x + width;
  int need_h = crtc.y + height;
  // Refused before any request that changes the display has been sent.
  if (need_w > max_w || need_h > max_h) return false;
  // Keeps the pixel density when the screen is resized: 1920 pixels over 508 mm become 338 mm at
  // 1280 pixels. The max avoids dividing by zero.
  double mm_per_px_w = static_cast<double>(DisplayWidthMM(x, DefaultScreen(x))) / std::max(screen_w, 1);
  double mm_per_px_h = static_cast<double>(DisplayHeightMM(x, DefaultScreen(x))) / std::max(screen_h, 1);
  auto set_screen = [&](int w, int h) {
    XRRSetScreenSize(x, root, w, h, std::max(1, static_cast<int>(w * mm_per_px_w)),
                     std::max(1, static_cast<int>(h * mm_per_px_h)));
  };
  // The screen must hold the new mode before the CRTC shows it.
  if (need_w > screen_w || need_h > screen_h)
    set_screen(std::max(need_w, screen_w), std::max(need_h, screen_h));
  // Position, rotation and outputs are passed back as they were read, so only the mode changes.
  Status status = XRRSetCrtcConfig(x, r.get(), p.output_info->crtc, CurrentTime, crtc.x, crtc.y, best->id,
                                   crtc.rotation, crtc.outputs, crtc.noutput);
  if (trap.Errors() != 0 || status != RRSetConfigSuccess) return false;

  // Shrink the screen to what the active CRTCs cover, as a desktop resize does.
  Resources after(XRRGetScreenResourcesCurrent(x, root));
  // Starting from the needed size keeps the new mode covered even if the second query returned
  // nothing.
  int cover_w = need_w;
  int cover_h = need_h;
  for (int i = 0; after && i < after->ncrtc; ++i) {
    CrtcInfo c(XRRGetCrtcInfo(x, after.get(), after->crtcs[i]));
    if (!c || c->mode == None) continue;
    cover_w = std::max(cover_w, c->x + static_cast<int>(c->width));
    cover_h = std::max(cover_h, c->y + static_cast<int>(c->height));
  }
  cover_w = std::max(cover_w, min_w);
  cover_h = std::max(cover_h, min_h);
  // Shrinking has to follow the mode switch, because the X server rejects a screen size that an
  // active CRTC extends beyond.
  if (cover_w != DisplayWidth(x, DefaultScreen(x)) || cover_h != DisplayHeight(x, DefaultScreen(x))) {
    set_screen(cover_w, cover_h);
  }
  return trap.Errors() == 0;
}

}  // namespace platform::gtk
