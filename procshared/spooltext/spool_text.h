#ifndef QUORVANE_PROCSHARED_SPOOLTEXT_SPOOL_TEXT_H_
#define QUORVANE_PROCSHARED_SPOOLTEXT_SPOOL_TEXT_H_

#include <string>

namespace Quorvane {

// How the server programs keep message texts in the spool. Each call makes
// its own store on spool_path (SrvConf::getSoapMessageSpoolPath) and logs
// one line on failure. Thread-safe (no shared state).

// Stores text under a new spool id and returns the id; "" on failure
// ("put failed"). An empty text gets an id but no file.
std::string putSpoolData(const std::string& text, const std::string& spool_path);

// The stored text of spool_id; "" on failure ("get failed"), which callers
// cannot tell from an empty text.
std::string getSpoolData(const std::string& spool_id, const std::string& spool_path);

// Overwrites the text of an existing spool id. Returns DataRetainer::update's
// result; negative on failure ("update failed").
int updateSpoolData(const std::string& spool_id, const std::string& text,
                    const std::string& spool_path);

// Removes the file of spool_id once nothing will read it any more. Quiet:
// an id that names no file (an empty text was stored, the sweep came
// first) or is no spool id removes nothing. Returns whether a file went.
bool removeSpoolData(const std::string& spool_id, const std::string& spool_path);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_SPOOLTEXT_SPOOL_TEXT_H_
