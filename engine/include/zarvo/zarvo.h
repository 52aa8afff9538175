// The zarvo engine's API for a payroll application: open a store, run a
// period, explain a loan. Link with zarvo::engine (CMake: find_package(zarvo))
// or `pkg-config --cflags --libs zarvo`.
#pragma once

#include "zarvo/error.h"
#include "zarvo/explanation.h"
#include "zarvo/period_run.h"
#include "zarvo/store.h"
