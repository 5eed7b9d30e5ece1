#ifndef KESTRIX_KESTRIX_H
#define KESTRIX_KESTRIX_H

// Everything a host needs.
#include <kestrix/engine.h>
#include <kestrix/gesture.h>
#include <kestrix/gesture_listener.h>
#include <kestrix/motion.h>
#include <kestrix/motion_listener.h>
#include <kestrix/rectangle.h>
#include <kestrix/rotate.h>
#include <kestrix/state_listener.h>

#endif
