#pragma once
#include "core/Counter.h"
