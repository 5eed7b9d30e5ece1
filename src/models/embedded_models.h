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

// The model stored under a key ("open_hand", "fist", "face", "thumbs_up"; the kinds
// table names each kind's); null and 0 for any other key or a null one.
EmbeddedModel getEmbeddedModel(const char* key);

// The model text, restored from its stored bytes.
std::string descrambleModel(const EmbeddedModel& model);

}  // namespace Kestrix

#endif
