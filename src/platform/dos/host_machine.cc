#include "platform/dos/host_machine.h"
