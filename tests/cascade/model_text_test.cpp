/*
 * Checks that damaged or unsuitable model text is refused and that sound models still load. A text
 * meets its obstacles in order: readFromText turns away bad markup, which checkModelMarkup can
 * also judge alone, before OpenCV parses anything, and validateCascade then judges the values of a
 * model that was read. Two tables drive parameterised tests, where a row expecting refusal names
 * part of the reason. The later tests cut whole models short at many lengths and make the reader
 * throw.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cascade_test_support.h"
#include "detection/cascade/cascadedetect.h"
#include "detection/cascade/model_markup.h"
#include "model_text.h"

namespace Kestrix {
namespace {

using testing::ModelText;
using testing::readFileText;
using testing::StageText;
using testing::stump;

const std::string kFuzzDir = std::string(KESTRIX_CASCADE_TEST_DATA) + "/fuzz/";

// Model texts found by fuzzing: each was a signed overflow, an escaping exception, a crash
// or a hang. The YAML ones never reach OpenCV; the XML forms of the overflows read, and
// the validation refuses them.
struct FuzzFinding {
  const char* file;
  bool reads;  // false: refused before parsing; true: read, then refused by the validation
  // Matched as a substring of the reported reason, so the wording around it may change but this
  // part may not.
  const char* reason;
};

const FuzzFinding kFuzzFindings[] = {
    {"haar_overflow.yaml", false, "not the XML form"},
    {"haar_tilted_overflow.yaml", false, "not the XML form"},
    {"lbp_overflow.yaml", false, "not the XML form"},
    {"hog_read_overflow.yaml", false, "not the XML form"},
    {"length_error_min.yaml", false, "not the XML form"},
    {"yaml_hang_min.yaml", false, "not the XML form"},
    {"xml_truncated_header.xml", false, "XML header not closed"},
    {"xml_attr_cut.xml", false, "tag not closed"},
    {"haar_overflow.xml", true, "Haar feature 0: rectangle outside the window"},
    {"haar_tilted_overflow.xml", true, "Haar feature 0: rectangle outside the window"},
    {"lbp_overflow.xml", true, "LBP feature 0: grid outside the window"},
    {"hog_read_overflow.xml", true, "HOG feature 0: block outside the window"},
};

class FuzzFindings : public ::testing::TestWithParam<FuzzFinding> {};

TEST_P(FuzzFindings, AreRefusedCleanly) {
  const std::string text = readFileText(kFuzzDir + GetParam().file);
  // An empty text is itself refused as "not the XML form", so without this check an empty data
  // file would pass as one of the YAML findings.
  ASSERT_FALSE(text.empty()) << GetParam().file;
  CascadeClassifier c;
  std::string why;
  const bool read = c.readFromText(text, &why);
  if (!GetParam().reads) {
    EXPECT_FALSE(read);
    EXPECT_TRUE(c.empty());
    EXPECT_NE(why.find("the model text is refused: "), std::string::npos) << why;
  } else {
    // Reading has to succeed here, otherwise the failed validation below would say nothing about
    // the rectangle or grid values.
    ASSERT_TRUE(read) << why;
    EXPECT_FALSE(validateCascade(c, &why));
  }
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(Files, FuzzFindings, ::testing::ValuesIn(kFuzzFindings),
                         [](const ::testing::TestParamInfo<FuzzFinding>& info) {
                           // gtest allows only letters, digits and underscores in these names.
                           // Keeping the extension keeps twins apart: haar_overflow.yaml and
                           // haar_overflow.xml become haar_overflow_yaml and haar_overflow_xml.
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (ch == '.') ch = '_';
                           return name;
                         });

std::string storage(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<opencv_storage>\n" + body + "\n</opencv_storage>\n";
}

// A depth of 2 gives <a><a>1</a></a>. The storage element adds one more level, so the cases with
// 63 and 64 place the limit at 64 open elements in total.
std::string nested(int depth) {
  std::string open, close;
  for (int k = 0; k < depth; ++k) {
    open += "<a>";
    close += "</a>";
  }
  return open + "1" + close;
}

struct MarkupCase {
  const char* name;
  std::string text;
  const char* reason;  // empty: accepted
};

// The zero-byte case passes its length of 11, because a std::string built from the literal alone
// would stop after "<c>1". For the same reason the text field is a std::string and not a C string.
const MarkupCase kMarkupCases[] = {
    {"empty", "", "not the XML form"},
    {"yaml", "%YAML:1.0\n---\ncascade:\n  stageType: BOOST\n", "not the XML form"},
    {"json", "{ \"cascade\": { \"stageType\": \"BOOST\" } }", "not the XML form"},
    {"space_before_header", " " + storage("<c>1</c>"), "not the XML form"},
    {"zero_byte", storage(std::string("<c>1\0 2</c>", 11)), "zero byte"},
    {"header_only", "<?xml version=\"1.0\"?>\n", "no <opencv_storage>"},
    {"header_with_markup", "<?xml version=\"1.0\"<opencv_storage></opencv_storage>",
     "header not closed"},
    {"other_top_element", "<?xml version=\"1.0\"?><cascade>1</cascade>", "not <opencv_storage>"},
    {"empty_element_tag", storage("<c><stages/></c>"), "empty-element tag"},
    {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE x><opencv_storage></opencv_storage>",
     "other than elements"},
    {"second_instruction", storage("<?x y?><c>1</c>"), "other than elements"},
    {"comment_not_closed", storage("<!-- stage 0 -> <c>1</c>"), "comment not closed"},
    {"attribute_cut", "<?xml version=\"1.0\"?><opencv_storage><c type_id=\"opencv", "not closed"},
    {"attribute_unquoted", storage("<c type_id=x>1</c>"), "not quoted"},
    {"attribute_without_value", storage("<c type_id>1</c>"), "without a value"},
    {"markup_in_attribute", storage("<c a=\"<b>\">1</c>"), "inside an attribute"},
    {"mismatched_end_tag", storage("<c><d>1</c></d>"), "unmatched"},
    {"element_not_closed", "<?xml version=\"1.0\"?><opencv_storage><c>1</c>", "not closed"},
    {"text_after_storage", storage("<c>1</c>") + "x", "outside the storage"},
    {"second_storage", storage("<c>1</c>") + "<opencv_storage></opencv_storage>",
     "second top-level"},
    {"too_deep", storage(nested(64)), "too deep"},
    {"deepest", storage(nested(63)), ""},
    {"comments_attributes_and_space",
     "<?xml version='1.0' encoding=\"UTF-8\"?>\n<!-- a <model> -->\n<opencv_storage>\n"
     "<c type_id=\"opencv-haar-classifier\" b = 'x'>\n  1 2 </c ><!----></opencv_storage>\n"
     "<!-- end -->\n",
     ""},
};

class ModelMarkupCases : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(ModelMarkupCases, AcceptOrRefuse) {
  std::string why;
  const bool accepted = checkModelMarkup(GetParam().text, &why);
  const std::string reason = GetParam().reason;
  EXPECT_EQ(accepted, reason.empty()) << why;
  if (!reason.empty()) {
    EXPECT_NE(why.find(reason), std::string::npos) << why;
    // A refused text must also fail through the classifier and leave it empty. Accepted texts are
    // not tried there, since they are bare elements and no cascade.
    CascadeClassifier c;
    EXPECT_FALSE(c.readFromText(GetParam().text));
    EXPECT_TRUE(c.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ModelMarkupCases, ::testing::ValuesIn(kMarkupCases),
                         [](const ::testing::TestParamInfo<MarkupCase>& info) {
                           return std::string(info.param.name);
                         });

// A small model with comments and attributes of both quotings; every text cut off before
// its last '>' (inside the header, a tag, an attribute, a comment or a value) is refused
// before OpenCV parses it.
TEST(ModelMarkup, EveryCutOfAModelIsRefused) {
  ModelText m;
  m.stages = {StageText{"-1.5", {stump(0, "10."), stump(1, "20.")}}};
  // Both features stay inside the default 4 x 4 window, the second just touching its edge with 3 +
  // 1 = 4, so validation of the uncut model passes.
  m.features = {"{ rects: [ [0,0,1,1,1.], [1,1,1,1,-1.] ] }",
                "{ rects: [ [3,0,1,1,1.], [1,1,1,1,0.] ], tilted: 0 }"};
  std::string text = m.str();
  text.insert(text.find("<opencv_storage>"), "<!-- two stumps -->\n");
  text.replace(text.find("<cascade>"), 9, "<cascade type_id=\"opencv-cascade\" note='a b'>");
  text.insert(text.find("<features>"), "<!-- features -->");
  CascadeClassifier whole;
  std::string why;
  ASSERT_TRUE(whole.readFromText(text, &why)) << why;
  EXPECT_TRUE(validateCascade(whole, &why)) << why;

  // The length up to and including the last '>' leaves out the final newline, without which the
  // text is still whole; the check after the loop confirms that this length is accepted.
  const size_t complete = text.rfind('>') + 1;
  for (size_t n = 0; n < complete; ++n) {
    CascadeClassifier cut;
    EXPECT_FALSE(cut.readFromText(text.substr(0, n), &why)) << n;
    EXPECT_TRUE(cut.empty()) << n;
    // The message has to begin with this prefix, which shows that the markup check refused the
    // text; a failure inside the reader is reported in other words.
    EXPECT_EQ(why.find("the model text is refused"), 0u) << n << ": " << why;
  }
  EXPECT_TRUE(checkModelMarkup(text.substr(0, complete)));
}

// The error_code overload yields an empty range for a directory that cannot be opened, so absent
// OpenCV data gives an empty list and no exception. Subdirectories are not searched.
std::vector<std::string> xmlFilesIn(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (entry.path().extension() == ".xml") files.push_back(entry.path().string());
  return files;
}

// Every model we embed or compare with passes the check, and cut anywhere it is refused.
TEST(ModelMarkup, AcceptsEveryRealModel) {
  std::vector<std::string> ours = xmlFilesIn(KESTRIX_MODELS_DIR);
  // The count guards against a wrong path, which would leave the loops below with nothing to test.
  // It has to change when a model is added or removed.
  ASSERT_EQ(ours.size(), 3u);
  std::vector<std::string> all = ours;
  for (const char* dir : {"/haarcascades", "/lbpcascades"}) {
    const std::vector<std::string> more = xmlFilesIn(std::string(KESTRIX_OPENCV_DATA_DIR) + dir);
    all.insert(all.end(), more.begin(), more.end());
  }
  if (all.size() == ours.size()) std::cout << "OpenCV's cascades not installed\n";
  for (const std::string& path : all) {
    const std::string text = readFileText(path);
    std::string why;
    EXPECT_TRUE(checkModelMarkup(text, &why)) << path << ": " << why;
    // Old-format cascades are refused by the reader, never by the check.
    CascadeClassifier c;
    if (!c.readFromText(text, &why)) {
      EXPECT_EQ(why, "the classifier does not read the model") << path;
    }
    const size_t complete = text.rfind('>') + 1;
    for (size_t k = 0; k < 40; ++k) {
      // Forty cuts are spread over the text: for 100000 characters they fall at 0, 2501, 5002 and
      // so on up to 97539. The added k keeps n below the full length only for texts longer than
      // 1560 characters; a shorter one would reach its complete form and be accepted.
      const size_t n = complete * k / 40 + k;
      EXPECT_FALSE(checkModelMarkup(text.substr(0, n))) << path << " cut at " << n;
    }
  }
  for (const std::string& path : ours) {
    CascadeClassifier c;
    std::string why;
    ASSERT_TRUE(c.readFromText(readFileText(path), &why)) << path << ": " << why;
    EXPECT_TRUE(validateCascade(c, &why)) << path << ": " << why;
  }
}

// OpenCV's parsers also throw the standard library's exceptions; the reader turns them
// into a refusal. OpenCV's own still pass.
class ThrowingReader : public CascadeClassifier {
 public:
  explicit ThrowingReader(bool opencv) : opencv(opencv) {}
  bool read(const cv::FileNode& node) override {
    // The real read runs first, so the classifier already holds a model when the exception leaves,
    // and the empty() checks show that readFromText clears it again.
    CascadeClassifier::read(node);
    if (opencv) CV_Error(cv::Error::StsParseError, "bad model");
    throw std::length_error("basic_string::_M_create");
  }

 private:
  bool opencv;
};

TEST(ModelText, ExceptionsOfTheRead) {
  ModelText m;
  m.stages = {StageText{"-1.5", {stump(0, "10.")}}};
  m.features = {"{ rects: [ [0,0,1,1,1.], [1,1,1,1,-1.] ] }"};
  ThrowingReader standard(false);
  std::string why;
  EXPECT_FALSE(standard.readFromText(m.str(), &why));
  EXPECT_TRUE(standard.empty());
  EXPECT_NE(why.find("basic_string::_M_create"), std::string::npos) << why;

  ThrowingReader opencv(true);
  // cv::Exception derives from std::exception, so a handler for the standard type alone would
  // swallow it. It has to reach the caller, and the classifier must still end up empty.
  EXPECT_THROW(opencv.readFromText(m.str(), &why), cv::Exception);
  EXPECT_TRUE(opencv.empty());
}

}  // namespace
}  // namespace Kestrix
