#ifndef KESTRIX_DETECTION_CASCADE_MODEL_MARKUP_H
#define KESTRIX_DETECTION_CASCADE_MODEL_MARKUP_H

#include <string>

namespace Kestrix {

// Checks the markup of a model text before OpenCV's file storage parses it. Only the XML
// form is accepted: OpenCV 4.6's YAML parser can loop for ever on a few bytes, and its XML
// parser dereferences null on a text cut off inside the header or a tag, so neither may
// see such a text. Accepted: no zero byte; the text starts with an "<?xml ... ?>" header;
// then comments and one "opencv_storage" element, every tag, attribute value and comment
// closed, every element closed by its own end tag, at most 64 elements deep; after it
// only comments and white space. On refusal, *why (when given) names the first problem.
bool checkModelMarkup(const std::string& text, std::string* why = nullptr);

}  // namespace Kestrix

#endif
