/*
 * Finds a model's getter by exact key in a small table, and restores stored bytes to text by
 * rotating each one back.
 */
#include "models/embedded_models.h"

#include <string.h>

#include "models/model_scrambler.h"

namespace Kestrix {

EmbeddedModel getEmbeddedModel(const char* key) {
  struct Stored {
    const char* key;
    EmbeddedModel (*get)();
  };
  static const Stored stored[] = {{"open_hand", getOpenHandModel},
                                  {"fist", getFistModel},
                                  {"face", getFaceModel},
                                  {"thumbs_up", getThumbsUpModel}};
  if (key) {
    for (const Stored& s : stored)
      if (strcmp(s.key, key) == 0) return s.get();
  }
  return EmbeddedModel{nullptr, 0};
}

std::string descrambleModel(const EmbeddedModel& model) {
  // The size is fixed up front, so a model of size 0 gives an empty string and its null data is
  // never read.
  std::string text(model.size, '\0');
  for (size_t i = 0; i < model.size; ++i) text[i] = (char)descrambleModelByte(model.data[i]);
  return text;
}

}  // namespace Kestrix
