#ifndef KESTRIX_GESTURE_H
#define KESTRIX_GESTURE_H

#include <kestrix/export.h>

namespace Kestrix {

// A gesture event. The engine hands each event to the listeners of its type and
// deletes it when the last listener returns: a listener must not keep the pointer.
// To keep an event, clone() it during the callback; the clone is the host's and is
// freed with destroy() (or deleted through a Gesture pointer).
//
// Tell the kinds apart with getType(), then convert the pointer to the class of that
// type:
//   0 OpenHandPresence, 1 FistPresence, 2 FacePresence, 3 ThumbsUpPresence, 6 Swipe.
class KESTRIX_API Gesture {
 public:
  explicit Gesture(unsigned long long timestamp);
  virtual ~Gesture();
  // A new heap copy of the same class; the caller owns it.
  virtual Gesture* clone() const = 0;
  virtual int getType() const = 0;

  // The caller's timestamp of the frame the event came from.
  unsigned long long getTimestamp() const;
  // Deletes this event. Call it on a live event that you own (a clone), never through
  // a null pointer.
  void destroy();

 private:
  unsigned long long timestamp;
};

// An object of one kind appeared, moved (its centre or distance value changed) or
// changed size, or vanished. Centres and sizes are pixels of the caller's full-size
// frame after the frame's rotation; z is a relative distance value. A Disappeared
// event carries the last known position, with the previous values equal to it.
class KESTRIX_API ObjectPresence : public Gesture {
 public:
  enum Action {
    Appeared = 0,
    Moved = 1,
    Disappeared = 2,
  };

  ObjectPresence(unsigned long long timestamp, int objectId, Action action, int centerX,
                 int centerY, int z, int prevCenterX, int prevCenterY, int prevZ, int width,
                 int height);
  ~ObjectPresence() override;

  // The tracker's id of the object, stable for the life of its track.
  int getObjectId() const;
  Action getAction() const;
  int getCenterX() const;
  int getCenterY() const;
  int getZ() const;
  int getPrevCenterX() const;
  int getPrevCenterY() const;
  int getPrevZ() const;
  int getWidth() const;
  int getHeight() const;

 private:
  int objectId;
  int centerX;
  int centerY;
  int z;
  int prevCenterX;
  int prevCenterY;
  int prevZ;
  int width;
  int height;
  Action action;
};

// Gesture type 0.
class KESTRIX_API OpenHandPresence : public ObjectPresence {
 public:
  OpenHandPresence(unsigned long long timestamp, int objectId, Action action, int centerX,
                   int centerY, int z, int prevCenterX, int prevCenterY, int prevZ, int width,
                   int height);
  ~OpenHandPresence() override;
  Gesture* clone() const override;
  int getType() const override;
};

// Gesture type 1.
class KESTRIX_API FistPresence : public ObjectPresence {
 public:
  FistPresence(unsigned long long timestamp, int objectId, Action action, int centerX, int centerY,
               int z, int prevCenterX, int prevCenterY, int prevZ, int width, int height);
  ~FistPresence() override;
  Gesture* clone() const override;
  int getType() const override;
};

// Gesture type 2.
class KESTRIX_API FacePresence : public ObjectPresence {
 public:
  FacePresence(unsigned long long timestamp, int objectId, Action action, int centerX, int centerY,
               int z, int prevCenterX, int prevCenterY, int prevZ, int width, int height);
  ~FacePresence() override;
  Gesture* clone() const override;
  int getType() const override;
};

// Gesture type 3.
class KESTRIX_API ThumbsUpPresence : public ObjectPresence {
 public:
  ThumbsUpPresence(unsigned long long timestamp, int objectId, Action action, int centerX,
                   int centerY, int z, int prevCenterX, int prevCenterY, int prevZ, int width,
                   int height);
  ~ThumbsUpPresence() override;
  Gesture* clone() const override;
  int getType() const override;
};

// A horizontal swipe of the whole scene; gesture type 6.
class KESTRIX_API Swipe : public Gesture {
 public:
  // Columns of the frame after its rotation.
  enum Direction {
    Right = 0,  // towards increasing column
    Left = 1,   // towards decreasing column
  };

  Swipe(unsigned long long timestamp, Direction direction);
  ~Swipe() override;
  Gesture* clone() const override;
  int getType() const override;
  Direction getDirection() const;

 private:
  Direction direction;
};

}  // namespace Kestrix

#endif
