/*
 * Picks a stored model by its kind number and restores its text byte by byte, keeping the length.
 */
#include "models/embedded_models.h"

#include "models/model_scrambler.h"

namespace Kestrix {

EmbeddedModel getEmbeddedModel(int kind) {
  switch (kind) {
    case 0: return getOpenHandModel();
    case 1: return getFistModel();
    case 2: return getFaceModel();
    case 3: return getThumbsUpModel();
    default: return EmbeddedModel{nullptr, 0};
  }
}

std::string descrambleModel(const EmbeddedModel& model) {
  // A model of size 0 skips the loop, so its null data is not read.
  std::string text(model.size, '\0');
  for (size_t i = 0; i < model.size; ++i) text[i] = (char)descrambleModelByte(model.data[i]);
  return text;
}

}  // namespace Kestrix
