#include "platform/rtl/file_var.h"
