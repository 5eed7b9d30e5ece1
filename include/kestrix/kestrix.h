#ifndef KESTRIX_KESTRIX_H
#define KESTRIX_KESTRIX_H

// Everything a host needs.
#include <kestrix/engine.h>
#include <kestrix/rotate.h>
#include <kestrix/state_listener.h>

#endif
