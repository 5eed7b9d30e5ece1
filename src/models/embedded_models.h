#ifndef KESTRIX_MODELS_EMBEDDED_MODELS_H
#define KESTRIX_MODELS_EMBEDDED_MODELS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace Kestrix {

// A model as stored in the library: scrambled bytes, or null and 0 for a kind whose
// model is not part of this build.
struct EmbeddedModel {
  const uint8_t* data;
  size_t size;
};

EmbeddedModel getOpenHandModel();
EmbeddedModel getFistModel();
EmbeddedModel getFaceModel();
EmbeddedModel getThumbsUpModel();

// The model of an object kind (0 to 3); null and 0 for any other value.
EmbeddedModel getEmbeddedModel(int kind);

// The model text, restored from its stored bytes.
std::string descrambleModel(const EmbeddedModel& model);

}  // namespace Kestrix

#endif
