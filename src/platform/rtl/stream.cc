#include "platform/rtl/stream.h"
