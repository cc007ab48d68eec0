#include "multinode/node_identity.h"
