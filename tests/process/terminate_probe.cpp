// A program that ends in the terminate handler the executable links, in the way its first
// argument names: "exception" (a standard exception leaves a noexcept function), "unknown"
// (an exception of another type does), or "terminate" (std::terminate with none active).
#include <exception>
#include <stdexcept>
#include <string_view>

namespace {

[[noreturn]] void throw_standard() { throw std::runtime_error("the probe's fault"); }
[[noreturn]] void throw_unknown() { throw 7; }

// Called through a pointer, so that no compiler sees the throw inside the noexcept function.
void (*volatile g_thrower)() = nullptr;

void contained() noexcept { g_thrower(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string_view how = argc > 1 ? argv[1] : "";
  if (how == "exception") g_thrower = throw_standard;
  if (how == "unknown") g_thrower = throw_unknown;
  if (how == "terminate") std::terminate();
  if (g_thrower == nullptr) return 2;
  contained();
  return 0;
}
