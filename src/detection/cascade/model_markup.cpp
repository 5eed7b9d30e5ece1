/*
 * Scans the text from front to back with one shared byte position and refuses at the first thing
 * it does not recognise. check() looks for zero bytes, passes the header, then moves from one
 * piece of markup to the next with a stack of the open elements' names. The helpers move the same
 * position and, on success, leave it just past what they read, so their order of calls follows the
 * order of the text. Nothing is built from the content; only the verdict and one message come out.
 */
#include "detection/cascade/model_markup.h"

#include <sstream>
#include <vector>

namespace Kestrix {

namespace {

const size_t kMaxDepth = 64;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ASCII letters only: a byte above 127 ends a name, and the step after the name then refuses it.
bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

class Markup {
 public:
  Markup(const std::string& text, std::string* why) : text(text), why(why), at(0) {}

  bool check() {
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
      at = zero;
      return fail("a zero byte in the text");
    }
    // compare clips to the text's length, so a text shorter than five bytes is merely unequal
    // here.
    if (text.compare(0, 5, "<?xml") != 0)
      return fail("not the XML form (the text does not start with \"<?xml\")");
    at = 5;
    if (at < text.size() && !isSpace(text[at]) && text[at] != '?') return fail("bad XML header");
    if (!skipHeader()) return fail("XML header not closed");

    std::vector<std::string> open;
    bool done = false;
    while (at < text.size()) {
      if (text[at] != '<') {
        if (open.empty()) {
          if (!isSpace(text[at])) return fail("text outside the storage element");
          ++at;
        } else {
          at = text.find('<', at);
          if (at == std::string::npos) return fail("element <" + open.back() + "> not closed");
        }
        continue;
      }
      if (text.compare(at, 4, "<!--") == 0) {
        // The search starts after all four opening bytes, so the dashes of "<!-->" cannot also
        // close it.
        const size_t end = text.find("-->", at + 4);
        if (end == std::string::npos) return fail("comment not closed");
        at = end + 3;
        continue;
      }
      if (text.compare(at, 2, "<!") == 0 || text.compare(at, 2, "<?") == 0)
        return fail("markup other than elements and comments");
      if (text.compare(at, 2, "</") == 0) {
        at += 2;
        std::string name;
        if (!readName(name)) return fail("end tag without a name");
        skipSpace();
        if (at >= text.size() || text[at] != '>') return fail("end tag not closed");
        ++at;
        // The empty test must come first, since back() needs an element. In "<a><b></a>" the last
        // open name is b, so "</a>" is refused.
        if (open.empty() || open.back() != name) return fail("end tag </" + name + "> unmatched");
        open.pop_back();
        if (open.empty()) done = true;
        continue;
      }
      // Comments, white space and end tags were handled above, so only a further start tag gets
      // here.
      if (done) return fail("a second top-level element");
      ++at;
      std::string name;
      if (!readName(name)) return fail("tag without a name");
      // skipAttributes has already written its message; another fail() would overwrite it.
      if (!skipAttributes()) return false;
      if (open.empty() && name != "opencv_storage")
        return fail("the top-level element is not <opencv_storage>");
      // Tested before the push: with 64 elements open, the 65th is refused.
      if (open.size() >= kMaxDepth) return fail("elements nested too deep");
      open.push_back(name);
    }
    if (!open.empty()) return fail("element <" + open.back() + "> not closed");
    if (!done) return fail("no <opencv_storage> element");
    return true;
  }

 private:
  bool fail(const std::string& problem) {
    if (why) {
      std::ostringstream out;
      out << problem << " (byte " << at << ")";
      *why = out.str();
    }
    return false;
  }

  void skipSpace() {
    while (at < text.size() && isSpace(text[at])) ++at;
  }

  bool readName(std::string& name) {
    const size_t start = at;
    if (at >= text.size() || !isNameStart(text[at])) return false;
    while (at < text.size() && isNameChar(text[at])) ++at;
    name.assign(text, start, at - start);
    return true;
  }

  // To just past "?>", over quoted values.
  bool skipHeader() {
    while (at < text.size()) {
      const char c = text[at];
      // A quoted value is jumped whole, so a "?>" inside it does not end the header.
      if (c == '"' || c == '\'') {
        const size_t end = text.find(c, at + 1);
        if (end == std::string::npos) return false;
        at = end + 1;
      } else if (c == '?' && at + 1 < text.size() && text[at + 1] == '>') {
        at += 2;
        return true;
      } else if (c == '<' || c == '>') {
        return false;
      } else {
        ++at;
      }
    }
    return false;
  }

  // The attributes of a start tag, to just past its '>'.
  bool skipAttributes() {
    for (;;) {
      const size_t before = at;
      skipSpace();
      if (at >= text.size()) return fail("tag not closed");
      if (text[at] == '>') {
        ++at;
        return true;
      }
      // "<a/>" has no end tag to take its name off the stack, so this form is refused.
      if (text[at] == '/') return fail("empty-element tag");
      std::string name;
      // An unmoved position means no white space came before the name, as in a="1"b="2", where b
      // is refused.
      if (at == before || !readName(name)) return fail("bad attribute");
      skipSpace();
      if (at >= text.size()) return fail("tag not closed");
      if (text[at] != '=') return fail("attribute without a value");
      ++at;
      skipSpace();
      if (at >= text.size()) return fail("tag not closed");
      const char quote = text[at];
      if (quote != '"' && quote != '\'') return fail("attribute value not quoted");
      const size_t end = text.find(quote, at + 1);
      if (end == std::string::npos) return fail("attribute value not closed");
      // Steps byte by byte so that a refusal reports the offending byte, not the value's start.
      for (++at; at < end; ++at)
        if (text[at] == '<' || text[at] == '>') return fail("markup inside an attribute value");
      at = end + 1;
    }
  }

  // Not a copy: the text must outlive this object.
  const std::string& text;
  std::string* why;
  size_t at;
};

}  // namespace

// *why is written only on refusal; on success it keeps what the caller had in it.
bool checkModelMarkup(const std::string& text, std::string* why) {
  return Markup(text, why).check();
}

}  // namespace Kestrix
