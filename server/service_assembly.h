// The service assembly: the start-up steps that bring the service to life
// before the server listens. It starts the bridge runtime (blocking until the
// message-pump thread reports), creates the shared `TreeState` with no
// snapshot, starts the tree updater thread with a further receiving end of the
// event stream and a weak reference to the state, and builds the service
// object, which then owns the runtime, the state and the updater's handle.
//
// A failed runtime start is returned as the runtime's `JabError` (a
// `RuntimeInitError` whose cause names what failed); the caller reports it
// and ends the process. Nothing is written to standard output here.
//
// Thread safety: called once, from the entry point.
#ifndef CORVANE_SERVER_SERVICE_ASSEMBLY_H_
#define CORVANE_SERVER_SERVICE_ASSEMBLY_H_

#include <expected>
#include <memory>
#include <string>

#include "server/error_report.h"
#include "server/jab_service.h"
#include "wrapper/access/jab_error.h"
#include "wrapper/snapshot/tree_state.h"

namespace corvane {

// With the platform's bridge library.
std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service();
// With the bridge library at `library_path` (tests).
std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service(const std::string& library_path);
// The same over `state` (no snapshot yet), which the caller shares: a test
// that looks at the snapshot itself, under the state's mutex, keeps its hold
// and lets go of it with the service.
std::expected<std::unique_ptr<JabServiceImpl>, JabError> assemble_service(const std::string& library_path,
                                                                          std::shared_ptr<TreeState> state);

// The start-up report of a failed assembly: the error's display text and its
// cause's ("Error during JabRuntime initialization", caused by "Failed to
// initialize Java Access Bridge", ...).
ErrorReport startup_error_report(const JabError& error);

}  // namespace corvane

#endif  // CORVANE_SERVER_SERVICE_ASSEMBLY_H_
