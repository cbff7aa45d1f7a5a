#include "children/child_environment.h"

#include <algorithm>

namespace tarvel {
namespace {

// The name of an entry: what comes before its first '='.
std::string_view name_of(std::string_view entry) {
  return entry.substr(0, std::min(entry.find('='), entry.size()));
}

}  // namespace

ChildEnvironment& ChildEnvironment::set(std::string_view name, std::string_view value) {
  changes_.push_back(Change{std::string(name), std::string(value)});
  return *this;
}

ChildEnvironment& ChildEnvironment::remove(std::string_view name) {
  changes_.push_back(Change{std::string(name), std::nullopt});
  return *this;
}

bool ChildEnvironment::valid() const noexcept {
  return std::all_of(changes_.begin(), changes_.end(), [](const Change& change) {
    if (change.name.empty() ||
        change.name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return false;
    }
    return !change.value || change.value->find('\0') == std::string::npos;
  });
}

std::vector<std::string> ChildEnvironment::entries(const char* const* inherited) const {
  std::vector<std::string> made;
  if (inherits_ && inherited != nullptr) {
    for (const char* const* entry = inherited; *entry != nullptr; ++entry)
      made.emplace_back(*entry);
  }
  for (const Change& change : changes_) {
    // The first entry of the name takes the value; any later one of the same name goes, so
    // that the child cannot find an older value first.
    auto first = std::find_if(made.begin(), made.end(), [&](const std::string& entry) {
      return name_of(entry) == change.name;
    });
    if (first != made.end()) {
      made.erase(
          std::remove_if(first + 1, made.end(),
                         [&](const std::string& entry) { return name_of(entry) == change.name; }),
          made.end());
    }
    if (!change.value) {
      if (first != made.end()) made.erase(first);
      continue;
    }
    std::string entry = change.name + "=" + *change.value;
    if (first != made.end()) {
      *first = std::move(entry);
    } else {
      made.push_back(std::move(entry));
    }
  }
  return made;
}

}  // namespace tarvel
