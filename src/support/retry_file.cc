#include "support/retry_file.h"
