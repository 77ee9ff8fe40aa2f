#include "app/explore_command.h"

#include <cstdio>
#include <optional>

#include "app/case_selection.h"
#include "app/command.h"
#include "cli/parser.h"
#include "app/file_names.h"
#include "app/option_rows.h"
#include "app/options.h"
#include "app/output_status.h"
#include "app/progress_bar.h"
#include "app/signals.h"
#include "explore/explorer.h"
#include "explore/window_loop.h"
#include "flow/coefficients.h"
#include "flow/equations.h"
#include "platform/files.h"
#include "platform/program_break.h"
#include "platform/text_escape.h"

namespace app {

namespace {

// The window starts at 320N x 200N with N = 4 (1280 x 800) unless --scale says otherwise.
constexpr int default_window_scale = 4;

// What quadflow explore is given: the case, where saved views go, the window's size and
// the view it starts at (and Home goes back to), and where the trajectory starts.
struct ExploreOptions {
  std::string selection;
  std::optional<flow::Flow> flow;
  std::string name;
  std::string out_dir = ".";
  int scale = default_window_scale;
  std::optional<explore::ViewAngles> view;
  std::optional<flow::Point> start;
  explore::Look look = explore::Look::screen;
  bool help = false;
};

// The run's rows, worded for the window's size and its first view.
const std::vector<cli::Option<ExploreOptions>>& explore_table() {
  static const std::vector<cli::Option<ExploreOptions>> table = {
      option(worded(out_row(), "save views into DIR (created when missing; default: .)"), &ExploreOptions::out_dir),
      option(worded(flow_row(), "the flow written as equations, in place of SELECTION"), &ExploreOptions::flow),
      option(name_row(), &ExploreOptions::name),
      option(worded(scale_row(), "open the window at 320N x 200N pixels, N = 1 to 8 (default " +
                                     std::to_string(default_window_scale) + ": 1280 x 800); it may be resized"),
             &ExploreOptions::scale),
      option(worded(view_row(), "start at that view (default 0,0,1); Home comes back to it"), &ExploreOptions::view),
      option(start_row(), &ExploreOptions::start),
      {"look", 0, "LOOK",
       "how the points are shown: exact (the saved files' colours), screen (the screen palette; the "
       "default) or density (points per pixel in a colour map, at half the resolution while the view "
       "moves, full when it stops)",
       [](ExploreOptions& o, const std::string& v) -> std::optional<std::string> {
         const auto look = explore::look_named(v);
         if (!look) return "option '--look' needs exact, screen or density, not '" + cli::printable(v) + "'";
         o.look = *look;
         return std::nullopt;
       }},
      option(help_row(), &ExploreOptions::help),
  };
  return table;
}

// The command line of quadflow explore, read by its table: the words are the selection,
// which --flow takes the place of.
std::variant<ExploreOptions, UsageError> parse_explore_options(const std::vector<std::string>& args) {
  ExploreOptions options;
  cli::Rules rules;
  rules.command = "explore";
  rules.words = true;
  refuse_run_options(rules);
  auto read = cli::parse(explore_table(), args, rules, options);
  if (auto* usage = std::get_if<UsageError>(&read)) return *usage;
  options.selection = selection_of(std::get<cli::Parsed>(read).words);
  if (auto message = apply_flow(options.selection, options.flow, options.name)) return UsageError{*message, ""};
  return options;
}

// How a case is named to the user: its letter, or "the code" for a code of its own.
std::string case_name(const std::string& selection) {
  // Only the length tells the two apart: "A" gives "case A", while a selection as long as a case
  // code gives "the code", which keeps the long string out of the progress label.
  return selection.size() == flow::case_code_length ? "the code" : "case " + selection;
}

}  // namespace

const std::vector<cli::OptionInfo>& explore_option_infos() {
  static const std::vector<cli::OptionInfo> infos = cli::infos(explore_table());
  return infos;
}

std::string explore_help_text() {
  return "Usage: quadflow explore [OPTIONS] [--] [SELECTION]\n"
         "\n"
         "Integrates the flow once, as a run does (a progress bar on standard error when it\n"
         "is a terminal), keeps its 1.9 million drawing points, and shows them in a window\n"
         "that re-projects them at every change of view, in the run's look: depth shades,\n"
         "shadow and palette, at the window's size. At a window of 320N x 200N, pitch 0 and\n"
         "zoom 1, a yaw of 15k shows exactly picture k of a --scale N run. SELECTION is as\n"
         "for a run (a case letter, a 31-character code, or --flow); without one the\n"
         "program asks for a letter.\n"
         "\n"
         "Options:\n" +
         cli::options_help(explore_option_infos()) +
         "\n"
         "Keys (in the window):\n"
         "  drag                 turn (left, right) and tilt (up, down)\n"
         "  wheel, + and -       zoom in and out\n"
         "  arrow keys           turn or tilt by 5 degrees\n"
         "  Home                 back to the starting view\n"
         "  Space                start or stop a slow turn\n"
         "  A .. S (capitals)    switch to that case (the old view stays until it is ready)\n"
         "  s                    save the view as a PNG, Case + SEL + _yYAW_pPITCH_zZOOM.png,\n"
         "                       the yaw, pitch, zoom and code in its text; the same picture\n"
         "                       as quadflow --view YAW,PITCH,ZOOM --scale N --format png\n"
         "                       at a window of 320N x 200N\n"
         "  g                    save a 24-frame turntable GIF at the current pitch and zoom\n"
         "  c                    print the case's code and equations on standard output\n"
         "  ? or F1              show or hide the keys\n"
         "  Esc, closing         end (status 0, or 1 after a save failed); Ctrl+C ends\n"
         "                       with status 130\n"
         "\n"
         "The line along the bottom of the window shows the case, yaw, pitch, zoom and the\n"
         "frames per second. The files saved are named on standard output.\n"
         "\n"
         "Exit status: 0 on Esc or when the window is closed, 1 when no window can be\n"
         "opened (no display), when the display went away, or on Esc or closing after a\n"
         "save failed (each failure is one line on standard error), 2 for a bad command\n"
         "line, 130 after Ctrl+C, 128 + N after signal N.\n";
}

int run_explore_command(const std::vector<std::string>& args, const CommandContext& context) {
  const auto parsed = parse_explore_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) return report_usage(*usage, "explore");
  const ExploreOptions& options = std::get<ExploreOptions>(parsed);
  if (options.help) {
    return print_output(stdout, stderr, explore_help_text(), exit_ok);
  }
  install_signal_handlers();

