#pragma once

// The generated layer-shell header names an argument `namespace`, a C++ keyword: it is
// renamed for the header alone. Everything the header includes comes in before.
#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>

#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
