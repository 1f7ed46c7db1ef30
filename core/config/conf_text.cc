/*
 * Reads one setting out of an XML text by following a path of element names from the root. The
 * text first gets uniform line ends, then a small recursive parser turns it into a tree of names
 * and direct character data, and firstText walks down that tree. A text that does not parse is an
 * error, while a path that leads nowhere is a success with an empty value. soapMessageSpoolPath
 * applies this to server.conf and logs when the file cannot be opened or parsed.
 */
#include "core/config/conf_text.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/common/constants.h"
#include "core/common/markup_scan.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace Quorvane {

namespace {

// An element as far as a settings path sees it.
struct Element {
  std::string name;  // without a declared namespace prefix
  std::string text;  // its direct character data
  std::vector<Element> children;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A colon counts as a name character, so a prefixed name is read in one piece and split later by
// localName. The parameter is unsigned because std::isalpha must not be given a negative value.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; }

bool isNameChar(unsigned char c) {
  return isNameStart(c) || std::isdigit(c) || c == '.' || c == '-';
}

// Appends one code point as one to four UTF-8 bytes. For 0xE9 the second case applies: 0xC0 | 3
// gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void appendUtf8(unsigned long code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A recursive descent with pos_ as its one cursor: a reading method starts at pos_ and, on true,
// leaves it just behind what it read. After a false the cursor and the output are of no use, so
// every caller gives up at once. The text is held by reference and must outlive the parser, and
// one parser reads one document.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text), pos_(0) {}

  bool document(Element* root) {
    // A UTF-8 byte order mark is stepped over, since the declaration must be looked for right
    // behind it.
    if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    // The blank tells the declaration from an instruction whose name merely begins the same way,
    // such as xml-stylesheet; misc skips those.
    if (s_.compare(pos_, 5, "<?xml") == 0 && pos_ + 5 < s_.size() && isSpace(s_[pos_ + 5])) {
      if (!declaration()) return false;
    }
    if (!misc(true)) return false;
    std::vector<std::string> prefixes;
    if (!element(root, prefixes)) return false;
    if (!misc(false)) return false;
    // Anything left over, such as a second root element, makes the document invalid.
    return pos_ == s_.size();
  }

 private:
  // compare stops at the end of the text, so a token cut off there simply does not match.
  bool at(const char* token) const { return s_.compare(pos_, std::strlen(token), token) == 0; }
  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }
  // Moves past the next `token`; false when there is none.
  bool skipPast(const char* token) {
    size_t end = s_.find(token, pos_);
    if (end == std::string::npos) return false;
    pos_ = end + std::strlen(token);
    return true;
  }

  bool declaration() {
    size_t end = s_.find("?>", pos_);
    if (end == std::string::npos) return false;
    // The search below is kept to the declaration, so the word "encoding" further down in the
    // document has no effect.
    std::string decl = s_.substr(pos_, end - pos_);
    pos_ = end + 2;
    size_t enc = decl.find("encoding");
    if (enc == std::string::npos) return true;
    size_t quote = decl.find_first_of("\"'", enc);
    if (quote == std::string::npos) return false;
    size_t close = decl.find(decl[quote], quote + 1);
    if (close == std::string::npos) return false;
    std::string name = decl.substr(quote + 1, close - quote - 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // ASCII is a subset of UTF-8, so for all four names the bytes are taken over as they are.
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii") return true;
    if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1") {
      latin1_ = true;
      return true;
    }
    // An encoding that cannot be converted here fails the whole document instead of yielding wrong
    // characters.
    return false;
  }

