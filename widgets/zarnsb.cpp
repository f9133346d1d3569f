#include "widgets/zarnsb.h"
