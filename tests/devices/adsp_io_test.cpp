#include "devices/adsp_fixture.h"
