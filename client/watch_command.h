// corvane watch SELECTOR: follows the elements SELECTOR matches (the Watch
// stream) and prints one line per event as it arrives, flushed at once, until
// the stream ends or standard output can no longer be written.
//
// Human form, one line per event ("#ID" is the element id of the stream):
//   added #3 label "Idle" at 10,20 100x16
//   changed #3 label "Busy" at 10,20 100x16
//   removed #3 label "Busy" at 10,20 100x16
//   synced: 2 elements match            (after the first matches)
//   synced: new snapshot, 1 element matches  (after another window or a rebuild)
// JSON form, one compact object per line, names as in the wire schema, the id
// as a decimal string: {"kind":"ADDED","element_id":"3","element":{...}},
// {"kind":"SYNCED","snapshot_replaced":false}.
//
// The stream ends only with a status (the window closed, the server stopped,
// ...), which is reported as every command reports one, with its exit status;
// a selector that does not parse gets the caret and slips under it. The
// command registers itself from watch_command.cc.
#ifndef CORVANE_CLIENT_WATCH_COMMAND_H_
#define CORVANE_CLIENT_WATCH_COMMAND_H_

#include <cstddef>
#include <string>

#include "client/output_format.h"
#include "proto/jab.pb.h"

namespace corvane::client {

// The line (with its line feed) for one event; `matching` is the number of
// elements that match after it (used by SYNCED).
std::string format_watch_event(const jab::WatchEvent& event, std::size_t matching, OutputFormat format);

}  // namespace corvane::client

#endif  // CORVANE_CLIENT_WATCH_COMMAND_H_
