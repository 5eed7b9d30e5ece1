#ifndef KESTRIX_MODELS_MODEL_SCRAMBLER_H
#define KESTRIX_MODELS_MODEL_SCRAMBLER_H

#include <stdint.h>

// Embedded models are stored with every byte rotated; the same amount serves the build
// step that stores them and the loader that restores them.

namespace Kestrix {

const int kModelScrambleBits = 3;

// Restores a stored byte: a left rotation by kModelScrambleBits.
inline uint8_t descrambleModelByte(uint8_t stored) {
  return (uint8_t)((stored << kModelScrambleBits) | (stored >> (8 - kModelScrambleBits)));
}

// The inverse, applied when a model is stored.
inline uint8_t scrambleModelByte(uint8_t text) {
  return (uint8_t)((text >> kModelScrambleBits) | (text << (8 - kModelScrambleBits)));
}

}  // namespace Kestrix

#endif
