// The gallery's pages as text: the index (a card per flow, sortable and filterable in the
// browser), a page per flow, the style sheet and the script. Plain HTML, CSS and
// JavaScript that work from the files alone (no server, no network, no external font).
// Builds strings only; writing them is builder.h's.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "gallery/site.h"

namespace gallery {

// A flow as placed in the site: its page and its pictures, relative to the site's folder.
struct PlacedFlow {
  SiteFlow flow;
  std::string page;      // e.g. "case-A.html"
  std::string pictures;  // folder of 00.png .. 23.png and turntable.gif, e.g. "pictures/1f..."
  int picture_count = 24;
};

// Text made safe inside an HTML element or a quoted attribute: & < > " ' as character
// references; bytes of 0x80 and above as the characters U+0080..U+00FF, and control bytes
// (below 0x20 but tab and newline, and 0x7F) as U+FFFD, so that any bytes give valid UTF-8.
std::string escape_html(std::string_view text);

std::string index_html(const std::vector<PlacedFlow>& flows);
std::string flow_html(const std::vector<PlacedFlow>& flows, std::size_t index);

// The file names the pages refer to.
constexpr const char* style_file = "style.css";
constexpr const char* script_file = "gallery.js";
constexpr const char* viewer_file = "view3d.js";  // a flow page's 3D view
constexpr const char* three_file = "three.min.js";  // three.js, copied into the site
std::string style_css();
std::string script_js();
std::string viewer_js();

}  // namespace gallery
