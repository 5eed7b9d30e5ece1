/*
 * Compares the models compiled into the program with the XML files on disk. The byte scrambling is
 * checked first on its own, then each listed kind's stored bytes are looked up, descrambled and
 * compared with its source file. A last pass parses and validates the model of each kind that has
 * one, without needing the files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/object_kinds.h"
#include "detection/cascade/cascadedetect.h"
#include "models/embedded_models.h"
#include "models/model_scrambler.h"

namespace Kestrix {
namespace {

std::string readFile(const std::string& path, bool* found) {
  // Binary mode keeps line endings untranslated, since sizes and bytes are compared exactly.
  std::ifstream in(path.c_str(), std::ios::binary);
  *found = (bool)in;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(ModelScrambler, RestoresEveryByte) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(b, descrambleModelByte(scrambleModelByte((uint8_t)b)));
    // 0 and 255 may scramble to themselves; they only have to survive the round trip.
    if (b != 0 && b != 255) {
      EXPECT_NE(b, scrambleModelByte((uint8_t)b)) << b;
    }
  }
}

// Every kind's model, found by the key the kinds table gives, restores exactly to the
// file it was built from; a kind without a model file in this build has no model.
TEST(EmbeddedModels, RoundTripToTheirSources) {
  struct Case {
    ObjectType kind;
    std::string path;
  } cases[] = {{OpenHand, std::string(KESTRIX_MODELS_DIR) + "/open_hand.xml"},
               {Fist, std::string(KESTRIX_MODELS_DIR) + "/fist.xml"},
               {Face, KESTRIX_FACE_MODEL_PATH},
               {ThumbsUp, std::string(KESTRIX_MODELS_DIR) + "/thumbs_up.xml"}};
  for (const Case& c : cases) {
    bool found = false;
    const std::string source = readFile(c.path, &found);
    const EmbeddedModel model = getEmbeddedModel(objectKind(c.kind).model);
    if (!found) {
      EXPECT_EQ(nullptr, model.data) << c.path;
      EXPECT_EQ(0u, model.size);
      continue;
    }
    // Stops the test here, because the string built below from a null pointer would be undefined
    // behaviour.
    ASSERT_NE(nullptr, model.data) << c.path;
    EXPECT_EQ(source.size(), model.size);
    EXPECT_NE(source, std::string((const char*)model.data, model.size)) << "stored unscrambled";
    EXPECT_EQ(source, descrambleModel(model)) << c.path;
  }
  // Keys must match exactly: a trailing space or a capital letter finds nothing.
  for (const char* key : {"palm", "", "open_hand ", "Fist"})
    EXPECT_EQ(nullptr, getEmbeddedModel(key).data) << key;
  EXPECT_EQ(nullptr, getEmbeddedModel(nullptr).data);
  EXPECT_EQ(nullptr, getEmbeddedModel(findGestureType(Engine::SwipeGesture)->model).data);
}

// Every model this build ships reads and passes the model checks.
TEST(EmbeddedModels, EveryShippedModelValidates) {
  int shipped = 0;
  for (int kind = 0; kind < kObjectTypeCount; ++kind) {
    const EmbeddedModel model = getEmbeddedModel(objectKind((ObjectType)kind).model);
    if (!model.data) continue;
    ++shipped;
    CascadeClassifier classifier;
    ASSERT_TRUE(classifier.readFromText(descrambleModel(model))) << "kind " << kind;
    std::string why;
    EXPECT_TRUE(validateCascade(classifier, &why)) << "kind " << kind << ": " << why;
  }
  // Without this, a build with no models would skip every kind and pass.
  EXPECT_GE(shipped, 1);
}

}  // namespace
}  // namespace Kestrix
