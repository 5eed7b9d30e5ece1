#ifndef KESTRIX_CORE_FRAME_ROTATION_H
#define KESTRIX_CORE_FRAME_ROTATION_H

#include <opencv2/core/core.hpp>

#include <kestrix/rotate.h>

namespace Kestrix {

// Turns an image in place. A quarter turn of a non-square image gives the image another
// buffer: into when it is an 8-bit grey buffer of the turned size other than image's (its
// other holders see the turned pixels), else a new one. A quarter turn of a square image
// and a half turn stay in its own buffer; a square one is turned through into when it is
// such a buffer of the same size (which then holds the turned pixels too).
void rotateImage(cv::Mat& image, Rotate rotation, const cv::Mat& into = cv::Mat());

// Maps a rectangle from camera to turned coordinates (inverse true) or back (inverse
// false); frameSize is the size of the frame the given rectangle lies in.
cv::Rect rotateRect(const cv::Rect& rect, const cv::Size& frameSize, Rotate rotation, bool inverse);

}  // namespace Kestrix

#endif
