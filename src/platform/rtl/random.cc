#include "platform/rtl/random.h"
