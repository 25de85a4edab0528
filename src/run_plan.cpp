#include "run_plan.h"
