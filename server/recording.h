// Recording: the Record stream, which turns what the user does in the selected window into the
// steps of a script.
//
// A recording listens to the user's input (JabRuntime::listen_to_input: the bridges report it only
// while a recording runs) and is the snapshot's input sink (tree_state.h), so it sees each input
// event after the tree updater has applied the property changes that came before it: a click on a
// list finds the list's new selection in the snapshot. Each act becomes a step on the element it
// touched, named by its best selector (suggest.h, checked to match exactly that element):
//   - a click on a list, table or tab list: SELECT of its selected child (CLICK when none is);
//   - a click on anything else but an editable text: CLICK;
//   - a caret moved in an editable text: SET_TEXT with the element's whole text, read then; the
//     steps of one field in a row are one step (replaces_previous, and coalesced while unread);
//   - Enter, Escape or Tab pressed (KeyPressed, from bridges that report keys): PRESS_KEYS on the
//     element that had the focus, the chord in `keys`; it ends the field's run of text steps;
//   - a Java window that came or went: WAIT_FOR_WINDOW / WINDOW_CLOSED with its title. The window
//     list is compared after each batch of events, and the root of each window is held, so that
//     the bridge tells its closing (the updater hands the sink the state changes that take
//     "visible" away); a window found after a batch is recorded at the next look that finds it
//     again or before an act in it, so that the act that opened it comes first.
// A menu's entry (held by the snapshot with the bounds of its closed popup, found by identity) is
// a CLICK after the menus of its path that the user did not click; a click on a combo box is no
// step (its drop-down's pick is the SELECT). An act in another window of the application (a
// dialog) is named in a snapshot of that window taken for the act (or, when the act took the
// element out of it or closed it, the one taken when the window was found), with `window` its
// title. An act of another application, or on an element no snapshot holds, is left out (an act
// on its ancestor would be another act). A selector names nothing by a name that changed since
// the recording began or since the snapshot was last replaced.
//
// It follows the selected window (another SelectWindow moves it to the new one). One recording at
// a time in the server, of the shared snapshot or a session's (JabRuntime::listen_to_input_alone);
// another is refused with FAILED_PRECONDITION kRecordingRunning, as a recording without a selected
// window is with kNoWindowSelected. The stream ends with
// FAILED_PRECONDITION kSelectedWindowClosed when the selected window closes, and runs until the
// client cancels it otherwise.
//
// Thread safety: the feed's take and stop may be called from any thread; the sink runs on the
// updater's thread.
#ifndef CORVANE_SERVER_RECORDING_H_
#define CORVANE_SERVER_RECORDING_H_

#include <grpcpp/support/status.h>

#include <expected>
#include <functional>
#include <memory>

#include "proto/jab.pb.h"
#include "server/service_interface.h"
#include "wrapper/access/jab_runtime.h"
#include "wrapper/snapshot/tree_state.h"

namespace corvane {

using RecordFeed = StreamFeed<jab::RecordedStep>;

std::expected<std::shared_ptr<RecordFeed>, grpc::Status> start_recording(std::shared_ptr<JabRuntime> runtime,
                                                                         std::shared_ptr<TreeState> state,
                                                                         std::function<void()> ready);

}  // namespace corvane

#endif  // CORVANE_SERVER_RECORDING_H_
