/*
 * Settles the case, creates the output directory, then gives the flow's coefficients to the
 * density library together with a sink that names the files and callbacks for stopping and
 * progress. Each return of run_density passes through end_with, directly or by way of fail, so the
 * terminal is put back whatever the outcome.
 */
#include "app/density_run.h"

#include <string>

#include "app/case_selection.h"
#include "app/file_names.h"
#include "app/progress_bar.h"
#include "app/run_driver.h"
#include "app/signals.h"
#include "density/density.h"
#include "flow/coefficients.h"
#include "platform/keyboard.h"
#include "platform/program_break.h"
#include "render/trajectory.h"

namespace app {

namespace {

// The status of a run that ends now, with the terminal put back: a break tells its signal.
int end_with(int status) {
  platform::restore_terminal();
  const int signal_number = platform::break_signal();
  // Only a successful status gives way to the signal; an error stays exit_error even if a break
  // came too. With signal 2, exit_ok becomes 130.
  if (status == exit_ok && signal_number != 0) return exit_status_for_signal(signal_number);
  return status;
}

int fail(const platform::Error& error, std::FILE* err) {
  std::fprintf(err, "%s\n", platform::error_report(error).c_str());
  std::fflush(err);
  return end_with(exit_error);
}

}  // namespace

int run_density(const Options& options, platform::Machine& machine, std::FILE* err) {
  std::string selection = options.selection;
  flow::Flow chosen;
  if (auto error = select_flow(machine, selection, options.flow, chosen)) {
    // Selection also fails when the user breaks off at the prompt, so both ways of ending are
    // ruled out before the failure is reported as an error.
    if (machine.break_requested()) return end_with(exit_ok);
    if (machine.keyboard().end_request() != platform::EndRequest::none) return end_with(exit_ok);
    return fail(*error, err);
  }
  machine.end_console_line();
  const flow::CoefficientTable& a = chosen.table;
  if (auto error = machine.files().make_directories(options.out_dir, "render density " + options.out_dir)) {
    return fail(*error, err);
  }

  density::Options settings = options.density;
  const auto& view = options.view;
  if (view) settings.views = {density::view_from_degrees(view->yaw, view->pitch, view->zoom)};
  // The count only chooses the bar's wording; what is drawn depends on settings.views, which is
  // replaced only when a view was given.
  const int count = view ? 1 : frame_count;
  density::FileSink sink(machine.files(), [&](int k) {
    const std::string name = view ? view_file_name(selection, view->yaw, view->pitch, view->zoom, "-density.png")
                                  : density_file_name(selection, k);
    return path_in(options.out_dir, name);
  });

  ProgressBar bar(err, count == 1 ? "density picture" : "density pictures");
  density::Control control;
  control.stop = [&] {
    if (machine.break_requested()) return true;
    if (machine.keyboard().end_request() != platform::EndRequest::none) return true;
    const std::string key = machine.poll_key();
    // The key must be that single character: a longer text that merely begins with it does not
    // stop the rendering.
    return key.size() == 1 && key[0] == escape_key;
  };
  control.progress = [&](double fraction) { bar.update(fraction); };
  const auto result = density::render_pictures(
      a, options.start ? *options.start : render::start_point(selection), settings, sink, control);
  // Finished before an error is printed, since both write to the same stream.
  bar.finish();
  if (const auto* error = std::get_if<platform::Error>(&result)) {
    // A stop asked for by the user comes back as this error number and is no failure: the status
    // is 0, or the signal's after a break.
    if (error->number == platform::program_break) return end_with(exit_ok);
    return fail(*error, err);
  }
  return end_with(exit_ok);
}

}  // namespace app
