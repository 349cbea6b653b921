// Start-up of corvane-server: command line, service assembly, listening address, serving.
//
// run_server performs the program's whole life in a fixed order, and a later step never starts
// when an earlier one fails: parse the command line (help: status 0; usage error: status 2);
// assemble the service (the bridge runtime, the shared tree state, the tree updater and the service
// object — all inside `assemble`); parse ADDRESS ":" PORT as a numeric socket address; write
// "JAB gRPC Server listening on <address>" to standard output and flush it; bind and serve until
// the process is ended from outside. Every failure after the command line is printed as an
// ErrorReport and gives status 1, after the objects made so far have been released.
//
// Thread safety: call once, from the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "server/error_report.h"
#include "server/service_interface.h"

namespace corvane {

using ServiceAssembler = std::function<std::expected<std::unique_ptr<JabServiceInterface>, ErrorReport>()>;

// Returns the process's exit status; returns only when serving could not start.
int run_server(int argc, const char* const* argv, const ServiceAssembler& assemble);

}  // namespace corvane
