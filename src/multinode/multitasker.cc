#include "multinode/multitasker.h"
