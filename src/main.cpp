// The executable: the program over its own command table.
#include "commands/table.h"
#include "main/entry.h"

int main(int argc, char** argv) { return tarvel::run_main(argc, argv, tarvel::commands::table()); }
