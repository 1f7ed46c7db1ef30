#ifndef QUORVANE_KEEPERS_SSML_LINT_H_
#define QUORVANE_KEEPERS_SSML_LINT_H_

#include <libxml/tree.h>

#include <functional>
#include <string>
#include <vector>

namespace Quorvane {

// Finds the mistakes in SSML documents that parse but leave an operation
// unservable (a second <service> in one file, a misspelt element, an
// operation whose type names no connection, a connection without a method
// or time-to-live) and hands each to `log` as one text that names the file
// and the element, so the log says what to fix where the client only sees
// a fault. Nothing is changed or refused. Stateless; the documents must
// not change during a call.
using SsmlLintLog = std::function<void(const std::string& text)>;

// The mistakes within one document.
void lintDocument(const std::string& path, xmlDocPtr doc, const SsmlLintLog& log);

// Operations whose type names a connection that the first <service> of no
// document holds (connections are looked up there only). paths[i] is the
// file of docs[i].
void lintOperationTypes(const std::vector<std::string>& paths, const std::vector<xmlDocPtr>& docs,
                        const SsmlLintLog& log);

}  // namespace Quorvane

#endif  // QUORVANE_KEEPERS_SSML_LINT_H_
