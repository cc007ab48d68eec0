#include "platform/rtl/exit_chain.h"
