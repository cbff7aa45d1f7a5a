// The program over the test-only command table.
#include "example_commands/commands.h"
#include "main/entry.h"

int main(int argc, char** argv) {
  return tarvel::run_main(argc, argv, tarvel::example_commands::table());
}
