#include "engine/statistics.h"

#include "platform/scoped_lock.h"

namespace Kestrix {

StatisticCounter::StatisticCounter(const std::string& name) : count(0), name(name) {}

StatisticCounter::StatisticCounter(const StatisticCounter& other)
    : count(other.getCount()), name(other.name) {}

StatisticCounter& StatisticCounter::operator=(const StatisticCounter& other) {
  if (this == &other) return *this;
  const uint32_t value = other.getCount();
  name = other.name;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  count = value;
  return *this;
}

StatisticCounter::~StatisticCounter() {}

void StatisticCounter::increment() {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  ++count;
}

uint32_t StatisticCounter::getCount() const {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  return count;
}

StatisticsRegistry::StatisticsRegistry() {}

StatisticsRegistry::~StatisticsRegistry() {}

StatisticCounter* StatisticsRegistry::getOrCreate(const std::string& name) {
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  std::map<std::string, StatisticCounter>::iterator it = counters.find(name);
  if (it == counters.end()) it = counters.emplace(name, StatisticCounter(name)).first;
  return &it->second;
}

void StatisticsRegistry::count(const std::string& name) { getOrCreate(name)->increment(); }

std::map<std::string, uint32_t> StatisticsRegistry::snapshot() const {
  std::map<std::string, uint32_t> result;
  ScopedLock lock(&mutex, ScopedLock::Blocking);
  for (std::map<std::string, StatisticCounter>::const_iterator it = counters.begin();
       it != counters.end(); ++it) {
    // Counters made up front are listed from their first event on.
    const uint32_t count = it->second.getCount();
    if (count != 0) result[it->first] = count;
  }
  return result;
}

}  // namespace Kestrix
