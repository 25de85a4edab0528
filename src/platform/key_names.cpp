#include "platform/key_names.h"
