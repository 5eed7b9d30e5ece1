#ifndef KESTRIX_TESTS_CASCADE_MODEL_TEXT_H
#define KESTRIX_TESTS_CASCADE_MODEL_TEXT_H

#include <sstream>
#include <string>
#include <vector>

namespace Kestrix {
namespace testing {

// Small cascade models in the file-storage YAML form. Empty sequences need YAML: the XML
// parser refuses an empty element.
struct TreeText {
  std::string internalNodes;  // the numbers, comma separated
  std::string leafValues;
};

struct StageText {
  std::string threshold;  // empty: no "stageThreshold" key
  std::vector<TreeText> trees;
};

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
    out << "%YAML:1.0\n---\ncascade:\n";
    if (!stageType.empty()) out << "  stageType: " << stageType << "\n";
    if (!featureType.empty()) out << "  featureType: " << featureType << "\n";
    if (!width.empty()) out << "  width: " << width << "\n";
    if (!height.empty()) out << "  height: " << height << "\n";
    if (!maxDepth.empty()) out << "  stageParams:\n    maxDepth: " << maxDepth << "\n";
    if (hasFeatureParams) {
      if (maxCatCount.empty())
        out << "  featureParams: { boostType: 1 }\n";
      else
        out << "  featureParams:\n    maxCatCount: " << maxCatCount << "\n";
    }
    if (stages.empty()) {
      out << "  stages: []\n";
    } else {
      out << "  stages:\n";
      for (const StageText& stage : stages) {
        out << "    - maxWeakCount: " << stage.trees.size() << "\n";
        if (!stage.threshold.empty()) out << "      stageThreshold: " << stage.threshold << "\n";
        if (stage.trees.empty()) {
          out << "      weakClassifiers: []\n";
        } else {
          out << "      weakClassifiers:\n";
          for (const TreeText& tree : stage.trees)
            out << "        - { internalNodes: [ " << tree.internalNodes << " ], leafValues: [ "
                << tree.leafValues << " ] }\n";
        }
      }
    }
    if (hasFeatures) {
      if (features.empty()) {
        out << "  features: []\n";
      } else {
        out << "  features:\n";
        for (const std::string& f : features) out << "    - " << f << "\n";
      }
    }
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
