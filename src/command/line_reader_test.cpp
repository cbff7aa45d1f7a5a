#include "command/line_reader.h"
