#ifndef KESTRIX_TESTS_CASCADE_MODEL_TEXT_H
#define KESTRIX_TESTS_CASCADE_MODEL_TEXT_H

#include <sstream>
#include <string>
#include <vector>

namespace Kestrix {
namespace testing {

// Small cascade models in the file-storage XML form (the only form the reader takes).
// Values are written as given, so a quoted value ("\"wide\"") is a text node; an empty
// list is an empty element, which reads as a present node without entries.
struct TreeText {
  std::string internalNodes;  // the numbers, comma separated
  std::string leafValues;
};

struct StageText {
  std::string threshold;  // empty: no "stageThreshold" key
  std::vector<TreeText> trees;
};

// The XML of a flow value written in the short YAML-like notation of the tests:
// "{ rects: [ [0,0,1,1,1.], [1,1,1,1,-1.] ], tilted: 1 }". A map becomes one element per
// key; a list of plain values becomes the values separated by spaces; any other list one
// "_" element per entry.
class FlowToXml {
 public:
  explicit FlowToXml(const std::string& flow) : text(flow), at(0) {}
  std::string value() {
    skipSpace();
    std::string out;
    if (at < text.size() && text[at] == '{') {
      ++at;
      for (skipSpace(); at < text.size() && text[at] != '}'; skipSpace()) {
        const size_t colon = text.find(':', at);
        const std::string key = trim(text.substr(at, colon - at));
        at = colon + 1;
        out += "<" + key + ">" + value() + "</" + key + ">";
        skipSpace();
        if (at < text.size() && text[at] == ',') ++at;
      }
      ++at;
    } else if (at < text.size() && text[at] == '[') {
      ++at;
      std::vector<std::string> entries;
      bool plain = true;
      for (skipSpace(); at < text.size() && text[at] != ']'; skipSpace()) {
        plain = plain && text[at] != '[' && text[at] != '{';
        entries.push_back(value());
        skipSpace();
        if (at < text.size() && text[at] == ',') ++at;
      }
      ++at;
      for (size_t k = 0; k < entries.size(); ++k)
        out += plain ? (k ? " " : "") + entries[k] : "<_>" + entries[k] + "</_>";
    } else {
      const size_t end = text.find_first_of(",]}", at);
      out = trim(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end;
    }
    return out;
  }

 private:
  void skipSpace() {
    while (at < text.size() && text[at] == ' ') ++at;
  }
  static std::string trim(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  }
  std::string text;
  size_t at;
};

inline std::string flowToXml(const std::string& flow) { return FlowToXml(flow).value(); }

struct ModelText {
  std::string stageType = "BOOST";
  std::string featureType = "HAAR";
  std::string width = "4";
  std::string height = "4";
  std::string maxDepth = "1";     // empty: no "stageParams"
  std::string maxCatCount = "0";  // empty: "featureParams" without it
  bool hasFeatureParams = true;
  std::vector<StageText> stages;
  std::vector<std::string> features;  // each a flow map, e.g. "{ rects: [ [0,0,1,1,1.] ] }"
  bool hasFeatures = true;

  std::string str() const {
    std::ostringstream out;
    out << "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>\n";
    if (!stageType.empty()) out << "  <stageType>" << stageType << "</stageType>\n";
    if (!featureType.empty()) out << "  <featureType>" << featureType << "</featureType>\n";
    if (!width.empty()) out << "  <width>" << width << "</width>\n";
    if (!height.empty()) out << "  <height>" << height << "</height>\n";
    if (!maxDepth.empty())
      out << "  <stageParams><maxDepth>" << maxDepth << "</maxDepth></stageParams>\n";
    if (hasFeatureParams) {
      if (maxCatCount.empty())
        out << "  <featureParams><boostType>1</boostType></featureParams>\n";
      else
        out << "  <featureParams><maxCatCount>" << maxCatCount
            << "</maxCatCount></featureParams>\n";
    }
    out << "  <stages>\n";
    for (const StageText& stage : stages) {
      out << "    <_>\n      <maxWeakCount>" << stage.trees.size() << "</maxWeakCount>\n";
      if (!stage.threshold.empty())
        out << "      <stageThreshold>" << stage.threshold << "</stageThreshold>\n";
      out << "      <weakClassifiers>\n";
      for (const TreeText& tree : stage.trees)
        out << "        <_><internalNodes>" << flowToXml("[ " + tree.internalNodes + " ]")
            << "</internalNodes><leafValues>" << flowToXml("[ " + tree.leafValues + " ]")
            << "</leafValues></_>\n";
      out << "      </weakClassifiers>\n    </_>\n";
    }
    out << "  </stages>\n";
    if (hasFeatures) {
      out << "  <features>\n";
      for (const std::string& f : features) out << "    <_>" << flowToXml(f) << "</_>\n";
      out << "  </features>\n";
    }
    out << "</cascade>\n</opencv_storage>\n";
    return out.str();
  }
};

// A stump: feature f against threshold t, leaves l and r.
inline TreeText stump(int feature, const std::string& threshold, const std::string& left = "-1.",
                      const std::string& right = "1.") {
  std::ostringstream nodes;
  nodes << "0, -1, " << feature << ", " << threshold;
  return TreeText{nodes.str(), left + ", " + right};
}

}  // namespace testing
}  // namespace Kestrix

#endif
