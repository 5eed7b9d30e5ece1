// The object kinds and the gesture types in one table: what each is called, which model
// finds a kind and how it is searched. Constant data only, so that hosts of the public
// library that name the kinds (the replay tool) read the same table.
#ifndef KESTRIX_CORE_OBJECT_KINDS_H
#define KESTRIX_CORE_OBJECT_KINDS_H

#include <stdint.h>

#include <kestrix/engine.h>

namespace Kestrix {

// The object kinds the detectors find.
// A fixed underlying type: values outside the four kinds are representable and refused.
enum ObjectType : int32_t {
  OpenHand = 0,
  Fist = 1,
  Face = 2,
  ThumbsUp = 3,
};

// Kinds are 0 to kObjectTypeCount - 1.
const int kObjectTypeCount = 4;
inline bool isObjectType(int value) { return value >= 0 && value < kObjectTypeCount; }

// One gesture type. A presence type reports the object kind of its own number and
// carries that kind's search settings; the other fields are empty for the swipe type.
struct KindEntry {
  Engine::GestureType gestureType;
  int objectType;          // the ObjectType reported, or kNoObjectType
  const char* name;        // "open_hand": the key in reports and on command lines
  const char* label;       // "open hand": for people
  const char* model;       // the models library's key of the kind's model
  const char* threadName;  // the kind's detector workers
  int minWindowDivisor;    // the smallest search window is detectionWidth / this, square
  int minNeighbors;        // grouping of the classifier's windows
  bool mirroredSearch;     // a second worker searches the mirrored image
};

const int kNoObjectType = -1;

// The object kinds in ObjectType order, then the types found from whole frames.
constexpr KindEntry kKindTable[] = {
    {Engine::OpenHandGesture, OpenHand, "open_hand", "open hand", "open_hand", "QRV_OpenHand", 4, 2,
     true},
    {Engine::FistGesture, Fist, "fist", "fist", "fist", "QRV_Fist", 6, 3, false},
    {Engine::FaceGesture, Face, "face", "face", "face", "QRV_Face", 7, 3, false},
    {Engine::ThumbsUpGesture, ThumbsUp, "thumbs_up", "thumbs-up", "thumbs_up", "QRV_ThumbsUp", 7, 3,
     false},
    {Engine::SwipeGesture, kNoObjectType, "swipe", "swipe", nullptr, nullptr, 0, 0, false},
};
constexpr int kKindTableSize = sizeof kKindTable / sizeof kKindTable[0];

// The entry of an object kind; kind must be one (isObjectType).
constexpr const KindEntry& objectKind(ObjectType kind) { return kKindTable[kind]; }

// The entry of a gesture type; null for a type the engine does not serve.
constexpr const KindEntry* findGestureType(int gestureType) {
  for (const KindEntry& entry : kKindTable)
    if (entry.gestureType == gestureType) return &entry;
  return nullptr;
}

// A type that reports the presence of an object kind.
constexpr bool isPresenceGestureType(int gestureType) {
  return findGestureType(gestureType) && findGestureType(gestureType)->objectType != kNoObjectType;
}

namespace kinds {
constexpr bool objectKindsLeadInOrder() {
  for (int kind = 0; kind < kObjectTypeCount; ++kind)
    if (kKindTable[kind].objectType != kind || kKindTable[kind].gestureType != kind) return false;
  for (int i = kObjectTypeCount; i < kKindTableSize; ++i)
    if (kKindTable[i].objectType != kNoObjectType) return false;
  return true;
}
}  // namespace kinds

// objectKind indexes the table by kind, and a presence type has the number of its kind.
static_assert(kinds::objectKindsLeadInOrder(), "object kinds lead the table, in ObjectType order");

}  // namespace Kestrix

#endif
