/*
 * Reads numbers and text from model nodes, folding absent, mistyped and out-of-range values into
 * fixed results instead of failing.
 */
#include "detection/cascade/file_node_reading.h"

#include <climits>
#include <cmath>

namespace Kestrix {

int readInt(const cv::FileNode& node) {
  if (node.empty()) return 0;
  switch (node.type()) {
    case cv::FileNode::INT: return static_cast<int>(node);
    case cv::FileNode::REAL: {
      const double value = static_cast<double>(node);
      // NaN compares false with both limits, so it must leave here before lrint; the limits
      // themselves are exact as doubles. In the default rounding mode 2.5 then gives 2 and 3.5
      // gives 4.
      if (std::isnan(value)) return 0;
      if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
      if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
      return static_cast<int>(std::lrint(value));
    }
    default: return INT_MAX;
  }
}

float readReal(const cv::FileNode& node) {
  if (node.empty()) return 0.0f;
  switch (node.type()) {
    case cv::FileNode::INT: return static_cast<float>(static_cast<int>(node));
    case cv::FileNode::REAL: return static_cast<float>(static_cast<double>(node));
    default: return 1e30f;
  }
}

std::string readText(const cv::FileNode& node) {
  if (node.empty() || node.type() != cv::FileNode::STRING) return std::string();
  return node.string();
}

}  // namespace Kestrix
