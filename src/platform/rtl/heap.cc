#include "platform/rtl/heap.h"