  // Comments, processing instructions, blanks (and before the root one
  // document type declaration).
  bool misc(bool before_root) {
    for (;;) {
      skipSpace();
      if (at("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (at("<?")) {
        if (!skipPast("?>")) return false;
      } else if (before_root && at("<!DOCTYPE")) {
        if (!doctype()) return false;
        // Allows one such declaration only: a second one ends the loop and then fails in
        // element(), because "!" starts no name.
        before_root = false;
      } else {
        return true;
      }
    }
  }

  bool doctype() {
    const size_t end = skipMarkupDeclaration(s_, pos_);
    if (end == std::string::npos) return false;
    pos_ = end;
    return true;
  }

  bool name(std::string* out) {
    if (pos_ >= s_.size() || !isNameStart(static_cast<unsigned char>(s_[pos_]))) return false;
    size_t start = pos_;
    while (pos_ < s_.size() && isNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    *out = s_.substr(start, pos_ - start);
    return true;
  }

  // Starts on the "&" and appends the one character that the reference stands for. Both numeric
  // forms and the five predefined names are resolved.
  bool reference(std::string* out) {
    size_t end = s_.find(';', pos_);
    if (end == std::string::npos || end == pos_ + 1) return false;
    std::string ref = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (ref[0] == '#') {
      // Only a small x marks hexadecimal, as XML has it; "&#X41;" fails on its first digit.
      bool hex = ref.size() > 1 && ref[1] == 'x';
      std::string digits = ref.substr(hex ? 2 : 1);
      // Eight digits at most, leading zeros included, keep the sum within 32 bits: the largest is
      // FFFFFFFF.
      if (digits.empty() || digits.size() > 8) return false;
      unsigned long code = 0;
      for (char c : digits) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : hex && std::isxdigit(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : -1;
        if (d < 0) return false;
        // For "&#x41;" this gives 4, then 4 * 16 + 1 = 65, the letter A.
        code = code * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      // NUL, values beyond the Unicode range and surrogate halves are not characters.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      appendUtf8(code, out);
      return true;
    }
    static const struct {
      const char* name;
      char c;
    } kPredefined[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& p : kPredefined) {
      if (ref == p.name) {
        out->push_back(p.c);
        return true;
      }
    }
    return false;  // an entity of a document type: not ours to expand
  }

  // In Latin-1 a byte's value is its code point, so each byte is encoded singly. Numeric
  // references do not come through here: they name Unicode code points whatever the encoding.
  void appendChars(size_t from, size_t to, std::string* out) {
    if (!latin1_) {
      out->append(s_, from, to - from);
      return;
    }
    for (size_t i = from; i < to; ++i) appendUtf8(static_cast<unsigned char>(s_[i]), out);
  }

  // Reads the rest of a start tag including its end. Attribute values are checked for form and
  // then dropped; what remains is the list of declared prefixes and whether the element closed
  // itself.
  bool attributes(std::vector<std::string>* prefixes, bool* empty) {
    for (;;) {
      size_t before = pos_;
      skipSpace();
      if (at("/>")) {
        pos_ += 2;
        *empty = true;
        return true;
      }
      if (at(">")) {
        ++pos_;
        *empty = false;
        return true;
      }
      if (pos_ == before) return false;  // attributes are apart by blanks
      std::string attr;
      if (!name(&attr)) return false;
      skipSpace();
      if (!at("=")) return false;
      ++pos_;
      skipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      size_t close = s_.find(s_[pos_], pos_ + 1);
      // Without a "<" find returns npos, which is above every position, so the second test fails
      // only when a "<" lies inside the value.
      if (close == std::string::npos || s_.find('<', pos_ + 1) < close) return false;
      pos_ = close + 1;
      if (attr.compare(0, 6, "xmlns:") == 0) prefixes->push_back(attr.substr(6));
    }
  }

  // Only a prefix declared on this element or one around it is removed. With "c" declared,
  // "c:path" becomes "path"; otherwise it stays "c:path" and does not match the step "path".
  static std::string localName(const std::string& qname, const std::vector<std::string>& prefixes) {
    size_t colon = qname.find(':');
    if (colon == std::string::npos) return qname;
    std::string prefix = qname.substr(0, colon);
    for (const std::string& p : prefixes) {
      if (p == prefix) return qname.substr(colon + 1);
    }
    return qname;
  }

  // The prefixes are passed by value, so what a child declares ends with it and does not reach its
  // siblings.
  bool element(Element* out, std::vector<std::string> prefixes) {
    // As deep as libxml2 reads without its "huge" option, and the stack holds.
    if (++depth_ > kMaxDepth) return false;
    bool ok = elementBody(out, std::move(prefixes));
    --depth_;
    return ok;
  }

  bool elementBody(Element* out, std::vector<std::string> prefixes) {
    if (!at("<")) return false;
    ++pos_;
    std::string qname;
    if (!name(&qname)) return false;
    bool empty = false;
    if (!attributes(&prefixes, &empty)) return false;
    // Done only after all attributes are read, because an element may declare the prefix that its
    // own name uses.
    out->name = localName(qname, prefixes);
    if (empty) return true;
    // Blank runs are dropped as XML_PARSE_NOBLANKS drops them: unless they
    // are the element's whole content or follow or lead character data.
    bool any_child = false, first_is_text = false, last_is_text = false;
    // In an element holding only an indented child, the runs before and after the child are blank,
    // not sole and next to no text, so both are dropped and the text stays empty. A single blank
    // as the whole content is kept, and so is a blank run after a child if the content began with
    // text.
    auto addText = [&](const std::string& run, bool sole) {
      bool blank = true;
      for (char c : run) blank = blank && isSpace(c);
      if (blank && !sole && !last_is_text && !first_is_text) return;
      out->text += run;
      if (!any_child) first_is_text = true;
      any_child = true;
      last_is_text = true;
    };
    for (;;) {
      if (pos_ >= s_.size()) return false;
      if (at("</")) {
        pos_ += 2;
        std::string end_name;
        // Compared with the name as written, prefix included, as XML requires of an end tag.
        if (!name(&end_name) || end_name != qname) return false;
        skipSpace();
        if (!at(">")) return false;
        ++pos_;
        return true;
      }
      if (at("<!--")) {
        if (!skipPast("-->")) return false;
        // A comment counts as content, so a blank run beside it is no longer the element's whole
        // content.
        any_child = true;
        last_is_text = false;
      } else if (at("<![CDATA[")) {
        size_t start = pos_ + 9;
        size_t end = s_.find("]]>", start);
        if (end == std::string::npos) return false;
        std::string run;
        // References are not resolved inside CDATA, so "&amp;" stays five characters.
        appendChars(start, end, &run);
        pos_ = end + 3;
        // Added without going through addText, so blanks in CDATA are kept wherever they stand.
        out->text += run;
        if (!any_child) first_is_text = true;
        any_child = true;
        last_is_text = true;
      } else if (at("<?")) {
        if (!skipPast("?>")) return false;
        any_child = true;
        last_is_text = false;
      } else if (at("<")) {
        out->children.emplace_back();
        // The child is filled in place. The pointer stays valid because this element's list does
        // not grow until the call returns.
        if (!element(&out->children.back(), prefixes)) return false;
        any_child = true;
        last_is_text = false;
      } else {
        std::string run;
        while (pos_ < s_.size() && s_[pos_] != '<') {
          size_t next = s_.find_first_of("<&", pos_);
          // Character data must be followed by a tag, so a text that ends here has an unclosed
          // element.
          if (next == std::string::npos) return false;
          appendChars(pos_, next, &run);
          pos_ = next;
          // The resolved character joins the same run: "a&amp;b" is added once, as "a&b".
          if (s_[pos_] == '&' && !reference(&run)) return false;
        }
        // The run ended at a "<"; it is the whole content if nothing came before it and that "<"
        // begins the end tag.
        bool sole = !any_child && at("</");
        addText(run, sole);
      }
    }
  }

  static constexpr int kMaxDepth = 257;  // libxml2: 256 below the root

  const std::string& s_;
  size_t pos_;
  bool latin1_ = false;
  int depth_ = 0;
};

// Line ends as an XML processor hands them on: CR LF and a lone CR as LF.
std::string normalisedLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // The LF of a pair is skipped, so CR LF gives one line end and not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// False means only that the text did not parse. At each level the first child with the wanted name
// is followed and there is no going back: if the first "spool" lacks the next step, a later
// "spool" is not tried.
bool ConfText::firstText(const std::string& text, const std::vector<std::string>& steps,
                         std::string* value) {
  value->clear();
  // Done before parsing, so that a carriage return written as a numeric reference survives. The
  // copy is a named variable because the parser keeps a reference to it.
  const std::string normalised = normalisedLineEnds(text);
  Element root;
  if (!Parser(normalised).document(&root)) return false;
  // A different root name is a path that is not there, not an error.
  if (steps.empty() || root.name != steps[0]) return true;
  const Element* node = &root;
  for (size_t i = 1; i < steps.size(); ++i) {
    const Element* next = nullptr;
    for (const Element& child : node->children) {
      if (child.name == steps[i]) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) return true;
    node = next;
  }
  *value = node->text;
  return true;
}

// True with an empty path means that the file was read but names no spool path. On false the path
// is left untouched if the file could not be opened, and is empty if it could not be parsed.
bool ConfText::soapMessageSpoolPath(std::string* path) {
  std::string directory = platform::configRoot();
  if (directory.empty() || directory.back() != '/') directory += '/';
  const std::string file = directory + "server.conf";
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in.is_open() ||
      !firstText(text.str(), {"server_conf", "spool", "soap_message", "path"}, path)) {
    platform::errLine(std::string(kWarningPrefix) + "SrvConf::addXmlList: parsing file " + file +
                      " failed.");
    platform::errLine(std::string(kErrorPrefix) + "SrvConf::SrvConf: load server.conf file failed");
    return false;
  }
  // An empty value stays empty; with a slash added it would name the root directory.
  if (!path->empty() && path->back() != '/') *path += '/';
  return true;
}

}  // namespace Quorvane
