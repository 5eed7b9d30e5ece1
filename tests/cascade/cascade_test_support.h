/*
 * Turns rectangles and files into values that tests can compare. Rectangles become ordered tuples,
 * and lists of them become sorted keys that compare directly and print as one line when a
 * comparison fails. Two rectangles also yield an overlap ratio.
 */
#ifndef KESTRIX_TESTS_CASCADE_TEST_SUPPORT_H
#define KESTRIX_TESTS_CASCADE_TEST_SUPPORT_H

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/core.hpp>

namespace Kestrix {
namespace testing {

inline std::string readFileText(const std::string& path) {
  // Binary mode keeps the bytes as stored, line endings included; a path that does not open gives
  // an empty string.
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool fileExists(const std::string& path) {
  std::ifstream in(path.c_str());
  return in.good();
}

typedef std::tuple<int, int, int, int> RectKey;

inline RectKey keyOf(const cv::Rect& r) { return RectKey(r.x, r.y, r.width, r.height); }

// Raw windows come in scheduling order: compare them sorted.
inline std::vector<RectKey> sortedKeys(const std::vector<cv::Rect>& rects) {
  std::vector<RectKey> keys;
  for (const cv::Rect& r : rects) keys.push_back(keyOf(r));
  std::sort(keys.begin(), keys.end());
  return keys;
}

inline std::string describe(const std::vector<RectKey>& keys) {
  std::ostringstream out;
  for (const RectKey& k : keys)
    out << '(' << std::get<0>(k) << ',' << std::get<1>(k) << ',' << std::get<2>(k) << ','
        << std::get<3>(k) << ") ";
  return out.str();
}

inline double intersectionOverUnion(const cv::Rect& a, const cv::Rect& b) {
  const double inter = (a & b).area();
  // Two 10 x 10 squares shifted by 5 columns share 50 of 150 pixels, a ratio of 1/3.
  const double uni = a.area() + b.area() - inter;
  return uni > 0 ? inter / uni : 0.0;
}

}  // namespace testing
}  // namespace Kestrix

#endif
