// Everything of the glue library in one include.
#pragma once

#include "tw/callable_params.hpp"
#include "tw/capi.hpp"
#include "tw/coro.hpp"
#include "tw/function.hpp"
#include "tw/module.hpp"
#include "tw/strings.hpp"
#include "tw/tables.hpp"
#include "tw/widgets.hpp"
