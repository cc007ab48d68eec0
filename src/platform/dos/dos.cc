#include "platform/dos/dos.h"