  std::string selection = options.selection;
  flow::Flow chosen;
  if (auto error = choose_flow_prompting_on(stderr, selection, options.flow, chosen)) {
    std::fprintf(stderr, "%s\n", platform::error_report(*error).c_str());
    return exit_error;
  }

  // The window first: without one there is nothing to integrate for.
  platform::PictureWindowSettings window_settings;
  window_settings.width = render::picture_width(options.scale);
  window_settings.height = render::picture_height(options.scale);
  window_settings.title =
      "quadflow explore: case " + (selection.size() == flow::case_code_length ? chosen.code : selection);
  if (!context.open_picture_window) {
    std::fputs("quadflow explore: cannot open a window: this build has no window system\n", stderr);
    return exit_error;
  }
  auto opened = context.open_picture_window(window_settings);
  if (auto* error = std::get_if<platform::Error>(&opened)) {
    std::fprintf(stderr, "quadflow explore: cannot open a window: %s\n",
                 platform::escape_bytes(error->reason, platform::EscapeRule::terminal_controls).c_str());
    return exit_error;
  }
  platform::PictureWindow& window = *std::get<std::unique_ptr<platform::PictureWindow>>(opened);

  const auto files = platform::make_disk_file_system();
  explore::ExplorerSettings settings;
  settings.selection = selection;
  settings.flow = options.flow;
  settings.width = window.width();
  settings.height = window.height();
  settings.start = options.view.value_or(explore::ViewAngles{});
  settings.start_point = options.start;
  settings.look = options.look;
  settings.files = files.get();
  settings.out_dir = options.out_dir;
  settings.save_path = [&options](const std::string& shown, const explore::ViewAngles& a, const std::string& extension) {
    return path_in(options.out_dir, view_file_name(shown, a.yaw, a.pitch, a.zoom, extension));
  };
  explore::Explorer explorer(settings);

  // The progress of each integration (the first and every switch), on a terminal.
  std::optional<ProgressBar> bar;
  std::string bar_case;
  explore::LoopHooks hooks;
  hooks.keep_going = [&] {
    if (const auto loading = explorer.loading_state()) {
      if (!bar || bar_case != loading->selection) {
        bar.reset();
        bar.emplace(stderr, "integrating " + case_name(loading->selection));
        bar_case = loading->selection;
      }
      bar->update(loading->fraction);
    } else {
      bar.reset();
    }
    return platform::break_signal() == 0;
  };
  // A code may hold any byte: shown as the analysis text shows it, each byte outside
  // printable ASCII as \xhh, so that none drives the terminal and a zero byte does not
  // end the line.
  hooks.print_code = [&] {
    bar.reset();
    const std::string shown_code = explorer.code();
    // A flow without a code is named and shown by its equations alone.
    const std::string text =
        shown_code.empty()
            ? "flow " + explorer.selection() + ": " + flow::format_equations(explorer.table()) + "\n"
            : case_name(explorer.selection()) + ": " +
                  platform::escape_bytes(shown_code, platform::EscapeRule::printable_ascii) + "\n" +
                  flow::format_equations(shown_code) + "\n";
    put_text(stdout, text);
    flush_text(stdout);
  };
  // After a save that failed, Esc or closing the window ends with status 1, not 0.
  bool save_failed = false;
  hooks.report = [&](const explore::Report& report) {
    bar.reset();
    if (report.error) {
      save_failed = true;
      std::fprintf(stderr, "%s\n", platform::error_report(report.failure).c_str());
    } else {
      // The path holds the user's --out, which may hold control bytes.
      put_text(stdout, "saved " + platform::escape_bytes(report.text, platform::EscapeRule::terminal_controls) + "\n");
      flush_text(stdout);
    }
  };
  const explore::LoopEnd end = explore::run_window_loop(explorer, window, hooks);
  // What finished after the loop's last look is told too (and counts for the status).
  for (const explore::Report& report : explorer.take_reports()) hooks.report(report);
  bar.reset();
  switch (end) {
    case explore::LoopEnd::quit:
      // Printed lines that could not be written are a failure too, said once.
      return finish_output(stdout, stderr, save_failed ? exit_error : exit_ok);
    case explore::LoopEnd::interrupted:
      return exit_interrupted;
    case explore::LoopEnd::stopped:
      break;
  }
  return exit_status_for_signal(platform::break_signal());
}

}  // namespace app
