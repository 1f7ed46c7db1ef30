#include "core/xmlquery/query_grammar.h"

#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {
namespace query_grammar {

namespace {

// Stores a token's value, turning the markers "?" and "??" into "?".
void storeValue(const Dialect& dialect, const std::string& value, XmlQueryToken* token,
                Step* step) {
  if (value == "?") {
    step->target = true;
  } else if (value == "??") {
    step->target = true;
    step->multi = true;
    token->setRawValue("?");
    return;
  }
  if (dialect.quotes) {
    token->setValue(value);
  } else {
    token->setRawValue(value);
  }
}

// Splits a "name=value" token: runs of '=' separate the two, leading ones
// are skipped and the value ends at the next '='. False when the token has
// no name; *has_value tells whether a value follows it.
bool splitToken(const std::string& text, std::string* name, bool* has_value, std::string* value) {
  size_t start = text.find_first_not_of('=');
  if (start == std::string::npos) return false;
  size_t name_end = text.find('=', start);
  *name = text.substr(start, name_end == std::string::npos ? std::string::npos : name_end - start);
  size_t value_start =
      name_end == std::string::npos ? std::string::npos : text.find_first_not_of('=', name_end);
  *has_value = value_start != std::string::npos;
  if (!*has_value) return true;
  size_t value_end = text.find('=', value_start);
  *value = text.substr(
      value_start, value_end == std::string::npos ? std::string::npos : value_end - value_start);
  return true;
}

bool parseNameToken(const Dialect& dialect, const std::string& text, Step* step) {
  std::string name, value;
  bool has_value = false;
  if (!splitToken(text, &name, &has_value, &value)) {
    logCompileError(dialect, "invalid name token data. nameToken=[", text);
    return false;
  }
  if (!has_value) {
    if (name == "?") {
      step->target = true;
    } else if (name == "??") {
      step->target = true;
      step->multi = true;
      name = "?";
    }
    step->name_token.setName(name);
    return true;
  }
  step->name_token.setName(name);
  storeValue(dialect, value, &step->name_token, step);
  return true;
}

bool parseAttrToken(const Dialect& dialect, const std::string& text, Step* step) {
  std::string name, value;
  bool has_value = false;
  if (!splitToken(text, &name, &has_value, &value)) {
    logCompileError(dialect, "invalid attr token data. attrToken=[", text);
    return false;
  }
  if (!has_value) {
    platform::errLine(std::string(kErrorPrefix) + dialect.class_name +
                      "::addAttributes: no attr condition. attr=[" + name + "]");
    return false;
  }
  XmlQueryToken token(name);
  storeValue(dialect, value, &token, step);
  step->attr_tokens.push_back(token);
  return true;
}

}  // namespace

void logCompileError(const Dialect& dialect, const std::string& what, const std::string& text) {
  platform::errLine(std::string(kErrorPrefix) + dialect.class_name + "::" + dialect.class_name +
                    ": " + what + text + "]");
}

namespace {

// The first step of query at or after from: *step is its text and *end the
// position of the "/" that ends it (or the size). The error line names the
// text from from on, which is what the failing step object of the chain
// would have received.
bool splitAt(const Dialect& dialect, const std::string& query, size_t from, std::string* step,
             size_t* end) {
  size_t start = query.find_first_not_of('/', from);
  if (start == std::string::npos) {
    logCompileError(dialect, "invalid query data. query=[", query.substr(from));
    return false;
  }
  size_t cursor = start;
  for (;;) {
    size_t slash = query.find('/', cursor);
    if (slash == std::string::npos) {
      *end = query.size();
      break;
    }
    size_t open = dialect.quotes ? query.find('\'', cursor) : std::string::npos;
    if (open == std::string::npos || open > slash) {
      *end = slash;
      break;
    }
    size_t close = query.find('\'', open + 1);
    if (close == std::string::npos) {
      logCompileError(dialect, "invalid query data. query=[", query.substr(from));
      return false;
    }
    cursor = close + 1;
  }
  *step = query.substr(start, *end - start);
  return true;
}

}  // namespace

bool compileSteps(const Dialect& dialect, const std::string& query, std::vector<Step>* steps) {
  // All steps are split before any is parsed, and parsed last to first:
  // the order in which a chain compiled rest-first meets its errors, kept
  // without recursing once per step.
  std::vector<std::string> texts;
  size_t from = 0;
  do {
    std::string text;
    size_t end = 0;
    if (!splitAt(dialect, query, from, &text, &end)) return false;
    texts.push_back(std::move(text));
    from = end;
  } while (query.find_first_not_of('/', from) != std::string::npos);
  steps->assign(texts.size(), Step());
  for (size_t i = texts.size(); i-- > 0;) {
    if (!parseStep(dialect, texts[i], &(*steps)[i])) return false;
  }
  return true;
}

bool parseStep(const Dialect& dialect, const std::string& step, Step* out) {
  size_t start = step.find_first_not_of(',');
  if (start == std::string::npos) {
    logCompileError(dialect, "invalid current query data. query=[", step);
    return false;
  }
  size_t comma = step.find(',', start);
  if (!parseNameToken(
          dialect,
          step.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
          out)) {
    return false;
  }
  while (comma != std::string::npos) {
    size_t begin = comma + 1;
    comma = step.find(',', begin);
    size_t len = (comma == std::string::npos ? step.size() : comma) - begin;
    if (len == 0) continue;
    if (!parseAttrToken(dialect, step.substr(begin, len), out)) return false;
  }
  return true;
}

}  // namespace query_grammar
}  // namespace Quorvane
