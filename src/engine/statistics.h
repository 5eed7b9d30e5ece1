#ifndef KESTRIX_ENGINE_STATISTICS_H
#define KESTRIX_ENGINE_STATISTICS_H

#include <stdint.h>

#include <map>
#include <string>

#include "platform/mutex.h"

namespace Kestrix {

// A count of one pipeline event. A copy has a mutex of its own.
class StatisticCounter {
 public:
  explicit StatisticCounter(const std::string& name);
  StatisticCounter(const StatisticCounter& other);
  StatisticCounter& operator=(const StatisticCounter& other);
  ~StatisticCounter();

  void increment();
  uint32_t getCount() const;
  const std::string& getName() const { return name; }

 private:
  uint32_t count;
  std::string name;
  mutable Mutex mutex;
};

// Counters by event name, created on first use and kept for the registry's life.
class StatisticsRegistry {
 public:
  StatisticsRegistry();
  ~StatisticsRegistry();
  StatisticsRegistry(const StatisticsRegistry&) = delete;
  StatisticsRegistry& operator=(const StatisticsRegistry&) = delete;

  StatisticCounter* getOrCreate(const std::string& name);
  void count(const std::string& name);
  // The counts by name of the events counted at least once (the engine never reads
  // them; tests do).
  std::map<std::string, uint32_t> snapshot() const;

 private:
  std::map<std::string, StatisticCounter> counters;
  mutable Mutex mutex;
};

}  // namespace Kestrix

#endif
