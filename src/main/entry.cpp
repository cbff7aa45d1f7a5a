#include "main/entry.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "children/ending.h"
#include "event_loop/event_loop.h"
#include "io/failure.h"
#include "io/internal_fault.h"
#include "io/io_error.h"
#include "io/static_text.h"
#include "main/command_run.h"
#include "main/run_or_interrupted.h"
#include "main/standard_sink.h"
#include "signal/watcher.h"

namespace tarvel {
namespace {

constexpr const char* k_failure_line =
    "tarvel failed: stop and report the error output to the user.\n";
constexpr const char* k_panicked = "panicked; details above";

[[noreturn]] void on_memory_exhausted() noexcept {
  static constexpr char message[] = "tarvel: memory exhausted\n";
  (void)!::write(2, message, sizeof message - 1);
  std::abort();
}

bool is_closed(int descriptor) noexcept {
  return ::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

// The standard descriptor that could not be given the null device, and why.
struct NullDeviceRefused {
  int descriptor;
  IoError error;
};

std::optional<NullDeviceRefused> reopen_closed_standard_descriptors() noexcept {
  // One poll tells all three apart in the usual case, and says whether standard output and
  // error have room now, so that the frame's first write to each needs no look of its own
  // (main/standard_sink.h); fcntl is the fallback if poll itself is refused.
  pollfd descriptors[3] = {{0, 0, 0}, {1, POLLOUT, 0}, {2, POLLOUT, 0}};
  int polled;
  do {
    polled = ::poll(descriptors, 3, 0);
  } while (polled == -1 && errno == EINTR);
  if (polled >= 0) {
    if ((descriptors[1].revents & POLLOUT) != 0) standard_output_sink().had_room_at_start();
    if ((descriptors[2].revents & POLLOUT) != 0) standard_error_sink().had_room_at_start();
  }
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    // poll also reports POLLNVAL for an open O_PATH descriptor. That one is kept: its number
    // is taken, and its writes fail with EBADF, which counts as written.
    const bool closed =
        (polled < 0 || (descriptors[descriptor].revents & POLLNVAL) != 0) && is_closed(descriptor);
    if (!closed) continue;
    // A sandbox without the device, or a descriptor limit below 3, refuses the open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return NullDeviceRefused{descriptor, IoError::last_os_error()};
    // The lowest free number is taken, and every lower one is open by now.
    if (opened != descriptor) std::abort();
  }
  return std::nullopt;
}

// The streams that are open still take the report; a closed one refuses it with EBADF,
// which changes nothing.
void report_null_device_refused(const NullDeviceRefused& refused) {
  static constexpr StaticText k_contexts[3] = {
      "could not open the null device for closed standard input",
      "could not open the null device for closed standard output",
      "could not open the null device for closed standard error",
  };
  const Failure failure = Failure::with_context(
      refused.error, k_contexts[static_cast<std::size_t>(refused.descriptor)]);
  report_failure(failure.render_chain(), standard_output(), standard_error(), frame_cut_short());
}

// Everything the run creates, the event loop included, is released before this returns,
// so the report is written with no loop left.
RunOutcome run_on_event_loop(Task<RunOutcome> run, ChildRegistry& children,
                             const CutShort& cut_short) {
  Result<Reactor, IoError> reactor = Reactor::create();
  if (!reactor.ok()) {
    return Err{Failure::with_context(reactor.error(), "could not start the async runtime")};
  }
  EventLoop loop(std::move(reactor).value());
  // Made after the loop, so released before it.
  RunOrInterrupted race = run_or_interrupted(std::move(run), termination(), &cut_short);
  RunOutcome outcome = loop.block_on(race);
  // The race has destroyed the command, cut short or not. The children it started are the
  // frame's, and end here, on the same loop, before the report. The outcome stands, unless a
  // termination signal came meanwhile: then the run ends as that signal ends it.
  const char* signal = end_remaining_children(loop, children);
  if (signal != nullptr && outcome.ok()) return Err{terminated_by(signal)};
  return outcome;
}

// Room for the argument vector of any common command line without the heap.
constexpr std::size_t k_inline_arguments = 16;

}  // namespace

bool prepare_process() noexcept {
  standard_output().use_sink(standard_output_sink());
  standard_error().use_sink(standard_error_sink());
  const std::optional<NullDeviceRefused> refused = reopen_closed_standard_descriptors();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ignore, nullptr);
  (void)::sigaction(SIGXFSZ, &ignore, nullptr);
  std::set_new_handler(on_memory_exhausted);
  // Reported only now, so that a stdout pipe without a reader fails the write instead of
  // ending the process.
  if (!refused) return true;
  report_null_device_refused(*refused);
  return false;
}

void report_failure(std::string_view detail, StandardOutput& out, StandardError& err,
                    CutShort& cut_short) {
  // The rest of a text a signal cut short is not delivered after all, and the report's own
  // lines then write what goes at once.
  if (cut_short.happened()) out.discard();
  cut_short.begin_report();
  // After a command's data that stopped mid-line, the line starts a line of its own, as a
  // verdict does; the program's own texts all end their lines, so for them nothing changes.
  const IoStatus written =
      out.at_line_start() ? out.write({k_failure_line}) : out.write({"\n", k_failure_line});
  if (written.ok()) (void)out.flush();
  (void)err.write({"tarvel: ", detail, "\n"});
}

ExitCode run_program(Task<RunOutcome> run, ChildRegistry& children, StandardOutput& out,
                     StandardError& err, CutShort& cut_short) {
  std::optional<RunOutcome> outcome;
  try {
    outcome.emplace(run_on_event_loop(std::move(run), children, cut_short));
  } catch (const InternalFault&) {
    // Its diagnostic was written where it was raised.
  } catch (const std::bad_alloc&) {
    on_memory_exhausted();
  } catch (const std::exception& fault) {
    (void)err.write({"tarvel: internal fault: ", fault.what(), "\n"});
  } catch (...) {
    (void)err.write({"tarvel: internal fault: an unknown exception\n"});
  }
  if (!outcome) {
    report_failure(k_panicked, out, err, cut_short);
    return EXIT_FAILURE_CODE;
  }
  if (outcome->ok()) return outcome->value();
  const std::string detail = outcome->error().render_chain();
  report_failure(detail, out, err, cut_short);
  return EXIT_FAILURE_CODE;
}

ExitCode run_program(std::span<const std::string_view> arguments, CommandTable table) {
  StandardOutput& out = standard_output();
  StandardError& err = standard_error();
  // Made before the race and kept past it: the frame, not the command, holds the children.
  ChildRegistry children;
  return run_program(run(arguments, table, out, err, children), children, out, err,
                     frame_cut_short());
}

int run_main(int argc, char** argv, CommandTable table) {
  if (!prepare_process()) return EXIT_FAILURE_CODE;
  const auto count = static_cast<std::size_t>(argc < 0 ? 0 : argc);
  std::array<std::string_view, k_inline_arguments> inline_arguments;
  std::vector<std::string_view> more_arguments;
  std::span<std::string_view> arguments;
  if (count <= inline_arguments.size()) {
    arguments = std::span<std::string_view>(inline_arguments.data(), count);
  } else {
    more_arguments.resize(count);
    arguments = more_arguments;
  }
  for (std::size_t index = 0; index < count; ++index) arguments[index] = argv[index];
  const ExitCode code = run_program(arguments, table);
  flush_standard_output_at_exit();
  return code;
}

}  // namespace tarvel
