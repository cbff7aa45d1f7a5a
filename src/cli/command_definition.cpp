#include "cli/command_definition.h"

namespace tarvel::cli {

CommandDefinition cli_definition() {
  CommandDefinition definition;
  definition.name = std::string(command_name);
  definition.version = "0.0.2";
  definition.about = "The path for AI agents (and maybe some humans) to get things done";
  return definition;
}

void finalise(CommandDefinition& definition) {
  if (definition.finalised) return;
  // No definition can switch help off: the closing line of every diagnostic points to it.
  definition.flags.push_back({FlagRole::Help, 'h', "help", "Print help"});
  if (definition.version || definition.long_version) {
    definition.flags.push_back({FlagRole::Version, 'V', "version", "Print version"});
  }
  for (std::size_t index = 0; index < definition.flags.size(); ++index) {
    const BuiltinFlag& flag = definition.flags[index];
    definition.keys.push_back({KeyKind::Short, std::string(1, flag.short_letter), index});
    definition.keys.push_back({KeyKind::Long, flag.long_name, index});
  }
  definition.finalised = true;
}

const BuiltinFlag* find_flag(const CommandDefinition& definition, KeyKind kind,
                             std::string_view text) {
  for (const Key& key : definition.keys) {
    if (key.kind == kind && key.text == text) return &definition.flags[key.flag_index];
  }
  return nullptr;
}

std::vector<std::string> known_long_names(const CommandDefinition& definition) {
  std::vector<std::string> names;
  for (const Key& key : definition.keys) {
    if (key.kind == KeyKind::Long) names.push_back(key.text);
  }
  return names;
}

}  // namespace tarvel::cli
