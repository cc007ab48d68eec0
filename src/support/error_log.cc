#include "support/error_log.h"
