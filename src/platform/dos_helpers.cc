#include "platform/dos_helpers.h"
