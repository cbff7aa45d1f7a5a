// The program over an empty command table: the frame's own texts, whatever `tarvel`'s table
// holds.
#include "main/entry.h"

int main(int argc, char** argv) { return tarvel::run_main(argc, argv, {}); }
