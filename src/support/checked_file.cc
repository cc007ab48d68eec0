#include "support/checked_file.h"
