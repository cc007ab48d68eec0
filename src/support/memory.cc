#include "support/memory.h"
