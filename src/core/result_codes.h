#ifndef KESTRIX_CORE_RESULT_CODES_H
#define KESTRIX_CORE_RESULT_CODES_H

namespace Kestrix {

// The result codes of the public entry points, shared by the facade and the rooms that
// produce them.
enum ResultCode : int {
  kResultOk = 0,
  kResultModelFailed = -1,     // a classifier model failed to load
  kResultBadArgument = -2,     // a bad argument, or an id or type the engine does not accept
  kResultNotInitialised = -3,  // not initialised, or init called a second time
  kResultException = -6,       // an exception was caught inside the engine
};

}  // namespace Kestrix

#endif
