#include "command/buffered_writer.h"
