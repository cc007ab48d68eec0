#include "multinode/retry_policy.h"
