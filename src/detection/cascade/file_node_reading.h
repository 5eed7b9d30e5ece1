#ifndef KESTRIX_DETECTION_CASCADE_FILE_NODE_READING_H
#define KESTRIX_DETECTION_CASCADE_FILE_NODE_READING_H

#include <string>

#include <opencv2/core/core.hpp>

namespace Kestrix {

// The three readings of a model value. OpenCV's own conversions differ for text nodes
// (FLT_MAX, 0), so the model reader uses these.
//   integer: an integer node's value; a real rounded to nearest, halves to even (saturated);
//            2147483647 for any other node; 0 when absent.
//   real:    the value in single precision; 1e30 for any other node; 0 when absent.
//   text:    a text node's characters; otherwise empty.
int readInt(const cv::FileNode& node);
float readReal(const cv::FileNode& node);
std::string readText(const cv::FileNode& node);

}  // namespace Kestrix

#endif
