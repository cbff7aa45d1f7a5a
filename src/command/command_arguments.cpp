/*
 * Answers a command's questions about its arguments by joining the row's declaration lists with
 * the values the scan chose, which share the same positions. A lookup by declaration first turns
 * it into its position and then reads the chosen values there. The number and duration readers
 * fetch their text through `value_to_read`, test it against the range, and on a miss build a
 * `Rejection` through `reject` and `reject_value`. Misuse by the command raises an internal fault,
 * while a value the user got wrong comes back as a result.
 */
#include "command/command_arguments.h"

#include <limits>
#include <utility>

#include "cli/parse_error.h"
#include "cli/terminal_controls.h"
#include "cli/texts.h"
#include "command/duration_text.h"
#include "io/internal_fault.h"
#include "text/escaped.h"
#include "text/utf8.h"

namespace tarvel {
namespace {

using std::chrono::nanoseconds;

// The position of a declaration in its row's list, found by identity: the declaration is
// the key, so two with the same name cannot be mistaken for each other.
template <class Declaration>
std::size_t position_in(std::span<const Declaration> declared, const Declaration& wanted) {
  for (std::size_t position = 0; position < declared.size(); ++position) {
    // Addresses are compared, not fields, so even an exact copy of a declaration finds no position
    // and ends in the fault below.
    if (&declared[position] == &wanted) return position;
  }
  raise_internal_fault("a command asked for an argument its row does not declare");
}

// A decimal integer: an optional minus sign and digits, nothing else; none when it does not
// fit.
std::optional<std::int64_t> decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // Catches both an empty text and a lone minus sign, which would otherwise read as 0.
  if (text.empty()) return std::nullopt;
  // Accumulated negatively, so the most negative value fits too.
  std::int64_t value = 0;
  constexpr std::int64_t k_least = std::numeric_limits<std::int64_t>::min();
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    const int next = digit - '0';
    // Tests before multiplying, since signed overflow is undefined. With -922337203685477580 so
    // far, a next digit of 8 gives the limit -922337203685477580 and passes, landing exactly on
    // the least value; a 9 gives the limit -922337203685477579 and stops here.
    if (value < (k_least + next) / 10) return std::nullopt;
    value = value * 10 - next;
  }
  if (!negative) {
    // The least value has no positive counterpart, so negating it would overflow:
    // 9223372036854775808 without a sign ends here.
    if (value == k_least) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> in_range(std::string_view text, std::int64_t least, std::int64_t most) {
  const std::optional<std::int64_t> number = decimal(text);
  // Both bounds are inclusive. Malformed text, a number too large for 64 bits and one out of range
  // all give none, so one reason text serves for all three.
  if (number && *number >= least && *number <= most) return number;
  return std::nullopt;
}

std::string range_reason(std::int64_t least, std::int64_t most) {
  std::string reason = "expected a decimal integer from ";
  reason.append(std::to_string(least)).append(" to ").append(std::to_string(most));
  return reason;
}

// The grammar has no sign, so a range that reaches below zero is a fault of the command.
void check_duration_range(nanoseconds least, nanoseconds most) {
  // Equal bounds pass, as a range of one duration.
  if (least < nanoseconds::zero() || most < least) {
    raise_internal_fault("a command read a duration in a range that is negative or empty");
  }
}

}  // namespace

std::string ArgumentValue::shown() const { return text::to_valid_utf8(bytes_); }

std::string ArgumentValue::shown_plain() const { return cli::strip_terminal_controls(bytes_); }

std::string ArgumentValue::shown_escaped() const { return text::escape_controls(bytes_); }

std::string CommandArguments::shown(std::size_t index) const {
  return text::to_valid_utf8(chosen_.arguments[index]);
}

bool CommandArguments::flag(const cli::FlagSpec& declared) const {
  // The given flags are a set of positions in the row's flag list, not of names.
  return chosen_.given.flags.contains(position_in(declared_.flags, declared));
}

std::optional<ArgumentValue> CommandArguments::value(const cli::OptionSpec& declared) const {
  const std::size_t position = position_in(declared_.options, declared);
  // A value given as empty text still counts as given, so `--times=` yields the empty value and
  // not the default.
  if (const std::optional<std::string_view> given = chosen_.given.values[position]) {
    return ArgumentValue(*given);
  }
  if (declared.default_value) return ArgumentValue(*declared.default_value);
  return std::nullopt;
}

ArgumentValues CommandArguments::values(const cli::OptionSpec& declared) const {
  const std::size_t position = position_in(declared_.options, declared);
  // Repeated values are kept in a list of their own, apart from the single values, so an option
  // must be asked for through the overload that fits its declaration.
  if (!declared.repeatable)
    raise_internal_fault("a command read the values of an option given once");
  return ArgumentValues(chosen_.given.repeated[position]);
}

ArgumentValues CommandArguments::values(const cli::PositionalSpec& declared) const {
  const std::size_t position = position_in(declared_.positionals, declared);
  const std::vector<std::size_t>& ends = chosen_.given.positional_ends;
  // Each entry of `ends` is the index just past a positional's last argument, so its run starts
  // where the previous one ended. For sh, -c, --, --help with ends 1 and 4, the second positional
  // starts at 1 and takes 3; one that took nothing has the same end as its predecessor and gives
  // an empty run.
  const std::size_t start = position == 0 ? 0 : ends[position - 1];
  return ArgumentValues(std::span<const std::string_view>(chosen_.given.positionals)
                            .subspan(start, ends[position] - start));
}

ArgumentValue CommandArguments::value(const cli::PositionalSpec& declared) const {
  const ArgumentValues given = values(declared);
  if (given.size() != 1)
    raise_internal_fault("a command read one argument of a positional without one");
  return given[0];
}

std::string_view CommandArguments::value_to_read(const cli::OptionSpec& declared) const {
  const std::optional<ArgumentValue> given = value(declared);
  // A default counts as a value here, so only an option with neither a given value nor a default
  // faults.
  if (!given) raise_internal_fault("a command read a value from an option without one");
  // The view outlives the local `given`, because it points at the argument's or the default's own
  // characters.
  return given->bytes();
}

std::string_view CommandArguments::value_to_read(const cli::PositionalSpec& declared,
                                                 std::size_t index) const {
  const ArgumentValues given = values(declared);
  // Indexing `ArgumentValues` has no bounds check of its own, so the index is tested first.
  if (index >= given.size()) raise_internal_fault("a command read an argument it was not given");
  return given[index].bytes();
}

Result<std::int64_t, Rejection> CommandArguments::number(const cli::OptionSpec& declared,
                                                         std::int64_t least,
                                                         std::int64_t most) const {
  if (const std::optional<std::int64_t> number = in_range(value_to_read(declared), least, most)) {
    return *number;
  }
  return Err{reject(declared, range_reason(least, most))};
}

Result<std::int64_t, Rejection> CommandArguments::number(const cli::PositionalSpec& declared,
                                                         std::size_t index, std::int64_t least,
                                                         std::int64_t most) const {
  if (const std::optional<std::int64_t> number =
          in_range(value_to_read(declared, index), least, most)) {
    return *number;
  }
  return Err{reject(declared, index, range_reason(least, most))};
}

Result<nanoseconds, Rejection> CommandArguments::duration(const cli::OptionSpec& declared,
                                                          nanoseconds least,
                                                          nanoseconds most) const {
  // Runs before the value is read, so a wrong range faults on every call, whatever the user typed.
  check_duration_range(least, most);
  if (const std::optional<nanoseconds> read =
          duration_in_range(value_to_read(declared), least, most)) {
    return *read;
  }
  return Err{reject(declared, duration_reason(least, most))};
}

Result<nanoseconds, Rejection> CommandArguments::duration(const cli::PositionalSpec& declared,
                                                          std::size_t index, nanoseconds least,
                                                          nanoseconds most) const {
  check_duration_range(least, most);
  if (const std::optional<nanoseconds> read =
          duration_in_range(value_to_read(declared, index), least, most)) {
    return *read;
  }
  return Err{reject(declared, index, duration_reason(least, most))};
}

Rejection CommandArguments::reject(const cli::OptionSpec& declared, std::string_view reason) const {
  const std::optional<ArgumentValue> given = value(declared);
  // An option without a value can still be rejected: the diagnostic then quotes an empty value.
  // The overloads that take an index fault instead.
  return reject_value(cli::option_usage(declared), given ? given->bytes() : std::string_view(),
                      reason);
}

Rejection CommandArguments::reject(const cli::OptionSpec& declared, std::size_t index,
                                   std::string_view reason) const {
  const ArgumentValues given = values(declared);
  if (index >= given.size()) raise_internal_fault("a command rejected a value it was not given");
  return reject_value(cli::option_usage(declared), given[index].bytes(), reason);
}

Rejection CommandArguments::reject(const cli::PositionalSpec& declared, std::size_t index,
                                   std::string_view reason) const {
  const ArgumentValues given = values(declared);
  if (index >= given.size())
    raise_internal_fault("a command rejected an argument it was not given");
  return reject_value(cli::positional_usage(declared), given[index].bytes(), reason);
}

Rejection CommandArguments::reject_value(std::string argument, std::string_view value,
                                         std::string_view reason) const {
  cli::ParseError error{};
  error.kind = cli::ParseErrorKind::InvalidValue;
  // Copied before the next line moves from `argument`; in the other order the usage line could
  // lose its text.
  error.usage_items = argument;
  error.argument = std::move(argument);
  // Only ill-formed bytes are replaced at this point; terminal controls pass through unchanged.
  error.value = text::to_valid_utf8(value);
  error.reason = reason;
  error.invocation_name = chosen_.invocation_name;
  error.command = declared_.name;
  // The rejection owns a copy of the rendered text, so it can be returned and written later, after
  // `error` is gone.
  return Rejection(std::string(cli::render_parse_error(error).view()));
}

}  // namespace tarvel
