#include "platform/rtl/console.h"
