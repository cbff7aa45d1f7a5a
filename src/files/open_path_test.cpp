#include "files/open_path.h"
