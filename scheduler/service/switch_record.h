#pragma once

// A line of the switch history, as the service's clients see it.
#include "switch_history.h"
