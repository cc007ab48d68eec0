#include "platform/text_helpers.h"
