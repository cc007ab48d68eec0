#include "platform/date_helpers.h"
