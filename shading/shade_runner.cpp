#include "shading/shade_runner.h"
