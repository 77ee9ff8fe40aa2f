// Cairo, loaded when the first plot is drawn rather than when the program starts: Cairo
// brings some twenty libraries (pixman, fontconfig, freetype, X11's), and a run that draws
// no plot should not pay for loading them. Only the types and constants come from
// <cairo.h>; every function is reached through cairo_library().
#pragma once
#include <cairo.h>

#include <optional>
#include <string>

namespace plot {

// The Cairo functions the plots use, each named as in Cairo without its "cairo_" prefix.
#define QUADFLOW_CAIRO_FUNCTIONS(X)                                                          \
  X(arc) X(clip) X(create) X(destroy) X(fill) X(image_surface_create) X(line_to)             \
  X(move_to) X(paint) X(rectangle) X(restore) X(rotate) X(save) X(select_font_face)          \
  X(set_dash) X(set_font_size) X(set_line_join) X(set_line_width) X(set_source_rgb)          \
  X(set_source_rgba) X(show_text) X(status_to_string) X(stroke) X(surface_destroy)           \
  X(surface_flush) X(surface_status) X(surface_write_to_png_stream) X(text_extents)          \
  X(translate) X(debug_reset_static_data) X(image_surface_get_data)            \
  X(image_surface_get_stride) X(surface_mark_dirty) X(set_source_surface) X(get_source)     \
  X(pattern_set_filter) X(scale)

struct CairoLibrary {
#define QUADFLOW_CAIRO_POINTER(name) decltype(&::cairo_##name) name = nullptr;
  QUADFLOW_CAIRO_FUNCTIONS(QUADFLOW_CAIRO_POINTER)
#undef QUADFLOW_CAIRO_POINTER
  // fontconfig's FcFini, to free its caches (release_caches); may be null.
  void (*fontconfig_fini)() = nullptr;
};

// Loads Cairo (libcairo.so.2) once, on the first call from any thread; nullopt when it is
// there with every function, otherwise why not.
std::optional<std::string> load_cairo();

// The functions; only after load_cairo() succeeded.
const CairoLibrary& cairo_library();

}  // namespace plot
